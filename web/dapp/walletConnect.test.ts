import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { getContainer, initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { useWalletStore } from '../core/stores/walletStore';
import { MAX_WAITING_WC_PROPOSALS, MAX_WAITING_WC_REQUESTS, useDAppStore } from './dappStore';
import {
  encryptedWcStorage,
  initWC,
  isWCReady,
  onWcRefusal,
  pair,
  pairErrorText,
  resetWalletConnectForTests,
  wcService,
  whenWCReady,
  type WcClient,
} from './walletConnect';

/*
 * The WalletConnect service against a fake wallet client: the real client
 * needs WalletConnect's relay, which no machine here reaches.
 */

function fakeClient() {
  const handlers = new Map<string, (a: unknown) => void>();
  const calls: Array<[string, unknown]> = [];
  const c: WcClient = {
    pair: async (p) => void calls.push(['pair', p]),
    approveSession: async (p) => {
      calls.push(['approveSession', p]);
      return { topic: 'topic-1', peer: { metadata: { name: 'Uniswap', url: 'https://app.uniswap.org' } } };
    },
    rejectSession: async (p) => void calls.push(['rejectSession', p]),
    respondSessionRequest: async (p) => void calls.push(['respondSessionRequest', p]),
    disconnectSession: async (p) => void calls.push(['disconnectSession', p]),
    getActiveSessions: () => ({ 'topic-kept': { topic: 'topic-kept' } }),
    on: (event, fn) => void handlers.set(event, fn as (a: unknown) => void),
  };
  return { c, calls, fire: (event: string, args: unknown) => handlers.get(event)?.(args) };
}

let host: FakeHost;
beforeEach(async () => {
  resetWalletConnectForTests();
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  useDAppStore.setState({ sessions: [], pendingProposal: null, proposals: [], pendingRequest: null, requests: [] });
  useWalletStore.setState({ activeWalletId: 'wallet-1' });
});

describe('start-up', () => {
  it('says a wallet without a project id has no WalletConnect, and a start that failed that it could not start', async () => {
    await initWC('');
    const r = await pair('wc:abc@2?relay-protocol=irn&symKey=00');
    expect(!r.ok && pairErrorText(r.error)).toBe('This wallet does not connect to dApps through WalletConnect.');
    resetWalletConnectForTests();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await initWC('project', async () => {
      throw new Error('no relay');
    });
    const failed = await pair('wc:abc@2?relay-protocol=irn&symKey=00');
    expect(!failed.ok && pairErrorText(failed.error)).toBe('WalletConnect could not start on this profile');
  });

  it('answers not_initialised before the start and invalid_uri for a URI without "@" whatever the state', async () => {
    expect(await pair('wc:abc@2?relay-protocol=irn&symKey=00')).toEqual({ ok: false, error: { kind: 'not_initialised' } });
    expect(await pair('wc:abc')).toEqual({ ok: false, error: { kind: 'invalid_uri' } });
    expect(await pair('https://x@y')).toEqual({ ok: false, error: { kind: 'invalid_uri' } });
    const f = fakeClient();
    await initWC('project', async () => f.c);
    expect(await pair('wc:abc')).toEqual({ ok: false, error: { kind: 'invalid_uri' } });
    expect(f.calls).toEqual([]);
  });

  it('starts one client however often it is asked, and drops stored sessions the client no longer holds', async () => {
    useDAppStore.setState({
      sessions: [
        { topic: 'topic-kept', walletId: 'wallet-1', peerName: 'a', peerUrl: 'https://a' },
        { topic: 'topic-gone', walletId: 'wallet-1', peerName: 'b', peerUrl: 'https://b' },
      ],
    });
    const f = fakeClient();
    const create = vi.fn(async () => f.c);
    const first = initWC('project', create);
    const second = initWC('project', create);
    expect(second).toBe(first);
    await whenWCReady();
    await first;
    await initWC('project', create);
    expect(create).toHaveBeenCalledTimes(1);
    expect(isWCReady()).toBe(true);
    expect(useDAppStore.getState().sessions.map((s) => s.topic)).toEqual(['topic-kept']);
    expect(await pair('wc:abc@2?relay-protocol=irn')).toEqual({ ok: true, value: undefined });
  });

  it('stays off without a project id and when the client cannot start', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await initWC('', async () => fakeClient().c);
    expect(isWCReady()).toBe(false);
    expect(warn).toHaveBeenCalledWith('[wc] missing projectId — WalletConnect disabled');
    resetWalletConnectForTests();
    await initWC('project', async () => {
      throw new Error('relay unreachable');
    });
    expect(isWCReady()).toBe(false);
    await expect(whenWCReady()).resolves.toBeUndefined();
  });
});

describe('sessions and requests', () => {
  it('holds a proposal with its verified origin and records the approved session for the active wallet', async () => {
    const f = fakeClient();
    await initWC('project', async () => f.c);
    f.fire('session_proposal', {
      id: 7,
      params: {
        proposer: { metadata: { name: 'Uniswap', url: 'https://evil.example' } },
        requiredNamespaces: { eip155: { chains: ['eip155:1'], methods: ['personal_sign'], events: ['chainChanged'] } },
        optionalNamespaces: { eip155: { chains: ['eip155:1'], methods: ['eth_sendTransaction', 'eth_sign'] } },
      },
      verifyContext: { verified: { origin: 'https://app.uniswap.org', validation: 'VALID' } },
    });
    await vi.waitFor(() => expect(useDAppStore.getState().pendingProposal).not.toBeNull());
    expect(useDAppStore.getState().pendingProposal).toEqual({
      id: 7,
      peerName: 'Uniswap',
      origin: 'https://app.uniswap.org',
      validation: 'VALID',
      isScam: false,
      chains: ['eip155:1'],
      methods: ['personal_sign', 'eth_sendTransaction', 'eth_sign'],
      events: ['chainChanged'],
    });
    expect((await wcService.approveSession(7, { eip155: { methods: ['personal_sign'] } })).ok).toBe(true);
    expect(useDAppStore.getState().sessions).toEqual([
      { topic: 'topic-1', walletId: 'wallet-1', peerName: 'Uniswap', peerUrl: 'https://app.uniswap.org', methods: ['personal_sign'] },
    ]);
  });

  it('refuses a proposal whose claimed or verified origin the phishing list blocks, without asking the person', async () => {
    const checked: string[] = [];
    host.handlers.set('phishing_check', (a) => {
      checked.push(String(a.url));
      return String(a.url) === 'https://app.un1swap.org'
        ? { verdict: 'blocked', host: 'app.un1swap.org', kind: 'fuzzy', matched: 'app.uniswap.org', source: 'bundled', listVersion: 1 }
        : { verdict: 'allowed', listVersion: 1 };
    });
    const f = fakeClient();
    const refused: string[] = [];
    onWcRefusal((m) => refused.push(m));
    await initWC('project', async () => f.c);
    f.fire('session_proposal', { id: 8, params: { proposer: { metadata: { name: 'Uniswap', url: 'https://app.un1swap.org/swap' } } } });
    await vi.waitFor(() => expect(refused).toHaveLength(1));
    expect(refused[0]).toBe('https://app.un1swap.org is on the phishing list (it looks like app.uniswap.org). Qarn refused to connect it.');
    expect(f.calls).toEqual([['rejectSession', { id: 8, reason: { code: 5000, message: 'Origin refused.' } }]]);
    expect(useDAppStore.getState().pendingProposal).toBeNull();
    expect(checked).toEqual(['https://app.un1swap.org']);
    onWcRefusal(null);
  });

  it("refuses a request of another wallet's session and holds one of the active wallet's", async () => {
    const f = fakeClient();
    await initWC('project', async () => f.c);
    useDAppStore.setState({
      sessions: [
        { topic: 'mine', walletId: 'wallet-1', peerName: 'a', peerUrl: 'https://a' },
        { topic: 'theirs', walletId: 'wallet-2', peerName: 'b', peerUrl: 'https://b' },
      ],
    });
    f.fire('session_request', { id: 1, topic: 'theirs', params: { request: { method: 'personal_sign', params: [] }, chainId: 'eip155:1' } });
    expect(useDAppStore.getState().pendingRequest).toBeNull();
    expect(f.calls).toEqual([
      ['respondSessionRequest', { topic: 'theirs', response: { id: 1, jsonrpc: '2.0', error: { code: 3001, message: 'Unauthorized method.' } } }],
    ]);
    f.fire('session_request', { id: 2, topic: 'mine', params: { request: { method: 'personal_sign', params: ['0x00'] }, chainId: 'eip155:1' } });
    expect(useDAppStore.getState().pendingRequest).toMatchObject({ topic: 'mine', id: 2, method: 'personal_sign', origin: 'https://a' });
    f.fire('session_delete', { topic: 'mine' });
    expect(useDAppStore.getState().sessions.map((s) => s.topic)).toEqual(['theirs']);
    expect(useDAppStore.getState().pendingRequest).toBeNull();
  });

  it('queues requests one behind the other, refuses methods the session was not granted, and refuses a flood', async () => {
    const f = fakeClient();
    await initWC('project', async () => f.c);
    useDAppStore.setState({
      sessions: [{ topic: 'mine', walletId: 'wallet-1', peerName: 'a', peerUrl: 'https://a', methods: ['personal_sign'] }],
      requests: [],
      pendingRequest: null,
    });
    const fire = (id: number, method = 'personal_sign') =>
      f.fire('session_request', { id, topic: 'mine', params: { request: { method, params: [] }, chainId: 'eip155:1' } });
    fire(1);
    fire(2);
    expect(useDAppStore.getState().pendingRequest).toMatchObject({ id: 1, validation: 'UNKNOWN' });
    fire(3, 'eth_sendTransaction');
    expect(f.calls).toEqual([
      ['respondSessionRequest', { topic: 'mine', response: { id: 3, jsonrpc: '2.0', error: { code: 3001, message: 'Unauthorized method.' } } }],
    ]);
    useDAppStore.getState().removeRequest('mine', 1);
    expect(useDAppStore.getState().pendingRequest).toMatchObject({ id: 2 });
    for (let id = 10; id < 10 + MAX_WAITING_WC_REQUESTS; id++) fire(id);
    expect(useDAppStore.getState().requests).toHaveLength(MAX_WAITING_WC_REQUESTS);
    expect(f.calls.at(-1)).toEqual([
      'respondSessionRequest',
      { topic: 'mine', response: { id: 10 + MAX_WAITING_WC_REQUESTS - 1, jsonrpc: '2.0', error: { code: 5000, message: 'Too many requests waiting.' } } },
    ]);
  });
});

describe('proposals', () => {
  it('waits a new proposal behind the one on screen instead of replacing it, and refuses a flood', async () => {
    const f = fakeClient();
    await initWC('project', async () => f.c);
    const propose = (id: number) => f.fire('session_proposal', { id, params: { proposer: { metadata: { name: `dApp ${id}`, url: '' } } } });
    propose(1);
    propose(2);
    await vi.waitFor(() => expect(useDAppStore.getState().proposals).toHaveLength(2));
    expect(useDAppStore.getState().pendingProposal?.id).toBe(1);
    await wcService.rejectSession(1);
    useDAppStore.getState().setPendingProposal(null);
    expect(useDAppStore.getState().pendingProposal?.id).toBe(2);
    for (let id = 10; id < 10 + MAX_WAITING_WC_PROPOSALS; id++) propose(id);
    await vi.waitFor(() =>
      expect(f.calls.at(-1)).toEqual([
        'rejectSession',
        { id: 10 + MAX_WAITING_WC_PROPOSALS - 1, reason: { code: 5000, message: 'Too many requests waiting.' } },
      ]),
    );
    expect(useDAppStore.getState().proposals).toHaveLength(MAX_WAITING_WC_PROPOSALS);
    expect(useDAppStore.getState().pendingProposal?.id).toBe(2);
  });
});

describe('answers', () => {
  it("refuses a request as the person's no, or with the node's revert as it answered it", async () => {
    const f = fakeClient();
    await initWC('project', async () => f.c);
    await wcService.rejectRequest('t', 1, 'User rejected');
    const revert = { code: 3, message: 'execution reverted: nope', data: '0x08c379a0' };
    await wcService.rejectRequest('t', 2, 'Transaction would fail', revert);
    expect(f.calls).toEqual([
      ['respondSessionRequest', { topic: 't', response: { id: 1, jsonrpc: '2.0', error: { code: 5000, message: 'User rejected' } } }],
      ['respondSessionRequest', { topic: 't', response: { id: 2, jsonrpc: '2.0', error: revert } }],
    ]);
  });
});

describe('storage', () => {
  it("keeps WalletConnect's records in the encrypted database under wc: keys", async () => {
    const s = encryptedWcStorage();
    await s.setItem('wc@2:core:0.3//keychain', { topic: 'secret-key-hex' });
    await getContainer().storage.set('settings:settings-store', '{}');
    expect(host.db.get('wc:wc@2:core:0.3//keychain')).toBe('{"topic":"secret-key-hex"}');
    expect(await s.getKeys()).toEqual(['wc@2:core:0.3//keychain']);
    expect(await s.getEntries()).toEqual([['wc@2:core:0.3//keychain', { topic: 'secret-key-hex' }]]);
    await s.removeItem('wc@2:core:0.3//keychain');
    expect(await s.getItem('wc@2:core:0.3//keychain')).toBeUndefined();
  });
});
