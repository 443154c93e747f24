import { describe, expect, it } from 'vitest';
import { base58, base64 } from '@scure/base';
import { buildDesktopProviderScript, WALLET_ICON } from './providerScript';

/*
 * The provider script runs in a small hand-made window: a bridge that records
 * what the script posts, a clock and timers the test moves, a history object
 * and a document. Everything the script sees comes from here.
 */

const TOKEN = 'a'.repeat(32);
const TOKEN2 = '0123456789abcdef'.repeat(2);

type Answer = (message: Record<string, unknown>) => Promise<unknown>;

function page(opts: { answer?: Answer; icons?: string[]; title?: string } = {}) {
  let clock = 0;
  let timers: Array<{ at: number; fn: () => void; id: number }> = [];
  let nextTimer = 1;
  const posted: Array<Record<string, unknown>> = [];
  const listeners: Record<string, Array<(e: unknown) => void>> = {};
  const historyCalls: string[] = [];
  const dispatched: Array<{ type: string; detail: unknown }> = [];
  class History {
    back() {
      historyCalls.push('back');
    }
    forward() {
      historyCalls.push('forward');
    }
  }
  const history = new History();
  const win: Record<string, unknown> = {
    __QARN_BRIDGE__: Object.freeze({
      invoke: (name: string, args: { message: string }) => {
        expect(name).toBe('dapp_bridge_post');
        const m = JSON.parse(args.message) as Record<string, unknown>;
        posted.push(m);
        return opts.answer ? opts.answer(m) : Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => {}),
    }),
    setTimeout: (fn: () => void, ms: number) => {
      const id = nextTimer++;
      timers.push({ at: clock + ms, fn, id });
      return id;
    },
    clearTimeout: (id: number) => {
      timers = timers.filter((t) => t.id !== id);
    },
    addEventListener: (name: string, fn: (e: unknown) => void) => {
      (listeners[name] ??= []).push(fn);
    },
    dispatchEvent: (e: { type: string; detail: unknown }) => {
      dispatched.push(e);
      listeners[e.type]?.forEach((f) => f(e));
      return true;
    },
    CustomEvent: class {
      constructor(
        readonly type: string,
        init: { detail?: unknown } = {},
      ) {
        this.detail = init.detail;
      }
      detail: unknown;
    },
    btoa: (t: string) => globalThis.btoa(t),
    atob: (t: string) => globalThis.atob(t),
    crypto: { getRandomValues: (b: Uint8Array<ArrayBuffer>) => globalThis.crypto.getRandomValues(b) },
    history,
  };
  win.top = win;
  const document = {
    title: opts.title ?? 'A dApp',
    querySelectorAll: () => (opts.icons ?? []).map((href) => ({ href })),
  };
  const run = new Function('window', 'document', 'History', 'Date', buildDesktopProviderScript());
  run(win, document, History, { now: () => clock });
  const flush = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  const advance = async (ms: number) => {
    const end = clock + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const next = timers[0];
      if (!next || next.at > end) break;
      timers.shift();
      clock = next.at;
      next.fn();
      await flush();
    }
    clock = end;
    await flush();
  };
  const w = win as {
    __qarnDocToken(t: unknown): void;
    __qarnOnHostMessage(t: unknown, json: unknown): void;
    __qarnBack(): void;
    __qarnForward(): void;
    ethereum: {
      request(a: { method: string; params?: unknown }): Promise<unknown>;
      on(name: string, fn: (v: unknown) => void): unknown;
      chainId: string;
    };
  };
  return {
    win: w,
    raw: win,
    posted,
    dispatched,
    historyCalls,
    advance,
    flush,
    fire: (name: string, e: unknown) => listeners[name]?.forEach((f) => f(e)),
    now: () => clock,
  };
}

const hellos = (posted: Array<Record<string, unknown>>) => posted.filter((m) => m.kind === 'hello').length;
const rpcs = (posted: Array<Record<string, unknown>>) => posted.filter((m) => m.kind === 'rpc');

describe('document token', () => {
  it.each([
    ['31 characters', 'a'.repeat(31)],
    ['33 characters', 'a'.repeat(33)],
    ['upper-case hex', 'A'.repeat(32)],
    ['a number', 1234],
    ['no argument', undefined],
  ])('ignores %s and keeps the request waiting', async (_what, bad) => {
    const p = page();
    void p.win.ethereum.request({ method: 'eth_chainId' });
    p.win.__qarnDocToken(bad);
    await p.flush();
    expect(rpcs(p.posted)).toEqual([]);
  });

  it('sends the waiting requests with the token once it arrives, ids counting from 1 and params defaulting to []', async () => {
    const p = page();
    void p.win.ethereum.request({ method: 'eth_chainId' });
    void p.win.ethereum.request({ method: 'eth_accounts', params: { a: 1 } });
    p.win.__qarnDocToken(TOKEN);
    await p.flush();
    expect(rpcs(p.posted)).toEqual([
      { kind: 'rpc', token: TOKEN, id: 1, method: 'eth_chainId', params: [] },
      { kind: 'rpc', token: TOKEN, id: 2, method: 'eth_accounts', params: { a: 1 } },
    ]);
  });

  it('cannot be replaced by the page', () => {
    const p = page();
    const before = p.win.__qarnDocToken;
    expect(() => {
      'use strict';
      (p.raw as Record<string, unknown>).__qarnDocToken = () => {};
    }).toThrow();
    expect(p.win.__qarnDocToken).toBe(before);
    expect(Object.getOwnPropertyDescriptor(p.raw, '__qarnOnHostMessage')?.configurable).toBe(false);
  });
});

describe('hello', () => {
  it('says hello at 0, 1, 3 and 7 s and stops at 10 s without a token', async () => {
    const p = page();
    const at: number[] = [];
    let seen = 0;
    for (let t = 0; t <= 20_000; t += 500) {
      if (hellos(p.posted) > seen) {
        seen = hellos(p.posted);
        at.push(p.now());
      }
      await p.advance(500);
    }
    expect(at).toEqual([0, 1000, 3000, 7000]);
    expect(p.posted.every((m) => JSON.stringify(m) === '{"kind":"hello"}')).toBe(true);
  });

  it('stops once the token arrives and starts again on a restore from the back-forward cache', async () => {
    const p = page();
    p.win.__qarnDocToken(TOKEN);
    await p.advance(20_000);
    expect(hellos(p.posted)).toBe(1);
    p.fire('pageshow', { persisted: false });
    expect(hellos(p.posted)).toBe(1);
    p.fire('pageshow', { persisted: true });
    expect(hellos(p.posted)).toBe(2);
  });
});

describe('host messages', () => {
  async function connected() {
    const p = page();
    p.win.__qarnDocToken(TOKEN);
    await p.flush();
    return p;
  }

  it('does nothing for a wrong token, text that is not an object, or an id nobody waits for', async () => {
    const p = await connected();
    let settled = false;
    void p.win.ethereum.request({ method: 'eth_chainId' }).finally(() => (settled = true));
    for (const [t, json] of [
      [TOKEN2, '{"id":1,"result":"0x1"}'],
      [TOKEN, 'not json'],
      [TOKEN, '[1]'],
      [TOKEN, '{"id":99,"result":"0x1"}'],
      [TOKEN, 7],
    ] as const) {
      p.win.__qarnOnHostMessage(t, json);
    }
    await p.flush();
    expect(settled).toBe(false);
    p.win.__qarnOnHostMessage(TOKEN, '{"id":1,"result":"0x89"}');
    await p.flush();
    expect(settled).toBe(true);
  });

  it.each([
    ['an error with code and message', { code: 4001, message: 'User rejected the request.', data: { x: 1 } }, 4001, 'User rejected the request.'],
    ['an error of another shape', 'nope', -32603, 'Internal error.'],
    ['an error whose code is not an integer', { code: 1.5, message: 'x' }, -32603, 'Internal error.'],
  ])('rejects a request answered with %s', async (_what, error, code, message) => {
    const p = await connected();
    const r = p.win.ethereum.request({ method: 'personal_sign', params: ['0x00', '0x0'] });
    p.win.__qarnOnHostMessage(TOKEN, JSON.stringify({ id: 1, error }));
    await expect(r).rejects.toMatchObject({ code, message });
  });

  it('takes chain and account updates and tells the page', async () => {
    const p = await connected();
    const seen: unknown[] = [];
    p.win.ethereum.on('chainChanged', (v) => seen.push(['chain', v]));
    p.win.ethereum.on('accountsChanged', (v) => seen.push(['accounts', v]));
    expect(p.win.ethereum.chainId).toBe('0x1');
    p.win.__qarnOnHostMessage(TOKEN, '{"update":"chain","data":"0x89"}');
    p.win.__qarnOnHostMessage(TOKEN, '{"update":"accounts","data":["0xabc"]}');
    p.win.__qarnOnHostMessage(TOKEN, '{"update":"accounts","data":["0xabc"]}');
    p.win.__qarnOnHostMessage(TOKEN, '{"event":"accountsChanged","data":[]}');
    expect(seen).toEqual([
      ['chain', '0x89'],
      ['accounts', ['0xabc']],
      ['accounts', []],
    ]);
    expect(p.win.ethereum.chainId).toBe('0x89');
  });
});

describe('chain of a new document', () => {
  async function connected() {
    const p = page();
    p.win.__qarnDocToken(TOKEN);
    await p.flush();
    return p;
  }

  it('takes the chain the host names before the page saw one without chainChanged, and then connects (EIP-1193)', async () => {
    const p = await connected();
    const seen: unknown[] = [];
    p.win.ethereum.on('chainChanged', (v) => seen.push(['chain', v]));
    p.win.ethereum.on('connect', (v) => seen.push(['connect', v]));
    p.win.__qarnOnHostMessage(TOKEN, '{"update":"chain","data":"0x89"}');
    expect(p.win.ethereum.chainId).toBe('0x89');
    p.win.__qarnOnHostMessage(TOKEN, '{"update":"chain","data":"0x89"}');
    p.win.__qarnOnHostMessage(TOKEN, '{"update":"chain","data":"0xa"}');
    expect(seen).toEqual([
      ['connect', { chainId: '0x89' }],
      ['chain', '0xa'],
    ]);
  });

  it('connects once an eth_chainId answer names the chain, and a differing answer after the page read chainId is chainChanged', async () => {
    const p = await connected();
    const seen: unknown[] = [];
    p.win.ethereum.on('chainChanged', (v) => seen.push(['chain', v]));
    p.win.ethereum.on('connect', (v) => seen.push(['connect', v]));
    expect(p.win.ethereum.chainId).toBe('0x1');
    const r = p.win.ethereum.request({ method: 'eth_chainId' });
    await p.flush();
    p.win.__qarnOnHostMessage(TOKEN, JSON.stringify({ id: rpcs(p.posted).at(-1)?.id, result: '0x89' }));
    await expect(r).resolves.toBe('0x89');
    expect(seen).toEqual([
      ['chain', '0x89'],
      ['connect', { chainId: '0x89' }],
    ]);
  });
});

describe('refusals', () => {
  it('resends once after stale_document with the new token, and a second refusal reaches the page as 4900', async () => {
    let refuse = 2;
    const p = page({ answer: (m) => (m.kind === 'rpc' && refuse-- > 0 ? Promise.reject({ kind: 'stale_document' }) : Promise.resolve(null)) });
    p.win.__qarnDocToken(TOKEN);
    const r = p.win.ethereum.request({ method: 'eth_chainId' });
    const caught = r.catch((e: unknown) => e);
    await p.flush();
    expect(rpcs(p.posted)).toHaveLength(1);
    // The old token is forgotten: handing it again counts as a new token.
    p.win.__qarnDocToken(TOKEN2);
    await p.flush();
    expect(rpcs(p.posted).map((m) => m.token)).toEqual([TOKEN, TOKEN2]);
    await expect(caught).resolves.toMatchObject({ code: 4900, message: 'Qarn has not connected this page.' });
    expect(rpcs(p.posted)).toHaveLength(2);
  });

  it.each([
    ['rate_limited', -32005, 'Qarn is receiving too many requests from this page.'],
    ['invalid_message', -32603, 'Internal error.'],
  ])('answers %s as %i', async (kind, code, message) => {
    const p = page({ answer: () => Promise.reject({ kind }) });
    p.win.__qarnDocToken(TOKEN);
    await expect(p.win.ethereum.request({ method: 'eth_chainId' })).rejects.toMatchObject({ code, message });
  });

  it('gives up on a request after 10 s without a token', async () => {
    const p = page();
    const caught = p.win.ethereum.request({ method: 'eth_chainId' }).catch((e: unknown) => e);
    await p.advance(9_999);
    expect(rpcs(p.posted)).toEqual([]);
    await p.advance(1);
    await expect(caught).resolves.toMatchObject({ code: 4900 });
  });
});

describe('page meta', () => {
  it.each([
    ['a data icon of 32,768 characters is kept', `data:image/png;base64,${'A'.repeat(32_768 - 22)}`, true],
    ['a data icon of 32,769 characters becomes ""', `data:image/png;base64,${'A'.repeat(32_769 - 22)}`, false],
    ['an address icon of 2,049 characters becomes ""', `https://dapp.example/${'a'.repeat(2_049 - 21)}`, false],
  ])('%s', async (_what, icon, kept) => {
    const p = page({ icons: ['https://dapp.example/first.png', icon], title: 'x'.repeat(300) });
    p.win.__qarnDocToken(TOKEN);
    p.fire('load', {});
    await p.flush();
    const meta = p.posted.find((m) => m.kind === 'meta');
    expect(meta?.icon).toBe(kept ? icon : '');
    expect(meta?.title).toBe('x'.repeat(256));
  });

  it('cuts the title to 256 code points without splitting a surrogate pair', async () => {
    const p = page({ title: `${'a'.repeat(255)}😀b` });
    p.win.__qarnDocToken(TOKEN);
    p.fire('load', {});
    await p.flush();
    expect(p.posted.find((m) => m.kind === 'meta')?.title).toBe(`${'a'.repeat(255)}😀`);
  });
});

describe('history', () => {
  it('goes back and forward with the history object of the start even when the page replaces its functions', () => {
    const p = page();
    const h = (p.raw as { history: { back: () => void } }).history;
    h.back = () => p.historyCalls.push('page');
    p.win.__qarnBack();
    p.win.__qarnForward();
    expect(p.historyCalls).toEqual(['back', 'forward']);
  });
});

describe('discovery', () => {
  const announced = (p: ReturnType<typeof page>) =>
    p.dispatched.filter((e) => e.type === 'eip6963:announceProvider').map((e) => e.detail as { info: Record<string, string>; provider: unknown });

  it('announces the wallet at injection and on every request, with frozen info and the provider of window.ethereum', () => {
    const p = page();
    const [first] = announced(p);
    expect(first?.info).toEqual({
      uuid: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
      name: 'Qarn Wallet',
      icon: WALLET_ICON,
      rdns: 'com.qarn.wallet',
    });
    expect(first?.provider).toBe(p.win.ethereum);
    expect(Object.isFrozen(first) && Object.isFrozen(first?.info)).toBe(true);
    p.fire('eip6963:requestProvider', {});
    p.fire('eip6963:requestProvider', {});
    const all = announced(p);
    expect(all).toHaveLength(3);
    expect(new Set(all.map((a) => a.info.uuid)).size).toBe(1);
    expect(announced(page())[0]?.info.uuid).not.toBe(first?.info.uuid);
  });

  it('announces an icon that is an image data URI', () => {
    expect(WALLET_ICON).toMatch(/^data:image\/svg\+xml;base64,/);
    expect(atob(WALLET_ICON.split(',')[1] ?? '')).toContain('<svg');
  });
});

describe('Solana wallet (wallet-standard)', () => {
  const KEY = Uint8Array.from({ length: 32 }, (_, i) => (i === 0 ? 0 : i * 7));
  const SOL = base58.encode(KEY);
  type Wallet = {
    name: string;
    chains: string[];
    accounts: Array<{ address: string; publicKey: Uint8Array; chains: string[]; features: string[] }>;
    features: Record<string, Record<string, (...a: unknown[]) => unknown>>;
  };
  const registered = (p: ReturnType<typeof page>): Wallet[] => {
    const got: Wallet[] = [];
    for (const e of p.dispatched.filter((d) => d.type === 'wallet-standard:register-wallet')) {
      (e.detail as (api: { register(w: Wallet): void }) => void)({ register: (w) => void got.push(w) });
    }
    return got;
  };
  const answerLast = async (p: ReturnType<typeof page>, result: unknown) => {
    await p.flush();
    const last = rpcs(p.posted).at(-1) as { id: number };
    p.win.__qarnOnHostMessage(TOKEN, JSON.stringify({ id: last.id, result }));
    await p.flush();
    return rpcs(p.posted).at(-1) as { method: string; params: Record<string, unknown> };
  };

  it('registers with an app that was there first and with one that says it is ready later', () => {
    const p = page();
    const [wallet] = registered(p);
    expect(wallet?.name).toBe('Qarn Wallet');
    expect(wallet?.chains).toEqual(['solana:mainnet']);
    expect(Object.keys(wallet?.features ?? {}).sort()).toEqual([
      'solana:signAndSendTransaction',
      'solana:signMessage',
      'solana:signTransaction',
      'standard:connect',
      'standard:disconnect',
      'standard:events',
    ]);
    const later: Wallet[] = [];
    p.fire('wallet-standard:app-ready', { detail: { register: (w: Wallet) => void later.push(w) } });
    expect(later).toEqual([wallet]);
  });

  it('connects through the wallet, lists the account with its key bytes, tells change listeners and follows the host', async () => {
    const p = page();
    p.win.__qarnDocToken(TOKEN);
    const [wallet] = registered(p);
    const changes: unknown[] = [];
    const off = wallet!.features['standard:events']!.on!('change', (e: unknown) => changes.push(e)) as () => void;
    const connecting = wallet!.features['standard:connect']!.connect!() as Promise<{ accounts: Wallet['accounts'] }>;
    expect(await answerLast(p, { accounts: [SOL] })).toMatchObject({ method: 'solana_connect', params: { silent: false } });
    const { accounts } = await connecting;
    expect(accounts.map((a) => [a.address, Array.from(a.publicKey), a.chains])).toEqual([[SOL, Array.from(KEY), ['solana:mainnet']]]);
    expect(wallet!.accounts).toEqual(accounts);
    p.win.__qarnOnHostMessage(TOKEN, JSON.stringify({ update: 'solanaAccounts', data: [] }));
    expect(wallet!.accounts).toEqual([]);
    expect(changes).toHaveLength(2);
    off();
    await (wallet!.features['standard:disconnect']!.disconnect!() as Promise<void>);
    expect(changes).toHaveLength(2);
  });

  it('sends a message as base64 and hands back the signature as bytes; a message that is no Uint8Array is refused', async () => {
    const p = page();
    p.win.__qarnDocToken(TOKEN);
    const [wallet] = registered(p);
    const message = new TextEncoder().encode('Sign in');
    const account = { address: SOL, publicKey: KEY, chains: ['solana:mainnet'], features: [] };
    const signing = wallet!.features['solana:signMessage']!.signMessage!({ account, message }) as Promise<
      Array<{ signedMessage: Uint8Array; signature: Uint8Array }>
    >;
    const sent = await answerLast(p, { signature: base64.encode(new Uint8Array(64).fill(5)) });
    expect(sent).toEqual(expect.objectContaining({ method: 'solana_signMessage', params: { account: SOL, message: base64.encode(message) } }));
    const [out] = await signing;
    expect(out?.signedMessage).toBe(message);
    expect(Array.from(out?.signature ?? [])).toEqual(new Array(64).fill(5));
    await expect(wallet!.features['solana:signMessage']!.signMessage!({ account, message: 'text' })).rejects.toMatchObject({ code: -32602 });
  });
});

describe('buildDesktopProviderScript', () => {
  it('writes the start chain in as JSON and falls back to 0x1 for anything else', () => {
    expect(buildDesktopProviderScript({ chainId: '0x89' })).toContain(`({"chainId":"0x89","icon":"${WALLET_ICON}","solanaChain":"solana:mainnet"})`);
    expect(buildDesktopProviderScript({ solanaChain: 'solana:devnet' })).toContain('"solanaChain":"solana:devnet"})');
    expect(buildDesktopProviderScript({ chainId: "0x1');alert(1)//" })).toContain('({"chainId":"0x1",');
  });
});
