import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { useSigningStore } from '../core/session/signingStore';
import { useWalletStore } from '../core/stores/walletStore';
import { noteRateLimited, paceWaitMs, recordPermitRequest, resetSigningPace, setPaceClock, waitForSigningPace } from './signingPace';
import { withPacedSigningPermit } from './pacedSigningPermit';

let t = 0;
let restoreClock: () => number;
beforeEach(() => {
  t = 100_000;
  resetSigningPace();
  restoreClock = setPaceClock(() => t);
});
afterEach(() => {
  setPaceClock(restoreClock);
  resetSigningPace();
  vi.restoreAllMocks();
});

/** Requests at the given seconds: each one that may go is recorded; answers the wait seen for each. */
function run(seconds: number[]): number[] {
  return seconds.map((s) => {
    t = 100_000 + s * 1000;
    const wait = paceWaitMs();
    if (wait === 0) recordPermitRequest();
    return wait;
  });
}

describe('the page copy of the native spacing', () => {
  it.each([
    ['the first request of a run', [0], [0]],
    ['five requests 3 s apart, then the long gap', [0, 3, 6, 9, 12, 15, 22], [0, 0, 0, 0, 0, 7000, 0]],
    ['a request just short of the gap', [0, 2.9999], [0, 1]],
    ['a request at exactly the gap', [0, 3], [0, 0]],
    ['a pause of 60 s keeps the run', [0, 3, 6, 9, 12, 72, 75], [0, 0, 0, 0, 0, 0, 7000]],
    ['a pause of 60.001 s ends it', [0, 3, 6, 9, 12, 72.001, 75.001], [0, 0, 0, 0, 0, 0, 0]],
  ])('%s', (_what, at, waits) => {
    expect(run(at)).toEqual(waits);
  });

  it('also waits out the time a rate_limited answer named', () => {
    noteRateLimited(2500);
    expect(paceWaitMs()).toBe(2500);
    t += 2500;
    expect(paceWaitMs()).toBe(0);
  });

  it('waits in steps of at most a second and tells the time left', async () => {
    recordPermitRequest();
    const heard: number[] = [];
    await waitForSigningPace(
      (ms) => heard.push(ms),
      async (ms) => void (t += ms),
    );
    expect(heard).toEqual([3000, 2000, 1000]);
    expect(paceWaitMs()).toBe(0);
  });
});

describe('paced permit flows', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
    host.handlers.set('signing_permit_release', () => null);
    useSigningStore.setState({ scopes: [], nextId: 1, permitDialogs: 0 });
    useWalletStore.setState({
      wallets: { 'wallet-7': { id: 'wallet-7', name: 'Daily', createdAt: 1, isImported: false, avatarEmoji: '', avatarColor: '' } },
      activeWalletId: 'wallet-7',
    });
  });
  const ASK = { kind: 'dapp', network: 'ethereum', signatures: 1, summary: ['Sign a message'] };
  const sleep = async (ms: number) => void (t += ms);

  it('waits out the spacing of the request before it, then asks once', async () => {
    const asked: number[] = [];
    host.handlers.set('signing_permit_request', () => {
      asked.push(t);
      return { permit_id: 'ab'.repeat(16), expires_in_ms: 60_000 };
    });
    expect(await withPacedSigningPermit(ASK, async () => 'one', { sleep })).toEqual({ ok: true, value: 'one' });
    t += 1000;
    expect(await withPacedSigningPermit(ASK, async () => 'two', { sleep })).toEqual({ ok: true, value: 'two' });
    expect(asked).toEqual([100_000, 103_000]);
  });

  it('waits out a rate_limited answer and asks again, giving up after three', async () => {
    let refusals = 1;
    host.handlers.set('signing_permit_request', () => {
      if (refusals-- > 0) throw { kind: 'rate_limited', retry_in_ms: 2000 };
      return { permit_id: 'cd'.repeat(16), expires_in_ms: 60_000 };
    });
    expect(await withPacedSigningPermit(ASK, async () => t, { sleep })).toEqual({ ok: true, value: 102_000 });
    resetSigningPace();
    host.handlers.set('signing_permit_request', () => {
      throw { kind: 'rate_limited', retry_in_ms: 500 };
    });
    expect(await withPacedSigningPermit(ASK, async () => 0, { sleep })).toEqual({ ok: false, error: { kind: 'rate_limited', retry_in_ms: 500 } });
    expect(host.callsOf('signing_permit_request')).toHaveLength(2 + 4);
  });

  it('runs one flow at a time: the second asks only after the first has finished', async () => {
    const order: string[] = [];
    host.handlers.set('signing_permit_request', () => ({ permit_id: 'ef'.repeat(16), expires_in_ms: 60_000 }));
    let release!: () => void;
    const first = withPacedSigningPermit(ASK, () => new Promise<void>((resolve) => (release = () => (order.push('first done'), resolve()))), { sleep });
    const second = withPacedSigningPermit(ASK, async () => void order.push('second signs'), { sleep });
    await vi.waitFor(() => expect(host.callsOf('signing_permit_request')).toHaveLength(1));
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(['first done', 'second signs']);
  });

  it('takes back a request that was refused before the spacing check', async () => {
    host.handlers.set('signing_permit_request', () => {
      throw { kind: 'busy' };
    });
    await withPacedSigningPermit(ASK, async () => 0, { sleep });
    expect(paceWaitMs()).toBe(0);
    host.handlers.set('signing_permit_request', () => {
      throw { kind: 'declined' };
    });
    await withPacedSigningPermit(ASK, async () => 0, { sleep });
    expect(paceWaitMs()).toBe(3000);
  });
});
