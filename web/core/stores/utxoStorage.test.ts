import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { getContainer, initDesktopStorage, registerDesktopAdapters } from '../platform/container';
import { ensureUtxoKeyRead, flushUtxoStorage, initUtxoStorage, isUtxoKeyRead, utxoStorage } from './utxoStorage';
import { useStorageHealthStore } from './storageHealth';

let host: FakeHost;

beforeEach(async () => {
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('UTXO storage', () => {
  it('loads only the UTXO keys, serves reads from memory and writes each key in order', async () => {
    host.db.set('utxo-pending:bitcoin:mainnet', '[1]');
    host.db.set('utxo-own-addresses:bitcoin:wallet-1', '["bc1q"]');
    host.db.set('settings:settings-store', '{}');
    await initUtxoStorage(getContainer().storage);
    expect(utxoStorage.get('utxo-pending:bitcoin:mainnet')).toBe('[1]');
    expect(utxoStorage.get('settings:settings-store')).toBeNull();

    // The first write is slow; the second must still land after it.
    const order: string[] = [];
    let releaseFirst!: () => void;
    host.handlers.set('storage_set', (a) => {
      const v = String(a.value);
      const land = () => {
        order.push(v);
        host.db.set(String(a.key), v);
        return null;
      };
      return v === '[2]' ? new Promise((r) => (releaseFirst = () => r(land()))) : land();
    });
    utxoStorage.set('utxo-pending:bitcoin:mainnet', '[2]');
    utxoStorage.set('utxo-pending:bitcoin:mainnet', '[3]');
    expect(utxoStorage.get('utxo-pending:bitcoin:mainnet')).toBe('[3]');
    await vi.waitFor(() => expect(releaseFirst).toBeDefined());
    releaseFirst();
    await vi.waitFor(() => expect(order).toEqual(['[2]', '[3]']));
    expect(host.db.get('utxo-pending:bitcoin:mainnet')).toBe('[3]');
  });

  it('holds the writes of what a failed load could not read, and reads it again when asked', async () => {
    host.db.set('utxo-pending:bitcoin:mainnet', '[1]');
    host.handlers.set('storage_all_keys', () => {
      throw { kind: 'sqlite', message: 'busy' };
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await initUtxoStorage(getContainer().storage);
    expect(utxoStorage.get('utxo-pending:bitcoin:mainnet')).toBeNull();
    expect(isUtxoKeyRead('utxo-pending:bitcoin:mainnet')).toBe(false);
    utxoStorage.set('utxo-pending:bitcoin:mainnet', '[]');
    await flushUtxoStorage();
    expect(host.db.get('utxo-pending:bitcoin:mainnet')).toBe('[1]');
    expect(useStorageHealthStore.getState().failures).toContainEqual(expect.objectContaining({ reason: 'store_read_failed' }));

    expect(await ensureUtxoKeyRead('utxo-pending:bitcoin:mainnet')).toBe(true);
    expect(utxoStorage.get('utxo-pending:bitcoin:mainnet')).toBe('[1]');
    utxoStorage.set('utxo-pending:bitcoin:mainnet', '[2]');
    await flushUtxoStorage();
    expect(host.db.get('utxo-pending:bitcoin:mainnet')).toBe('[2]');
  });
});
