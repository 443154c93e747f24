import { afterEach, describe, expect, it, vi } from 'vitest';
import { refreshTokenBlocklist, startTokenBlocklistSync, TOKEN_BLOCKLIST_REFRESH_MS, type BlocklistDeps } from './tokenBlocklist';

type List = { tokens: string[] };

function deps(answer: { ok: boolean; status: number; body?: unknown; throws?: boolean }, relay = true) {
  const store: { list: List | null; at: number | null } = { list: { tokens: ['old'] }, at: 1 };
  const d: BlocklistDeps<List> = {
    isRelayAvailable: () => relay,
    fetchBlocklist: async () => {
      if (answer.throws) throw new Error('offline');
      return { ok: answer.ok, status: answer.status, json: async () => answer.body };
    },
    parse: (body) =>
      body && typeof body === 'object' && Array.isArray((body as List).tokens)
        ? { success: true, data: body as List }
        : { success: false, issues: ['tokens: expected an array'] },
    setCache: (list, at) => Object.assign(store, { list, at }),
    now: () => 42,
  };
  return { d, store };
}

afterEach(() => vi.restoreAllMocks());

describe('token blocklist refresh', () => {
  it('stores a valid list and keeps the stored one on every failure', async () => {
    const good = deps({ ok: true, status: 200, body: { tokens: ['new'] } });
    expect(await refreshTokenBlocklist(good.d)).toEqual({ ok: true, list: { tokens: ['new'] } });
    expect(good.store).toEqual({ list: { tokens: ['new'] }, at: 42 });

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const cases: [Parameters<typeof deps>[0], unknown][] = [
      [
        { ok: true, status: 200, body: { tokens: 'x' } },
        { kind: 'invalid_body', issues: ['tokens: expected an array'] },
      ],
      [
        { ok: false, status: 503 },
        { kind: 'http_error', status: 503 },
      ],
      [
        { ok: true, status: 200, throws: true },
        { kind: 'network_error', message: 'offline' },
      ],
    ];
    for (const [answer, error] of cases) {
      const { d, store } = deps(answer);
      expect(await refreshTokenBlocklist(d)).toEqual({ ok: false, error });
      expect(store).toEqual({ list: { tokens: ['old'] }, at: 1 });
    }
    expect(warn).toHaveBeenCalledTimes(3);
    expect(warn.mock.calls[0]![0]).toBe('[token-blocklist] refresh failed, keeping the previous list:');

    warn.mockClear();
    expect(await refreshTokenBlocklist(deps({ ok: true, status: 200 }, false).d)).toEqual({
      ok: false,
      error: { kind: 'proxy_unavailable' },
    });
    expect(warn).not.toHaveBeenCalled();
  });

  it('refreshes at start and every six hours until stopped', () => {
    const { d } = deps({ ok: true, status: 200, body: { tokens: [] } });
    const fetch = vi.spyOn(d, 'fetchBlocklist');
    let tick: (() => void) | null = null;
    let period = 0;
    const stop = startTokenBlocklistSync(d, (ms, fn) => {
      period = ms;
      tick = fn;
      return () => (tick = null);
    });
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(period).toBe(TOKEN_BLOCKLIST_REFRESH_MS);
    tick!();
    expect(fetch).toHaveBeenCalledTimes(2);
    stop();
    expect(tick).toBeNull();
  });

  it('refreshes again when the relay becomes usable after the start, until stopped', async () => {
    let relay = false;
    const { d } = deps({ ok: true, status: 200, body: { tokens: ['new'] } });
    d.isRelayAvailable = () => relay;
    const fetch = vi.spyOn(d, 'fetchBlocklist');
    let usable: (() => void) | null = null;
    d.onRelayUsable = (fn) => {
      usable = fn;
      return () => (usable = null);
    };
    const stop = startTokenBlocklistSync(d, () => () => {});
    expect(fetch).not.toHaveBeenCalled();
    relay = true;
    usable!();
    expect(fetch).toHaveBeenCalledTimes(1);
    stop();
    expect(usable).toBeNull();
  });
});
