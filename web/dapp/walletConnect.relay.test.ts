// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { useWalletStore } from '../core/stores/walletStore';
import { useDAppStore } from './dappStore';
import { startFakeWcRelay, type FakeWcRelay } from './testing/fakeWcRelay.mjs';
import { initWC, isWCReady, pair, resetWalletConnectForTests, walletKitFactory, wcService } from './walletConnect';
import { planWcRequest, proposalNamespaces } from './wcRequests';

/*
 * The WalletConnect service with the real wallet library, paired with a real
 * dApp client, both talking through a loopback relay.
 */

const ADDRESS = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
let relay: FakeWcRelay;
let host: FakeHost;

beforeAll(async () => {
  process.env.DISABLE_GLOBAL_CORE = 'true';
  relay = await startFakeWcRelay();
  resetWalletConnectForTests();
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  useWalletStore.setState({ activeWalletId: 'wallet-1' });
});

afterAll(async () => {
  await relay?.close();
});

const until = async <T>(what: string, fn: () => T | null | undefined, ms = 15_000): Promise<T> => {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; relay saw ${relay.methods.join(', ')}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

describe('WalletConnect through a loopback relay', () => {
  it('pairs with a dApp, approves its session and answers its request, keeping the keys in the encrypted database', async () => {
    await initWC('0123456789abcdef0123456789abcdef', walletKitFactory(relay.url));
    expect(isWCReady()).toBe(true);

    const { SignClient } = await import('@walletconnect/sign-client');
    const dapp = await SignClient.init({
      projectId: '0123456789abcdef0123456789abcdef',
      relayUrl: relay.url,
      logger: 'silent',
      customStoragePrefix: 'dapp-side',
      metadata: { name: 'Test dApp', description: 'test', url: 'https://dapp.example', icons: [] },
    });
    const { uri, approval } = await dapp.connect({
      requiredNamespaces: { eip155: { chains: ['eip155:1'], methods: ['personal_sign'], events: ['accountsChanged'] } },
    });
    expect(uri).toMatch(/^wc:/);

    expect(await pair(uri as string)).toEqual({ ok: true, value: undefined });
    const proposal = await until('the proposal', () => useDAppStore.getState().pendingProposal);
    expect(proposal).toMatchObject({ peerName: 'Test dApp', chains: ['eip155:1'] });
    expect((await wcService.approveSession(proposal.id, proposalNamespaces(proposal, ADDRESS, false))).ok).toBe(true);
    const session = await approval();
    expect(session.namespaces.eip155?.accounts).toEqual([`eip155:1:${ADDRESS}`]);
    // The session is granted the one method the dApp asked for.
    expect(session.namespaces.eip155?.methods).toEqual(['personal_sign']);
    expect(useDAppStore.getState().sessions).toEqual([
      { topic: session.topic, walletId: 'wallet-1', peerName: 'Test dApp', peerUrl: 'https://dapp.example', methods: ['personal_sign'] },
    ]);

    // Two requests in a row: the first is shown, and each is answered in its turn.
    const first = dapp.request({ topic: session.topic, chainId: 'eip155:1', request: { method: 'personal_sign', params: ['0x68690a', ADDRESS] } });
    const second = dapp.request({ topic: session.topic, chainId: 'eip155:1', request: { method: 'personal_sign', params: ['0x6869320a', ADDRESS] } });
    const request = await until('the first request', () => useDAppStore.getState().pendingRequest);
    expect(request).toMatchObject({ topic: session.topic, method: 'personal_sign', params: ['0x68690a', ADDRESS], chainId: 'eip155:1', validation: 'UNKNOWN' });
    // Nothing verified the dApp's origin through this relay: the native summary says so.
    const plan = planWcRequest(request, ADDRESS, false, 'Main');
    expect(plan.ok && plan.kind === 'sign' ? plan.summary.slice(0, 3) : null).toEqual([
      'Wallet: Main',
      'Unverified site: https://dapp.example',
      'Network: Ethereum',
    ]);
    expect((await wcService.respondRequest(request.topic, request.id, '0xsigned1')).ok).toBe(true);
    useDAppStore.getState().removeRequest(request.topic, request.id);
    await expect(first).resolves.toBe('0xsigned1');
    const next = await until('the second request', () => useDAppStore.getState().pendingRequest);
    expect(next.params).toEqual(['0x6869320a', ADDRESS]);
    expect((await wcService.respondRequest(next.topic, next.id, '0xsigned2')).ok).toBe(true);
    useDAppStore.getState().removeRequest(next.topic, next.id);
    await expect(second).resolves.toBe('0xsigned2');
    expect(useDAppStore.getState().pendingRequest).toBeNull();

    // WalletConnect's own records, its keys among them, are in the encrypted database.
    const keys = [...host.db.keys()].filter((k) => k.startsWith('wc:'));
    expect(keys.some((k) => k.endsWith('//keychain'))).toBe(true);
    await dapp.core.relayer.transportClose().catch(() => {});
  }, 40_000);
});
