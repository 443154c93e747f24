import { beforeEach, describe, expect, it, vi } from 'vitest';
import { promisesDrained } from '../../test/drain';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { mapStorageError, SQLCipherStorageAdapter, WRITE_RETRY_MS } from './adapters/storage';
import { mapSecureKeyError, KeyringSecureKeyAdapter } from './adapters/secureKey';
import { mapBiometricError } from './adapters/biometric';
import { HostClipboardAdapter, type Timers } from './adapters/clipboard';
import { CAMERA_SCAN_REQUEST_EVENT, CAMERA_SCAN_RESULT_EVENT, GetUserMediaCameraAdapter } from './adapters/camera';
import { NativeSignerAdapter, NO_PERMIT_MESSAGE } from './adapters/signer';
import { getContainer, initDesktopStorage, registerDesktopAdapters, setContainer } from './container';
import { UnexpectedAnswerError } from './commands';
import pkg from '../../package.json';

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
});

describe('error mappings', () => {
  it.each([
    [{ kind: 'invalid_key_or_corrupt' }, { kind: 'encrypted_corrupt', key: 'k' }],
    [{ kind: 'forbidden' }, { kind: 'permission_denied', reason: 'not allowed from this webview' }],
    [
      { kind: 'sqlite', message: 'disk I/O error' },
      { kind: 'backend_unavailable', reason: 'sqlite: disk I/O error' },
    ],
    [{ kind: 'kdf' }, { kind: 'backend_unavailable', reason: 'kdf' }],
    [
      { kind: 'weird', n: 1 },
      { kind: 'backend_unavailable', reason: '{"kind":"weird","n":1}' },
    ],
    ['file is corrupt', { kind: 'encrypted_corrupt', key: 'k' }],
    ['invalid args `key`', { kind: 'backend_unavailable', reason: 'invalid args `key`' }],
  ])('storage %j', (e, expected) => expect(mapStorageError(e, 'k')).toEqual(expected));

  it.each([
    [{ kind: 'not_allowed' }, { kind: 'policy_violation', reason: 'not_allowed: mnemonic:wallet-1' }],
    [{ kind: 'keyring_unavailable' }, { kind: 'policy_violation', reason: 'keyring_unavailable: keyring unavailable' }],
    [
      { kind: 'keyring', message: 'locked' },
      { kind: 'policy_violation', reason: 'keyring: locked' },
    ],
    [{ kind: 'auth_failed' }, { kind: 'authentication_failed' }],
    ['Secret not found', { kind: 'not_found', account: 'mnemonic:wallet-1' }],
    ['User canceled', { kind: 'user_cancelled' }],
  ])('secure key %j', (e, expected) => expect(mapSecureKeyError(e, 'mnemonic:wallet-1')).toEqual(expected));

  it.each([
    [
      { kind: 'lockout', retry_after_ms: -5 },
      { kind: 'lockout', retryAfterMs: 0 },
    ],
    [
      { kind: 'lockout', retry_after_ms: 1200 },
      { kind: 'lockout', retryAfterMs: 1200 },
    ],
    [{ kind: 'not_available_in_context' }, { kind: 'not_available_in_context', reason: 'not available in context' }],
    [{ kind: 'something' }, { kind: 'authentication_failed' }],
    ['user cancelled', { kind: 'user_cancelled' }],
  ])('biometric %j', (e, expected) => expect(mapBiometricError(e)).toEqual(expected));
});

describe('storage adapter', () => {
  it('answers not_found for a missing key and sends nothing before init', async () => {
    const s = new SQLCipherStorageAdapter();
    expect(await s.get('a')).toEqual({ ok: false, error: { kind: 'backend_unavailable', reason: 'storage not initialized' } });
    expect(host.calls).toHaveLength(0);
    expect(await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' })).toEqual({ ok: true, value: undefined });
    expect(await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' })).toMatchObject({ ok: true });
    expect(await s.get('missing')).toEqual({ ok: false, error: { kind: 'not_found', key: 'missing' } });
    await s.set('a', '1');
    expect(await s.get('a')).toEqual({ ok: true, value: '1' });
  });

  it('clear stops at the first failure', async () => {
    const s = new SQLCipherStorageAdapter();
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    for (const k of ['a', 'b', 'c']) await s.set(k, 'x');
    host.handlers.set('storage_remove', (a) => {
      if (a.key === 'b') throw { kind: 'sqlite', message: 'busy' };
      host.db.delete(String(a.key));
      return null;
    });
    expect(await s.clear()).toEqual({ ok: false, error: { kind: 'backend_unavailable', reason: 'sqlite: busy' } });
    expect([...host.db.keys()]).toEqual(['b', 'c']);
    // A failed clear leaves the storage writable.
    expect(await s.set('d', 'x')).toEqual({ ok: true, value: undefined });
  });

  it('clear waits for a write still on its way, and takes no write after it', async () => {
    const s = new SQLCipherStorageAdapter();
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    let land: (() => void) | undefined;
    host.handlers.set(
      'storage_set',
      (a) =>
        new Promise((resolve) => {
          land = () => resolve(host.db.set(String(a.key), String(a.value)) && null);
        }),
    );
    const slow = s.set('rejected-tokens', '{"activeWalletId":"wallet-1"}');
    await vi.waitFor(() => expect(land).toBeDefined());
    const cleared = s.clear();
    await promisesDrained();
    expect(host.callsOf('storage_all_keys')).toEqual([]);
    land!();
    expect(await cleared).toEqual({ ok: true, value: undefined });
    expect(await slow).toEqual({ ok: true, value: undefined });
    expect([...host.db.keys()]).toEqual([]);
    expect(await s.set('late', 'x')).toEqual({ ok: false, error: { kind: 'backend_unavailable', reason: 'storage was erased; the page restarts' } });
    expect(host.db.has('late')).toBe(false);
  });

  it('refuses an answer of the wrong shape, after a right one as before it', async () => {
    const s = new SQLCipherStorageAdapter();
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    host.db.set('k', 'v');
    expect(await s.getAllKeys()).toEqual({ ok: true, value: ['k'] });
    host.handlers.set('storage_all_keys', () => ({ keys: [] }));
    const r = await s.getAllKeys();
    expect(r).toMatchObject({ ok: false, error: { kind: 'backend_unavailable' } });
    if (!r.ok && r.error.kind === 'backend_unavailable') expect(r.error.reason).toContain('Unexpected answer from storage_all_keys');
    expect(new UnexpectedAnswerError('x', 'y').message).toBe('Unexpected answer from x: y');
  });
});

/** Timers run by hand: the pending callback of the adapter's retry, if any. */
function manualSchedule() {
  const due: Array<{ fn: () => void; ms: number; live: boolean }> = [];
  return {
    schedule: (fn: () => void, ms: number) => {
      const t = { fn, ms, live: true };
      due.push(t);
      return () => void (t.live = false);
    },
    pending: () => due.filter((t) => t.live).map((t) => t.ms),
    /** Runs the newest pending callback and waits until `settled` holds (the retry's writes have ended). */
    async fire(settled: () => boolean) {
      const t = due.filter((x) => x.live).at(-1);
      if (!t) throw new Error('nothing scheduled');
      t.live = false;
      t.fn();
      await vi.waitFor(() => expect(settled()).toBe(true));
    },
  };
}

function healthLog() {
  const events: string[] = [];
  return {
    events,
    sink: {
      damageReplaced: (r: { copy: string; entries: number; keys: number }) => events.push(`damaged ${r.copy} ${r.entries}/${r.keys}`),
      writesFailing: (reason: string) => events.push(`failing ${reason}`),
      writesSaved: () => events.push('saved'),
    },
  };
}

describe('storage adapter on a full disk', () => {
  it('keeps refused writes, answers reads from them, and saves them once the disk takes writes again', async () => {
    const timers = manualSchedule();
    const health = healthLog();
    const s = new SQLCipherStorageAdapter({ schedule: timers.schedule });
    s.setHealthSink(health.sink);
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    await s.set('kept', 'old');
    let full = true;
    const write = host.handlers.get('storage_set')!;
    host.handlers.set('storage_set', (a) => {
      if (full) throw { kind: 'sqlite', message: 'database or disk is full' };
      return write(a);
    });
    host.handlers.set('storage_remove', (a) => {
      if (full) throw { kind: 'sqlite', message: 'database or disk is full' };
      host.db.delete(String(a.key));
      return null;
    });

    const failed = await s.set('settings', 'v1');
    expect(failed).toEqual({ ok: false, error: { kind: 'backend_unavailable', reason: 'sqlite: database or disk is full' } });
    await s.set('settings', 'v2');
    await s.remove('kept');
    expect(health.events).toEqual(['failing sqlite: database or disk is full']);
    // What is stored is untouched; the page reads what it wrote.
    expect(host.db.get('kept')).toBe('old');
    expect(host.db.has('settings')).toBe(false);
    expect(await s.get('settings')).toEqual({ ok: true, value: 'v2' });
    expect(await s.get('kept')).toEqual({ ok: false, error: { kind: 'not_found', key: 'kept' } });
    expect(await s.getAllKeys()).toEqual({ ok: true, value: ['settings'] });
    expect(s.heldWrites).toBe(2);

    // Still full at the retry: kept, tried again later.
    expect(timers.pending()).toEqual([WRITE_RETRY_MS]);
    await timers.fire(() => timers.pending().length > 0);
    expect(s.heldWrites).toBe(2);
    expect(timers.pending()).toEqual([WRITE_RETRY_MS]);

    full = false;
    await timers.fire(() => s.heldWrites === 0);
    expect(s.heldWrites).toBe(0);
    expect(host.db.get('settings')).toBe('v2');
    expect(host.db.has('kept')).toBe(false);
    expect(health.events).toEqual(['failing sqlite: database or disk is full', 'saved']);
    expect(timers.pending()).toEqual([]);
  });

  it('a write that works while others are held saves them at once; a newer value is never overwritten by an older one', async () => {
    const timers = manualSchedule();
    const health = healthLog();
    const s = new SQLCipherStorageAdapter({ schedule: timers.schedule });
    s.setHealthSink(health.sink);
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    const write = host.handlers.get('storage_set')!;
    let refuse = new Set(['a', 'b']);
    host.handlers.set('storage_set', (args) => {
      if (refuse.has(String(args.key))) throw { kind: 'sqlite', message: 'disk I/O error' };
      return write(args);
    });
    await s.set('a', 'a1');
    await s.set('b', 'b1');
    refuse = new Set();
    expect(await s.set('a', 'a2')).toEqual({ ok: true, value: undefined });
    expect(timers.pending()).toEqual([0]);
    await timers.fire(() => s.heldWrites === 0);
    expect(Object.fromEntries(host.db)).toEqual({ a: 'a2', b: 'b1' });
    expect(health.events).toEqual(['failing sqlite: disk I/O error', 'saved']);
  });
});

describe('storage adapter on a damaged database', () => {
  it('writes back what the page holds, then repeats the call, and counts what was written back', async () => {
    const health = healthLog();
    const s = new SQLCipherStorageAdapter();
    s.setHealthSink(health.sink);
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn-0a1b2c3d.db' });
    host.db.set('settings', '{"onboardingComplete":true}');
    expect(await s.get('settings')).toMatchObject({ ok: true });
    await s.set('wallet', 'w1');
    await s.set('gone', 'x');
    await s.remove('gone');
    let damaged = true;
    const write = host.handlers.get('storage_set')!;
    const order: string[] = [];
    host.handlers.set('storage_set', (a) => {
      if (damaged) {
        damaged = false;
        host.db.clear(); // the native side replaced the file as it answered, and nothing read from it
        host.db.set('kept', 'k');
        throw { kind: 'sqlite', message: 'file is not a database' };
      }
      order.push(String(a.key));
      return write(a);
    });
    const report = { copy: 'qarn-0a1b2c3d.db.unreadable-20261216-160000', entries: 1, keys: 2 };
    host.handlers.set('storage_db_status', () => ({ exists: true, quarantined: [report.copy], unencrypted: false, recovered: report }));
    expect(await s.set('contacts', 'c2')).toEqual({ ok: true, value: undefined });
    expect(order).toEqual(['settings', 'wallet', 'contacts']);
    expect(Object.fromEntries(host.db)).toEqual({ kept: 'k', settings: '{"onboardingComplete":true}', wallet: 'w1', contacts: 'c2' });
    expect(health.events).toEqual([`damaged ${report.copy} 3/3`]);

    // The same report again (a call that failed on the file already replaced): it is
    // repeated once, and its failure stands; nothing more is written back or said.
    host.handlers.set('storage_get', () => {
      throw { kind: 'sqlite', message: 'database disk image is malformed' };
    });
    expect(await s.get('k')).toEqual({ ok: false, error: { kind: 'backend_unavailable', reason: 'sqlite: database disk image is malformed' } });
    expect(host.callsOf('storage_get')).toHaveLength(3);
    expect(order).toEqual(['settings', 'wallet', 'contacts']);
    expect(health.events).toHaveLength(1);
  });

  it('a repair reported by the background check holds every write until what the page holds is back', async () => {
    const health = healthLog();
    const s = new SQLCipherStorageAdapter();
    s.setHealthSink(health.sink);
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    await s.set('wallet', 'w1');
    host.db.clear();
    const write = host.handlers.get('storage_set')!;
    let land: (() => void) | undefined;
    host.handlers.set('storage_set', (a) => (a.key === 'wallet' && !land ? new Promise((resolve) => (land = () => resolve(write(a)))) : write(a)));
    const repaired = s.damageFound({ copy: 'qarn.db.unreadable-20261216-160000', entries: 0, keys: 1 });
    const later = s.set('contacts', 'c');
    await vi.waitFor(() => expect(host.callsOf('storage_set').map((c) => c.key)).toEqual(['wallet', 'wallet']));
    await Promise.resolve();
    expect(host.callsOf('storage_set').map((c) => c.key)).toEqual(['wallet', 'wallet']);
    land!();
    expect(await repaired).toBe(true);
    await later;
    expect(host.callsOf('storage_set').map((c) => c.key)).toEqual(['wallet', 'wallet', 'contacts']);
    expect(health.events).toEqual(['damaged qarn.db.unreadable-20261216-160000 1/1']);
  });

  it('a write on its way when the repair is reported keeps its value: the older one is not written back over it', async () => {
    const s = new SQLCipherStorageAdapter();
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    await s.set('contacts', 'Ada');
    await s.set('wallet', 'w1');
    const write = host.handlers.get('storage_set')!;
    // The write waits for the native side's lock while the background check replaces
    // the file; it then lands in the new one, and its answer is still on its way
    // when the page hears of the repair.
    let land: (() => void) | undefined;
    let answer: (() => void) | undefined;
    host.handlers.set('storage_set', (a) =>
      a.value === 'Ada,Bea' && !land
        ? new Promise((resolve) => {
            land = () => void write(a);
            answer = () => resolve(null);
          })
        : write(a),
    );
    const saving = s.set('contacts', 'Ada,Bea');
    await vi.waitFor(() => expect(land).toBeDefined());
    host.db.clear();
    land!();
    const repaired = s.damageFound({ copy: 'qarn.db.unreadable-20261218-001500', entries: 0, keys: 2 });
    await promisesDrained();
    answer!();
    expect(await saving).toEqual({ ok: true, value: undefined });
    expect(await repaired).toBe(true);
    expect(Object.fromEntries(host.db)).toEqual({ contacts: 'Ada,Bea', wallet: 'w1' });
    expect(await s.get('contacts')).toEqual({ ok: true, value: 'Ada,Bea' });
  });

  it('an erase while the write-back runs stops it and leaves nothing behind', async () => {
    const s = new SQLCipherStorageAdapter();
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    for (const k of ['a', 'b', 'c']) await s.set(k, 'x');
    const write = host.handlers.get('storage_set')!;
    let land: (() => void) | undefined;
    host.handlers.set('storage_set', (a) => (a.key === 'a' && !land ? new Promise((resolve) => (land = () => resolve(write(a)))) : write(a)));
    host.db.clear();
    const repaired = s.damageFound({ copy: 'qarn.db.unreadable-20261218-012000', entries: 0, keys: 3 });
    await vi.waitFor(() => expect(land).toBeDefined());
    const erased = s.clear();
    await promisesDrained();
    land!();
    expect(await erased).toEqual({ ok: true, value: undefined });
    await repaired;
    expect(Object.fromEntries(host.db)).toEqual({});
    expect(await s.set('d', 'x')).toMatchObject({ ok: false });
  });

  it('a held write retried while the write-back runs goes after it, so its newer value stays', async () => {
    const timers = manualSchedule();
    const s = new SQLCipherStorageAdapter({ schedule: timers.schedule });
    await s.init({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
    await s.set('settings', 'v1');
    const write = host.handlers.get('storage_set')!;
    let full = true;
    let land: (() => void) | undefined;
    host.handlers.set('storage_set', (a) => {
      if (full) throw { kind: 'sqlite', message: 'database or disk is full' };
      // The write-back's write of the key waits at the native side for a moment.
      if (a.value === 'v1' && !land) return new Promise((resolve) => (land = () => resolve(write(a))));
      return write(a);
    });
    await s.set('settings', 'v2');
    expect(s.heldWrites).toBe(1);
    full = false;
    host.db.clear();
    const repaired = s.damageFound({ copy: 'qarn.db.unreadable-20261218-011500', entries: 0, keys: 1 });
    await vi.waitFor(() => expect(land).toBeDefined());
    const retried = timers.fire(() => s.heldWrites === 0);
    await promisesDrained();
    land!();
    await repaired;
    await retried;
    expect(host.db.get('settings')).toBe('v2');
  });
});

describe('secure key adapter', () => {
  it('never asks for biometrics on a machine without them and maps not_allowed', async () => {
    const k = new KeyringSecureKeyAdapter(async () => false);
    await k.set('qarn.db.credentials', 's', { requireBiometric: true });
    expect(host.callsOf('secure_key_set')[0]).toEqual({ account: 'qarn.db.credentials', secret: 's', requireBiometric: false });
    host.handlers.set('secure_key_get', () => {
      throw { kind: 'not_allowed' };
    });
    expect(await k.get('mnemonic:wallet-2')).toEqual({ ok: false, error: { kind: 'policy_violation', reason: 'not_allowed: mnemonic:wallet-2' } });
    host.handlers.set('secure_key_storage_class', () => 'quantum');
    expect(await k.getStorageClass()).toBe('ephemeral');
  });
});

describe('signer adapter', () => {
  it('resolves the wallet at every call and sends key paths only when given', async () => {
    let wallet = 'wallet-1';
    const s = new NativeSignerAdapter(() => wallet);
    await s.getPublicKey('linea', 0);
    wallet = 'wallet-7';
    const pk = await s.getPublicKey('bitcoin', 0, { change: 1, index: 4 });
    expect(host.callsOf('signer_get_public_key')).toEqual([
      { networkId: 'linea', accountIndex: 0, walletId: 'wallet-1' },
      { networkId: 'bitcoin', accountIndex: 0, walletId: 'wallet-7', change: 1, index: 4 },
    ]);
    expect(pk.scheme).toBe('secp256k1_ecdsa');
    expect(pk.publicKey).toHaveLength(33);
  });

  it('refuses networks without a scheme before sending anything', async () => {
    const s = new NativeSignerAdapter();
    await expect(s.getPublicKey('spark', 0)).rejects.toThrow('Unknown network: spark');
    expect(host.callsOf('signer_get_public_key')).toHaveLength(0);
  });

  it('turns a refused signature into the no-permit text and passes other records through', async () => {
    const s = new NativeSignerAdapter();
    host.handlers.set('signer_sign_digest', () => {
      throw { kind: 'no_permit' };
    });
    await expect(s.signDigest('ethereum', 0, new Uint8Array(32))).rejects.toThrow(NO_PERMIT_MESSAGE);
    const record = { kind: 'derivation', message: 'bad path' };
    host.handlers.set('signer_sign_digest', () => {
      throw record;
    });
    await expect(s.signDigest('ethereum', 0, new Uint8Array(32))).rejects.toBe(record);
    host.handlers.set('signer_sign_digest', (a) => ({ scheme: 'secp256k1_recoverable', bytes: (a.digest as number[]).map((b) => b + 1) }));
    const sig = await s.signDigest('ethereum', 0, Uint8Array.from([1, 2]));
    expect(Array.from(sig.bytes)).toEqual([2, 3]);
  });
});

describe('clipboard adapter', () => {
  it('a later write cancels the pending automatic clear', async () => {
    const writes: string[] = [];
    const pending = new Map<number, () => void>();
    let n = 0;
    const timers: Timers = {
      setTimeout: (fn) => {
        pending.set(++n, fn);
        return n;
      },
      clearTimeout: (h) => {
        pending.delete(h as number);
      },
    };
    const c = new HostClipboardAdapter(
      async () => ({
        readText: async () => null,
        writeText: async (t) => {
          writes.push(t);
        },
      }),
      timers,
    );
    await c.write('seed words', 'seed_phrase', { autoClearMs: 30_000 });
    expect(pending.size).toBe(1);
    await c.write('address', 'address');
    expect(pending.size).toBe(0);
    expect(writes).toEqual(['seed words', 'address']);
    expect(await c.read()).toEqual({ ok: true, value: '' });
    await c.clear();
    expect(writes).toEqual(['seed words', 'address', '']);
  });

  it('answers unavailable without the plugin', async () => {
    const c = new HostClipboardAdapter(async () => {
      throw new Error('no bridge');
    });
    expect(await c.write('x', 'normal')).toEqual({ ok: false, error: { kind: 'unavailable' } });
  });
});

describe('camera adapter', () => {
  it('runs scans one at a time and ignores malformed results', async () => {
    const win = window;
    Object.defineProperty(win.navigator, 'mediaDevices', { value: { getUserMedia: () => {} }, configurable: true });
    const requests = vi.fn();
    win.addEventListener(CAMERA_SCAN_REQUEST_EVENT, requests);
    const cam = new GetUserMediaCameraAdapter(win);
    const first = cam.scanQR();
    const second = cam.scanQR();
    await Promise.resolve();
    expect(requests).toHaveBeenCalledTimes(1);
    win.dispatchEvent(new CustomEvent(CAMERA_SCAN_RESULT_EVENT, { detail: { ok: 'yes', value: 'x' } }));
    win.dispatchEvent(new CustomEvent(CAMERA_SCAN_RESULT_EVENT, { detail: { ok: true, value: 'wc:a@2' } }));
    expect(await first).toEqual({ ok: true, value: 'wc:a@2' });
    await vi.waitFor(() => expect(requests).toHaveBeenCalledTimes(2));
    win.dispatchEvent(new CustomEvent(CAMERA_SCAN_RESULT_EVENT, { detail: { ok: false, error: 'cancelled' } }));
    expect(await second).toEqual({ ok: false, error: 'cancelled' });
    win.removeEventListener(CAMERA_SCAN_REQUEST_EVENT, requests);
  });
});

describe('container', () => {
  it('registers once, reads platform facts and opens storage later', async () => {
    await expect(initDesktopStorage({ passphrase: 'p', saltHex: 's', dbName: 'qarn.db' })).rejects.toThrow(
      'initDesktopStorage called before registerDesktopAdapters — bootstrap order violation',
    );
    expect(() => getContainer()).toThrow('PlatformContainer not set');
    const c = await registerDesktopAdapters({ walletId: () => 'wallet-3' });
    expect(c.platformInfo).toEqual({ kind: 'linux', family: 'desktop', appVersion: pkg.version, osVersion: '6.1.0' });
    expect(() => setContainer(c)).toThrow('PlatformContainer already set — registration must happen exactly once at bootstrap');
    host.handlers.set('storage_init', () => {
      throw { kind: 'invalid_key_or_corrupt' };
    });
    await expect(initDesktopStorage({ passphrase: 'p', saltHex: 's', dbName: 'qarn.db' })).rejects.toThrow(
      'Desktop storage init failed: {"kind":"encrypted_corrupt","key":""}',
    );
    expect(await c.push.registerToken()).toEqual({ ok: false, error: { kind: 'unsupported' } });
    expect(await c.webview.open('https://x')).toEqual({ ok: false, error: { kind: 'load_failed', url: 'https://x' } });
  });
});

describe('network adapter', () => {
  it.each([
    [Object.assign(new Error('The operation was aborted.'), { name: 'AbortError' }), { kind: 'timeout' }],
    [new TypeError('Failed to fetch'), { kind: 'offline' }],
    [new Error('getaddrinfo ENOTFOUND x'), { kind: 'dns_failure', host: '' }],
    [new Error('SSL certificate problem'), { kind: 'tls_failure', reason: 'SSL certificate problem' }],
    [new Error('weird'), { kind: 'parse_error' }],
  ])('maps %s', async (thrown, expected) => {
    const { FetchNetworkAdapter } = await import('./adapters/network');
    const n = new FetchNetworkAdapter(
      () =>
        (async () => {
          throw thrown;
        }) as unknown as typeof fetch,
    );
    expect(await n.fetch('https://x.example/')).toEqual({ ok: false, error: expected });
  });

  it('answers cancelled for an already aborted caller signal and lower-cases header names', async () => {
    const { FetchNetworkAdapter } = await import('./adapters/network');
    const n = new FetchNetworkAdapter(
      () =>
        (async (_u: string, init: RequestInit) => {
          if (init.signal?.aborted) throw Object.assign(new Error('aborted'), { name: 'AbortError' });
          return new Response('hi', { status: 202, headers: { 'X-Thing': '1' } });
        }) as unknown as typeof fetch,
    );
    const c = new AbortController();
    c.abort();
    expect(await n.fetch('https://x.example/', { signal: c.signal })).toEqual({ ok: false, error: { kind: 'cancelled' } });
    const r = await n.fetch('https://x.example/');
    expect(r).toMatchObject({ ok: true, value: { status: 202, body: 'hi', headers: { 'x-thing': '1' } } });
  });
});

describe('notification adapter', () => {
  it('sends nothing without permission and hands the notification over otherwise', async () => {
    const { HostNotificationAdapter } = await import('./adapters/notification');
    const sent: unknown[] = [];
    let granted = false;
    const a = new HostNotificationAdapter(async () => ({
      isPermissionGranted: async () => granted,
      requestPermission: async () => 'granted',
      sendNotification: async (o) => void sent.push(o),
    }));
    expect(await a.show('Received', '5 USDT')).toEqual({ ok: false, error: { kind: 'not_permitted' } });
    granted = true;
    expect(await a.show('Received', '5 USDT', { tag: 'tx' })).toEqual({ ok: true, value: undefined });
    expect(sent).toEqual([{ title: 'Received', body: '5 USDT', tag: 'tx' }]);
    expect(await a.requestPermission()).toEqual({ ok: true, value: true });
    const none = new HostNotificationAdapter(async () => {
      throw new Error('no bridge');
    });
    expect(await none.show('a', 'b')).toEqual({ ok: false, error: { kind: 'backend_unavailable' } });
  });
});
