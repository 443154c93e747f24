import { describe, expect, it, vi } from 'vitest';
import type { ChainSigner, HistoryEntry } from '../../chains/chainAdapter';
import { Ok, Err } from '../../core/errors/result';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import type { ThorNameRecord } from '../../chains/thorchain/thornode';
import {
  THORCHAIN_RESERVE_ADDRESS,
  buildThorNameMemo,
  describeThorNameError,
  discoverThorNames,
  listKnownThorNames,
  loadOwnedThorNames,
  lookupThorName,
  registerThorName,
  rememberThorName,
  thorNameCandidateHashes,
  thorNameRegistrationCost,
  validateThorName,
  watchThorNameRegistered,
  type ThorNameDepositAdapter,
  type ThorNameLookup,
  type ThorNameStorage,
} from './thorname';
import { baseToRune } from '../../chains/thorchain/amounts';

const OWNER = 'thor1owner';
const memStorage = (init: Record<string, string> = {}): ThorNameStorage & { data: Map<string, string> } => {
  const data = new Map(Object.entries(init));
  return { data, get: async (k) => data.get(k) ?? null, set: async (k, v) => void data.set(k, v) };
};
const record = (name: string, owner = OWNER, expire = 100): ThorNameRecord => ({ name, owner, expire_block_height: expire });

describe('names, memos and cost', () => {
  it.each([
    ['  MyName ', { ok: true, name: 'myname' }],
    ['', { ok: false, error: { kind: 'empty' } }],
    ['a:b', { ok: false, error: { kind: 'invalid_chars' } }],
    ['café', { ok: false, error: { kind: 'invalid_chars' } }],
    ['a'.repeat(31), { ok: false, error: { kind: 'too_long', max: 30 } }],
    ['a+b_c-9', { ok: true, name: 'a+b_c-9' }],
  ])('validateThorName(%j)', (text, expected) => {
    expect(validateThorName(text)).toEqual(expected);
  });

  it('describes each refusal', () => {
    expect(describeThorNameError({ kind: 'empty' })).toBe('Enter a name');
    expect(describeThorNameError({ kind: 'too_long', max: 30 })).toBe('Names have at most 30 characters');
    expect(describeThorNameError({ kind: 'invalid_chars' })).toBe('Only letters, digits, "+", "_" and "-" are allowed');
  });

  it('drops empty trailing parts and keeps inner ones', () => {
    expect(buildThorNameMemo({ name: 'n', chain: 'THOR', address: 'a', owner: 'o' })).toBe('~:n:THOR:a:o');
    expect(buildThorNameMemo({ name: 'n', chain: 'THOR', address: 'a', owner: 'o', expiry: 5 })).toBe('~:n:THOR:a:o::5');
    expect(() => buildThorNameMemo({ name: 'n', chain: 'THOR', address: 'a:b' })).toThrow('THORName memo part must not contain ":": a:b');
    expect(() => buildThorNameMemo({ name: 'n', chain: 'THOR', address: 'a', expiry: -1 })).toThrow(
      'THORName expiry must be a non-negative block height, got -1',
    );
  });

  it('costs 11.0712 RUNE for one year and 20.532 RUNE for ten; 0 and 101 years fail', () => {
    const one = thorNameRegistrationCost(1);
    expect([baseToRune(one.depositBase), baseToRune(one.totalBase)]).toEqual(['11.05120000', '11.07120000']);
    expect(baseToRune(thorNameRegistrationCost(10).totalBase)).toBe('20.53200000');
    expect(baseToRune(thorNameRegistrationCost(2).depositBase)).toBe('12.10240000');
    expect(() => thorNameRegistrationCost(100)).not.toThrow();
    expect(() => thorNameRegistrationCost(0)).toThrow('years must be an integer between 1 and 100, got 0');
    expect(() => thorNameRegistrationCost(101)).toThrow('years must be an integer between 1 and 100, got 101');
  });

  it('looks up without a request for an invalid name and never throws', async () => {
    const fetchName = vi.fn(async (n: string) => (n === 'taken' ? record('taken', 'thor1other') : null));
    expect(await lookupThorName('a:b', fetchName)).toEqual({ kind: 'invalid_name', error: { kind: 'invalid_chars' } });
    expect(fetchName).not.toHaveBeenCalled();
    expect(await lookupThorName('Free', fetchName)).toEqual({ status: 'available', name: 'free' });
    expect((await lookupThorName('taken', fetchName)) as { status: string }).toMatchObject({ status: 'registered' });
    expect(await lookupThorName('x', async () => Promise.reject(new Error('down')))).toEqual({ kind: 'rpc', message: 'down' });
  });
});

describe('registration', () => {
  const signer = {} as ChainSigner;
  const fakeAdapter = (over: Partial<ThorNameDepositAdapter> = {}) => {
    const built = { networkId: 'thorchain', raw: {}, estimatedFee: '0.02', estimatedFeeRaw: '2000000' };
    const a: ThorNameDepositAdapter = {
      buildDepositTransaction: vi.fn(async () => Ok(built)),
      signTransaction: vi.fn(async () => Ok({ networkId: 'thorchain', serialized: 'AA==' })),
      broadcastTransaction: vi.fn(async () => Ok({ txHash: 'ABC' })),
      ...over,
    };
    return a;
  };

  it('deposits the cost with the registration memo and reports each step', async () => {
    const adapter = fakeAdapter();
    const steps: string[] = [];
    const authorize = vi.fn(async () => ({ status: 'confirmed' }) as const);
    const final = await registerThorName(
      { signer: () => signer, onProgress: (s) => steps.push(s.status), authorize, adapter, accountIndex: 0 },
      { name: ' MyName ', alias: 'thor1alias', owner: OWNER, years: 1 },
    );
    expect(final).toEqual({ status: 'sent', txHash: 'ABC', name: 'myname' });
    expect(steps).toEqual(['confirming', 'signing', 'broadcasting']);
    expect(authorize).toHaveBeenCalledWith({ name: 'myname', alias: 'thor1alias', deposit: '11.05120000', networkFee: '0.02000000' });
    expect(adapter.buildDepositTransaction).toHaveBeenCalledWith({ from: OWNER, amount: '11.05120000', memo: '~:myname:THOR:thor1alias:thor1owner' });
  });

  it('never signs a memo for a name THORChain would refuse; a decline ends idle; failures end in error', async () => {
    const adapter = fakeAdapter();
    const deps = { signer: () => signer, onProgress: () => {}, authorize: async () => ({ status: 'confirmed' }) as const, adapter, accountIndex: 0 };
    expect(await registerThorName(deps, { name: 'a:b', alias: 'x', owner: OWNER, years: 1 })).toEqual({
      status: 'error',
      message: 'Only letters, digits, "+", "_" and "-" are allowed',
    });
    expect(adapter.buildDepositTransaction).not.toHaveBeenCalled();
    expect(
      await registerThorName({ ...deps, authorize: async () => ({ status: 'declined' }) as const }, { name: 'ok', alias: 'x', owner: OWNER, years: 1 }),
    ).toEqual({
      status: 'idle',
    });
    const failing = fakeAdapter({ broadcastTransaction: async () => Err(new WalletError('rejected by node', WalletErrorCode.BROADCAST_FAILED, 'thorchain')) });
    expect(await registerThorName({ ...deps, adapter: failing }, { name: 'ok', alias: 'x', owner: OWNER, years: 1 })).toEqual({
      status: 'error',
      message: 'rejected by node',
    });
    expect(
      await registerThorName(
        {
          ...deps,
          signer: () => {
            throw 'x';
          },
        },
        { name: 'ok', alias: 'x', owner: OWNER, years: 1 },
      ),
    ).toEqual({
      status: 'error',
      message: 'Registration failed',
    });
  });

  it('follows a registration until THORChain shows it, at most ten lookups', async () => {
    let n = 0;
    const lookup = vi.fn(
      async (): Promise<ThorNameLookup> => (++n === 3 ? { status: 'registered', name: 'x', record: record('x') } : { status: 'available', name: 'x' }),
    );
    const sleep = vi.fn(async () => {});
    expect(await watchThorNameRegistered({ name: 'x', lookup, sleep, isCancelled: () => false })).toMatchObject({ status: 'registered' });
    expect(sleep).toHaveBeenCalledWith(6000);
    const never = vi.fn(async (): Promise<ThorNameLookup> => ({ status: 'available', name: 'x' }));
    expect(await watchThorNameRegistered({ name: 'x', lookup: never, sleep, isCancelled: () => false })).toBeNull();
    expect(never).toHaveBeenCalledTimes(10);
  });
});

describe('known names and discovery', () => {
  it('keeps 20 names newest first and moves a known one to the front; bad stored data reads empty', async () => {
    const s = memStorage({ [`thorname:known:${OWNER}`]: 'not json' });
    expect(await listKnownThorNames(s, OWNER)).toEqual([]);
    for (let i = 1; i <= 21; i++) await rememberThorName(s, OWNER, `n${i}`);
    let list = await listKnownThorNames(s, OWNER);
    expect(list).toHaveLength(20);
    expect([list[0], list.at(-1)]).toEqual(['n21', 'n2']);
    list = await rememberThorName(s, OWNER, ' N5 ');
    expect(list[0]).toBe('n5');
    expect(list.filter((n) => n === 'n5')).toHaveLength(1);
  });

  it('marks expired and taken names as lost', async () => {
    const s = memStorage({ [`thorname:known:${OWNER}`]: JSON.stringify(['mine', 'gone', 'taken', 'flaky']) });
    const lookup = async (n: string): Promise<ThorNameLookup> =>
      n === 'mine'
        ? { status: 'registered', name: n, record: record(n) }
        : n === 'taken'
          ? { status: 'registered', name: n, record: record(n, 'thor1other') }
          : n === 'gone'
            ? { status: 'available', name: n }
            : { kind: 'rpc', message: 'timeout' };
    expect(await loadOwnedThorNames(s, OWNER, lookup)).toEqual([
      { status: 'owned', name: 'mine', record: record('mine') },
      { status: 'lost', name: 'gone', cause: 'free', reason: 'expired — the name is free again' },
      { status: 'lost', name: 'taken', cause: 'taken', reason: 'owned by another address' },
      { status: 'unknown', name: 'flaky', message: 'timeout' },
    ]);
  });

  it('finds a name in a reserve payment memo, skips swap memos, and retries failed reads later', async () => {
    const entry = (txHash: string, to = THORCHAIN_RESERVE_ADDRESS) => ({ txHash, from: OWNER, to }) as HistoryEntry;
    const hashes = thorNameCandidateHashes([entry('h1'), entry('h1'), entry('h2'), entry('h3', 'thor1else'), entry('h4')], OWNER);
    expect(hashes).toEqual(['h1', 'h2', 'h4']);
    const s = memStorage();
    const memos: Record<string, string> = { h1: 'name:MixedCase:THOR:thor1a', h2: '=:BTC.BTC:bc1q:0' };
    const fetchMemo = async (h: string) => {
      const m = memos[h];
      if (m === undefined) throw new Error('unreadable');
      return m;
    };
    const lookup = async (n: string): Promise<ThorNameLookup> => ({ status: 'registered', name: n, record: record(n) });
    expect(await discoverThorNames({ storage: s, owner: OWNER, txHashes: hashes, fetchMemo, lookup })).toEqual(['mixedcase']);
    expect(await listKnownThorNames(s, OWNER)).toEqual(['mixedcase']);
    expect(JSON.parse(s.data.get(`thorname:checked:${OWNER}`) ?? '[]')).toEqual(['h1', 'h2']);
  });
});
