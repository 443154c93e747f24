import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useWalletStore } from '../core/stores/walletStore';
import type { Registration } from './notificationService';
import { registerActiveWalletAddresses, setRegistrationDeps, watchActiveWalletForRegistration } from './registration';
import { useNotificationStore } from '../core/stores/notificationStore';
import { cachedOwnershipProofs, ownershipProverOf, proveMissingOwnership } from './ownership';

let sent: Registration[];
let answer: boolean;
let active: string | null;

beforeEach(() => {
  sent = [];
  answer = true;
  active = 'wallet-1';
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  setRegistrationDeps({
    relayAvailable: () => true,
    activeWalletId: () => active,
    resolveAddresses: async () => ({ ethereum: `0x${active}`, bitcoin: `bc1${active}` }),
    register: async (r) => (sent.push(r), answer),
  });
});

describe('address registration', () => {
  it('registers each wallet once per session; force registers again; a failure is tried again', async () => {
    const [a, b] = await Promise.all([registerActiveWalletAddresses(), registerActiveWalletAddresses()]);
    expect([a, b]).toEqual([true, true]);
    expect(sent).toEqual([{ pushToken: 'no-push', addresses: { ethereum: '0xwallet-1', bitcoin: 'bc1wallet-1' }, walletId: 'wallet-1' }]);
    await registerActiveWalletAddresses({ force: true });
    expect(sent).toHaveLength(2);

    active = 'wallet-2';
    answer = false;
    expect(await registerActiveWalletAddresses()).toBe(false);
    answer = true;
    expect(await registerActiveWalletAddresses()).toBe(true);
    expect(await registerActiveWalletAddresses()).toBe(true);
    expect(sent.map((r) => r.walletId)).toEqual(['wallet-1', 'wallet-1', 'wallet-2', 'wallet-2']);
  });

  it('without a relay or an active wallet nothing is sent', async () => {
    setRegistrationDeps({ relayAvailable: () => false, register: async (r) => (sent.push(r), true) });
    expect(await registerActiveWalletAddresses()).toBe(false);
    active = null;
    setRegistrationDeps({ relayAvailable: () => true, activeWalletId: () => active, register: async (r) => (sent.push(r), true) });
    expect(await registerActiveWalletAddresses()).toBe(false);
    expect(sent).toEqual([]);
  });

  it('the watcher registers the wallet that becomes active', async () => {
    useWalletStore.setState({ activeWalletId: 'wallet-1' });
    const stop = watchActiveWalletForRegistration();
    active = 'wallet-3';
    useWalletStore.setState({ activeWalletId: 'wallet-3' });
    stop();
    useWalletStore.setState({ activeWalletId: 'wallet-4' });
    await vi.waitFor(() => expect(sent.map((r) => r.walletId)).toEqual(['wallet-3']));
  });
});

describe('ownership proofs', () => {
  it('proves only what is missing for the push token, at most 40 a call, and caches the proofs', async () => {
    useNotificationStore.setState({ ownershipProofs: {} });
    const addresses = Object.fromEntries(Array.from({ length: 45 }, (_, i) => [`net${i}`, `addr${i}`]));
    const asked: number[] = [];
    const signer = {
      proveOwnership: async (_token: string, entries: Array<{ networkId: string; address: string }>) => {
        asked.push(entries.length);
        return entries.map((e) => ({ networkId: e.networkId, publicKey: 'pk', signature: `sig-${e.address}` }));
      },
    };
    const prover = ownershipProverOf(signer)!;
    expect(ownershipProverOf({})).toBeNull();
    const first = cachedOwnershipProofs('desktop-1', addresses);
    expect(await proveMissingOwnership({ prover, pushToken: 'desktop-1', missing: first.missing })).toBe(true);
    const second = cachedOwnershipProofs('desktop-1', addresses);
    expect([second.cached.length, second.missing.length]).toEqual([40, 5]);
    expect(second.cached[0]).toEqual({ networkId: 'net0', address: 'addr0', publicKey: 'pk', signature: 'sig-addr0' });
    // Another push token has none of them.
    expect(cachedOwnershipProofs('desktop-2', addresses).missing).toHaveLength(45);
    expect(asked).toEqual([40]);
  });
});

it('discovered tokens and seen times follow the active wallet', () => {
  const s = useNotificationStore.getState();
  s.setActiveWallet('wallet-1');
  s.updateLastSeenTx('ethereum', 100);
  s.addDiscoveredToken({
    networkId: 'ethereum',
    contractAddress: '0xAB',
    symbol: 'X',
    name: 'X',
    decimals: 18,
    networkMode: 'mainnet',
    amount: '1',
    txHash: '',
    discoveredAt: 1,
    suspicious: false,
  });
  s.setActiveWallet('wallet-2');
  expect(useNotificationStore.getState()).toMatchObject({ lastSeenTxTimestamps: {}, discoveredTokens: [] });
  useNotificationStore.getState().setActiveWallet('wallet-1');
  expect(useNotificationStore.getState().lastSeenTxTimestamps).toEqual({ ethereum: 100 });
  expect(useNotificationStore.getState().discoveredTokens).toHaveLength(1);
  // A removed wallet leaves nothing of itself behind.
  useNotificationStore.getState().forgetWallet('wallet-1');
  expect(JSON.stringify(useNotificationStore.getState())).not.toContain('wallet-1');
});
