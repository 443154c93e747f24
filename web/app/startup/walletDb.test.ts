import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DamageReport } from '../../core/platform/adapters/storage';
import { fingerprintDbName, mintDbCredentials, openWalletDb, parseDbCredentials, type DbCredentials, type WalletDbPort } from './walletDb';

/** A credential store and a data folder in memory; files open only with the credentials that created them. */
function fakePort(
  init: {
    creds?: string;
    files?: Record<string, string>;
    quarantined?: Record<string, string[]>;
    failNewFile?: boolean;
    recovered?: Record<string, DamageReport>;
    repaired?: string[];
  } = {},
) {
  let stored = init.creds ?? null;
  const recovered = new Map(Object.entries(init.recovered ?? {}));
  const files = new Map(Object.entries(init.files ?? {}));
  const quarantined = new Map(Object.entries(init.quarantined ?? {}));
  const log: string[] = [];
  const salt = 'ABCDEF0123456789abcdef0123456789';
  const port: WalletDbPort = {
    async getCreds() {
      return stored === null ? { ok: false, error: { kind: 'not_found' } } : { ok: true, value: stored };
    },
    async setCreds(json) {
      log.push(`save ${json}`);
      stored = json;
      return { ok: true, value: undefined };
    },
    async status(name) {
      return {
        exists: files.has(name),
        quarantined: quarantined.get(name) ?? [],
        unencrypted: files.get(name) === 'plain',
        recovered: recovered.get(name) ?? null,
        repaired: init.repaired ?? [],
      };
    },
    async open(c: DbCredentials, name) {
      log.push(`open ${name}`);
      const owner = files.get(name);
      if (owner === undefined) {
        files.set(name, c.passphrase);
        return;
      }
      if (owner !== c.passphrase || (init.failNewFile && owner === 'fresh')) {
        throw new Error('Desktop storage init failed: {"kind":"encrypted_corrupt","key":""}');
      }
    },
    async quarantine(name) {
      const copy = `${name}.unreadable-20260115-120000`;
      log.push(`quarantine ${name}`);
      files.delete(name);
      if (init.failNewFile) files.set(name, 'fresh');
      quarantined.set(name, [...(quarantined.get(name) ?? []), copy]);
      return copy;
    },
    mint: () => ({ passphrase: 'P'.repeat(72), salt }),
    now: () => Date.UTC(2026, 0, 15, 18, 0, 0),
  };
  return {
    port,
    log,
    files,
    get stored() {
      return stored;
    },
  };
}

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});

describe('openWalletDb', () => {
  it('first run: saves credentials without a file name before creating qarn.db', async () => {
    const f = fakePort();
    const r = await openWalletDb(f.port);
    expect(f.log).toEqual([`save {"passphrase":"${'P'.repeat(72)}","salt":"ABCDEF0123456789abcdef0123456789"}`, 'open qarn.db']);
    expect(r).toMatchObject({ dbName: 'qarn.db', failures: [] });
  });

  it('no credentials but a qarn.db: leaves it, uses the per-installation file and reports it foreign', async () => {
    const f = fakePort({ files: { 'qarn.db': 'other' } });
    const r = await openWalletDb(f.port);
    const file = fingerprintDbName('ABCDEF0123456789abcdef0123456789');
    expect(file).toMatch(/^qarn-[0-9a-f]{8}\.db$/);
    expect(f.log[0]).toContain(`"db":"${file}"`);
    expect(f.log[1]).toBe(`open ${file}`);
    expect(f.files.get('qarn.db')).toBe('other');
    expect(r.failures).toEqual([{ reason: 'wallet_db_foreign', detail: `qarn.db; this installation uses ${file}` }]);
  });

  it.each([
    ['damaged', 'someone-else'],
    ['unencrypted', 'plain'],
  ])("stored credentials that no longer open qarn.db: this wallet's own file, %s, is set aside and replaced", async (cause, owner) => {
    const creds = JSON.stringify({ passphrase: 'mine', salt: 'aabb' });
    const f = fakePort({ creds, files: { 'qarn.db': owner } });
    const r = await openWalletDb(f.port);
    expect(f.log).toEqual(['open qarn.db', 'quarantine qarn.db', 'open qarn.db']);
    expect(f.stored).toBe(creds);
    expect(r.dbName).toBe('qarn.db');
    expect(r.failures).toEqual([{ reason: 'wallet_db_unreadable', detail: 'qarn.db.unreadable-20260115-120000', cause }]);
  });

  it('a database found damaged as it opened is reported with what was kept, once', async () => {
    const creds = JSON.stringify({ passphrase: 'mine', salt: 'aabb' });
    const copy = 'qarn.db.unreadable-20260115-175959';
    const f = fakePort({
      creds,
      files: { 'qarn.db': 'mine' },
      quarantined: { 'qarn.db': [copy] },
      recovered: { 'qarn.db': { copy, entries: 7, keys: 9 } },
    });
    expect((await openWalletDb(f.port)).failures).toEqual([{ reason: 'wallet_db_damaged', detail: copy, entries: 7, keys: 9 }]);
  });

  it('sets an unreadable own file aside once, and stops when it happens again the same day', async () => {
    const creds = JSON.stringify({ passphrase: 'mine', salt: 'aabb', db: 'qarn-0badc0de.db' });
    const once = fakePort({ creds, files: { 'qarn-0badc0de.db': 'lost' } });
    const r = await openWalletDb(once.port);
    expect(once.log).toEqual(['open qarn-0badc0de.db', 'quarantine qarn-0badc0de.db', 'open qarn-0badc0de.db']);
    expect(r.failures).toEqual([{ reason: 'wallet_db_unreadable', detail: 'qarn-0badc0de.db.unreadable-20260115-120000', cause: 'damaged' }]);

    const again = fakePort({
      creds,
      files: { 'qarn-0badc0de.db': 'lost' },
      quarantined: { 'qarn-0badc0de.db': ['qarn-0badc0de.db.unreadable-20260115-090000'] },
    });
    await expect(openWalletDb(again.port)).rejects.toThrow('The wallet database was already set aside today (qarn-0badc0de.db.unreadable-20260115-090000)');
    expect(again.log).toEqual(['open qarn-0badc0de.db']);
  });

  it("a repair's own copy is neither a failure to open nor held against the next start", async () => {
    const creds = JSON.stringify({ passphrase: 'mine', salt: 'aabb', db: 'qarn-0badc0de.db' });
    const repaired = 'qarn-0badc0de.db.unreadable-20260115-090000';
    // A later start after the repair: nothing more is said of it.
    const later = fakePort({ creds, files: { 'qarn-0badc0de.db': 'mine' }, quarantined: { 'qarn-0badc0de.db': [repaired] }, repaired: [repaired] });
    expect((await openWalletDb(later.port)).failures).toEqual([]);
    // The file does not open the same day: it is set aside, since only the repair's copy is recent.
    const again = fakePort({ creds, files: { 'qarn-0badc0de.db': 'lost' }, quarantined: { 'qarn-0badc0de.db': [repaired] }, repaired: [repaired] });
    const r = await openWalletDb(again.port);
    expect(again.log).toEqual(['open qarn-0badc0de.db', 'quarantine qarn-0badc0de.db', 'open qarn-0badc0de.db']);
    expect(r.failures).toEqual([{ reason: 'wallet_db_unreadable', detail: 'qarn-0badc0de.db.unreadable-20260115-120000', cause: 'damaged' }]);
  });

  it('a file that fails again right after being set aside throws instead of looping', async () => {
    const creds = JSON.stringify({ passphrase: 'mine', salt: 'aabb', db: 'qarn-0badc0de.db' });
    const f = fakePort({ creds, files: { 'qarn-0badc0de.db': 'lost' }, failNewFile: true });
    await expect(openWalletDb(f.port)).rejects.toThrow('encrypted_corrupt');
    expect(f.log.filter((l) => l.startsWith('quarantine'))).toHaveLength(1);
  });

  it('keeps reporting old set-aside copies', async () => {
    const creds = JSON.stringify({ passphrase: 'mine', salt: 'aabb' });
    const f = fakePort({
      creds,
      files: { 'qarn.db': 'mine' },
      quarantined: { 'qarn.db': ['qarn.db.unreadable-20250101-000000', 'qarn.db.unreadable-20250301-074512'] },
    });
    expect((await openWalletDb(f.port)).failures).toEqual([{ reason: 'wallet_db_unreadable', detail: 'qarn.db.unreadable-20250301-074512' }]);
  });

  it.each([[JSON.stringify({ passphrase: 'p', salt: 's', db: 'wallet.db' })], ['not json'], [JSON.stringify({ passphrase: '', salt: 's' })]])(
    'refuses malformed stored credentials %s and leaves them untouched',
    async (creds) => {
      const f = fakePort({ creds });
      await expect(openWalletDb(f.port)).rejects.toThrow('DB credentials in the keyring are malformed — refusing to overwrite them');
      expect(f.stored).toBe(creds);
      expect(f.log).toEqual([]);
    },
  );

  it('stops when the credential store cannot be read', async () => {
    const f = fakePort();
    f.port.getCreds = async () => ({ ok: false, error: { kind: 'policy_violation', reason: 'keyring_unavailable: locked' } as { kind: string } });
    await expect(openWalletDb(f.port)).rejects.toThrow(
      'Secure store unavailable — cannot read DB credentials: the system keyring is unavailable (keyring_unavailable): locked',
    );
  });
});

describe('credentials', () => {
  it('mints a 72-character passphrase and a 32-hex salt', () => {
    const c = mintDbCredentials();
    expect(c.passphrase).toHaveLength(72);
    expect(c.salt).toMatch(/^[0-9a-f]{32}$/);
    expect(parseDbCredentials(JSON.stringify(c))).toEqual(c);
  });
});
