import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addStorageFailure,
  newestQuarantinedCopy,
  recentQuarantinedCopy,
  reportStorageFailure,
  settleWithin,
  useStorageHealthStore,
} from '../core/stores/storageHealth';

// The names the native side gives set-aside copies (its storage tests read the same file).
const fixture = JSON.parse(readFileSync(resolve(process.cwd(), '../tests/native/data/quarantine_names.json'), 'utf8')) as {
  set_aside_at_unix: number;
  names: string[];
  newest: string;
};
const HOUR = 3_600_000;

beforeEach(() => {
  useStorageHealthStore.setState({ degraded: false, failures: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('set-aside copies', () => {
  const at = fixture.set_aside_at_unix * 1000;

  it('reads the native names: kept within a day, dropped after, the newest numbered copy wins a tie', () => {
    expect(recentQuarantinedCopy(fixture.names, at + 23 * HOUR)).toBe(fixture.names[0]);
    expect(recentQuarantinedCopy(fixture.names, at + 25 * HOUR)).toBeNull();
    expect(newestQuarantinedCopy(fixture.names)).toBe(fixture.newest);
  });

  it.each([
    ['qarn.db.unreadable-20261214-153902-2', Date.UTC(2026, 11, 15, 14, 39, 2), true],
    ['qarn.db.unreadable-20261214-153902-2', Date.UTC(2026, 11, 15, 16, 39, 2), false],
    // A stamp after now (a clock set back) is not "within the last day".
    ['qarn.db.unreadable-20261214-153902', Date.UTC(2026, 11, 14, 15, 0, 0), false],
    ['qarn.db.unreadable-20261214-153902-wal', Date.UTC(2026, 11, 14, 16, 0, 0), false],
    ['qarn.db.unreadable-20261340-153902', Date.UTC(2027, 0, 1), false],
    ['qarn.db.bak-20261214-153902', Date.UTC(2026, 11, 14, 16, 0, 0), false],
  ])('%s at %d: recent=%s', (name, now, recent) => {
    expect(recentQuarantinedCopy([name], now)).toBe(recent ? name : null);
  });
});

describe('settleWithin', () => {
  it('answers settled, rejected or timeout, and never rejects', async () => {
    vi.useFakeTimers();
    try {
      const hanging = settleWithin(new Promise(() => {}), 10_000);
      vi.advanceTimersByTime(10_000);
      await expect(hanging).resolves.toEqual({ status: 'timeout' });
      await expect(settleWithin(Promise.resolve(7), 10)).resolves.toEqual({ status: 'settled', value: 7 });
      const boom = new Error('boom');
      await expect(settleWithin(Promise.reject(boom), 10)).resolves.toEqual({ status: 'rejected', error: boom });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('storage failures', () => {
  it('keeps one failure per reason and marks storage degraded', () => {
    addStorageFailure({ reason: 'wallet_db_foreign', detail: 'qarn.db; this installation uses qarn-0a1b2c3d.db' });
    addStorageFailure({ reason: 'wallet_db_foreign', detail: 'second' });
    addStorageFailure({ reason: 'store_read_failed', detail: 'price:price-store' });
    expect(useStorageHealthStore.getState()).toEqual({
      degraded: true,
      failures: [
        { reason: 'wallet_db_foreign', detail: 'qarn.db; this installation uses qarn-0a1b2c3d.db' },
        { reason: 'store_read_failed', detail: 'price:price-store' },
      ],
    });
  });

  it('a browser-storage failure probes IndexedDB once: a working probe means the database itself is incompatible', async () => {
    const first = await reportStorageFailure('transaction-db did not open within 10s');
    expect(first).toEqual({ reason: 'incompatible', detail: 'transaction-db did not open within 10s' });
    const open = vi.spyOn(indexedDB, 'open');
    expect(await reportStorageFailure('again')).toBe(first);
    expect(open).not.toHaveBeenCalled();
  });

  it('no IndexedDB at all is "unavailable"', async () => {
    const saved = globalThis.indexedDB;
    // @ts-expect-error: a web view without IndexedDB
    delete globalThis.indexedDB;
    try {
      expect((await reportStorageFailure('IndexedDB is not available')).reason).toBe('unavailable');
    } finally {
      globalThis.indexedDB = saved;
    }
  });
});

describe('the storage notice', () => {
  it('keeps failing writes on screen until they are saved, and says what was kept of a damaged database', async () => {
    const { render, screen, act, fireEvent } = await import('@testing-library/react');
    const { createElement } = await import('react');
    const { StorageNotice } = await import('./StorageNotice');
    const { removeStorageFailure, WRITES_FAILING } = await import('../core/stores/storageHealth');
    vi.spyOn(console, 'info').mockImplementation(() => {});
    render(createElement(StorageNotice));
    act(() => {
      addStorageFailure({ reason: 'wallet_db_damaged', detail: 'qarn.db.unreadable-20261216-101500', entries: 7, keys: 9 });
      addStorageFailure({ reason: WRITES_FAILING, detail: 'sqlite: database or disk is full' });
    });
    expect(screen.getByTestId('storage-writes-notice').textContent).toContain(
      'Changes are not being saved: the disk is full or cannot be written (sqlite: database or disk is full).',
    );
    expect(screen.getByTestId('storage-notice').textContent).toContain(
      "This wallet's database is damaged. 7 of its 9 saved entries could still be read and were copied into a new database; the damaged file was set aside as qarn.db.unreadable-20261216-101500 and kept.",
    );
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('storage-notice')).toBeNull();
    expect(screen.getByTestId('storage-writes-notice')).toBeTruthy();
    act(() => removeStorageFailure(WRITES_FAILING));
    expect(screen.queryByTestId('storage-writes-notice')).toBeNull();
  });

  it.each([
    ['damaged', "This wallet's database is damaged: it no longer opens with this installation's own key."],
    ['unencrypted', "This wallet's database was found written without encryption, so Qarn did not open it."],
  ] as const)("names this wallet's own %s database and what to do", async (cause, text) => {
    const { storageFailureText } = await import('./StorageNotice');
    const t = storageFailureText({ reason: 'wallet_db_unreadable', detail: 'qarn.db.unreadable-20261216-101500', cause });
    expect(t).toContain(text);
    expect(t).toContain('set aside as qarn.db.unreadable-20261216-101500 and kept');
    expect(t).toContain('If a wallet is missing, restore it from its recovery phrase.');
    expect(t).not.toContain('another installation');
  });
});
