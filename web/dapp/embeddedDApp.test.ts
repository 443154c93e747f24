import { describe, expect, it, vi } from 'vitest';
import { EmbeddedDApp, nextDappLabel, RECONCILE_INTERVAL_MS, type EmbeddedDAppDeps } from './embeddedDApp';

function deps(call: EmbeddedDAppDeps['call'] = async () => null) {
  const timers = new Map<number, () => void>();
  let next = 1;
  const win = new EventTarget();
  const calls: Array<[string, unknown]> = [];
  const d: Partial<EmbeddedDAppDeps> = {
    call: (async (name: string, args: unknown) => {
      calls.push([name, args]);
      return call(name as never, args as never);
    }) as EmbeddedDAppDeps['call'],
    now: () => 1_700_000_000_123,
    setInterval: (fn, ms) => {
      expect(ms).toBe(RECONCILE_INTERVAL_MS);
      timers.set(next, fn);
      return next++;
    },
    clearInterval: (h) => void timers.delete(h as number),
    win: win as unknown as Window,
  };
  const tick = () => [...timers.values()].forEach((f) => f());
  return { d, calls, timers, tick, win };
}

describe('EmbeddedDApp', () => {
  it('names every view with a new counter and the time, and never twice the same', () => {
    const a = nextDappLabel(() => 5);
    const b = nextDappLabel(() => 5);
    expect(a).toMatch(/^dapp-emb-\d{1,10}-5$/);
    expect(b).not.toBe(a);
  });

  it('opens with the provider script and the bypass host, then reconciles until closed', async () => {
    const h = deps();
    const v = new EmbeddedDApp(h.d);
    await v.open('https://app.example/', 'script', { x: 10.4, y: 20.6, width: 300.2, height: 0 }, null);
    expect(h.calls[0]).toEqual([
      'dapp_open_embedded',
      { label: v.label, url: 'https://app.example/', injectedScript: 'script', allowPhishingHost: null, x: 10, y: 21, width: 300, height: 1 },
    ]);
    expect(v.label).toMatch(/^dapp-emb-\d+-1700000000123$/);
    h.tick();
    h.tick();
    expect(h.calls.filter(([n]) => n === 'dapp_reconcile')).toEqual([
      ['dapp_reconcile', { label: v.label }],
      ['dapp_reconcile', { label: v.label }],
    ]);
    await v.close();
    expect(h.timers.size).toBe(0);
    expect(h.calls.at(-1)).toEqual(['dapp_close_embedded', { label: v.label }]);
  });

  it('stops reconciling when the page unloads, and logs a failed reconcile only', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const h = deps(async (name) => {
      if (name === 'dapp_reconcile') throw { kind: 'not_found', label: 'x' };
      return null;
    });
    const v = new EmbeddedDApp(h.d);
    await v.open('https://app.example/', '', { x: 0, y: 0, width: 1, height: 1 });
    h.tick();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[EmbeddedDApp] dapp_reconcile failed', '{"kind":"not_found","label":"x"}'));
    h.win.dispatchEvent(new Event('pagehide'));
    expect(h.timers.size).toBe(0);
  });

  it('starts no timer when the open is refused', async () => {
    const h = deps(async () => {
      throw { kind: 'phishing_blocked', host: 'x' };
    });
    const v = new EmbeddedDApp(h.d);
    await expect(v.open('https://x/', '', { x: 0, y: 0, width: 1, height: 1 })).rejects.toMatchObject({ kind: 'phishing_blocked' });
    expect(v.isOpen).toBe(false);
    expect(h.timers.size).toBe(0);
  });
});
