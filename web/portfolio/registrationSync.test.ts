import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { createElement } from 'react';
import { loopbackFetch } from '../../tests/support/fake-relay/loopbackFetch.mjs';
import { startFakeRelay, type FakeRelay } from '../../tests/support/fake-relay/relay.mjs';
import { installationSigner } from '../relay/installationKey';
import { setRelayClientDeps } from '../relay/relayClient';
import { TEST_SEED, useRelay } from '../swap/swapTestTokens';
import { useSettingsStore } from '../core/stores/settingsStore';
import { useNotificationStore } from '../core/stores/notificationStore';
import type { OwnershipProver } from './ownership';
import { notificationService } from './notificationService';
import { runRegistrationSync, setRegistrationSyncDeps, usePushRegistrationSync } from './registration';
import { promisesDrained } from '../test/drain';

/*
 * The registration and discovery sync against the fake relay on loopback:
 * what is registered, what discovered tokens become, proving of what lacks a
 * proof, and the frame's effect (visibility, wallet change, one proving run).
 */

let relay: FakeRelay;
const ADDRESSES = Object.fromEntries(Array.from({ length: 42 }, (_, i) => [`net${i}`, `addr${i}`]));
let proveCalls: number[];
let info: string[];

function prover(gate?: Promise<void>): OwnershipProver {
  return {
    async prove(_token, entries) {
      proveCalls.push(entries.length);
      await gate;
      return entries.map((e) => ({ ...e, publicKey: 'pk', signature: `sig-${e.address}` }));
    },
  };
}

/** The registrations the relay received, parsed. */
const registrations = () =>
  relay
    .serviceRequests()
    .filter((r) => r.path === '/v1/notifications/register')
    .map((r) => JSON.parse(r.text) as { pushToken: string; proofs: unknown[]; enabledChains: Record<string, boolean>; knownTokens: unknown[] });

beforeAll(async () => {
  relay = await startFakeRelay({ bases: ['primary'] });
  const signer = installationSigner(TEST_SEED);
  if (signer.scheme === 'ed25519') relay.enrolled.set(signer.installation, Date.now());
});
afterAll(async () => {
  setRelayClientDeps(null);
  setRegistrationSyncDeps(null);
  await relay.close();
});
beforeEach(() => {
  useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
  relay.received.length = 0;
  relay.unroute('notifications GET /discoveries');
  relay.unroute('notifications POST /register');
  proveCalls = [];
  info = [];
  vi.spyOn(console, 'info').mockImplementation((...a: unknown[]) => void info.push(a.join(' ')));
  vi.spyOn(console, 'warn').mockImplementation((...a: unknown[]) => void info.push(a.join(' ')));
  useNotificationStore.setState({ pushToken: 'no-push', ownershipProofs: {}, discoveredTokens: [], enabledChains: { net1: false } });
  useSettingsStore.setState({ notificationsEnabled: true });
  let n = 0;
  setRegistrationSyncDeps({
    resolveAddresses: async () => ADDRESSES,
    knownTokens: async () => [{ networkId: 'net0', contractAddress: '0xc0', symbol: 'USDC', decimals: 6 }],
    prover: () => prover(),
    newPushToken: () => `desktop-${++n}`,
    now: () => 1_700_000_000_000,
  });
});

describe('registration and discovery sync', () => {
  it('replaces "no-push", registers, stores discoveries and registers again with the new proofs', async () => {
    relay.route('notifications GET /discoveries', ({ query }) => ({
      json: {
        discoveries: [
          {
            networkId: 'ethereum',
            contractAddress: '0xAA',
            symbol: 'FREE',
            decimals: 8,
            suspicious: true,
            suspiciousReason: 'airdrop bait',
            pushToken: query.get('pushToken'),
          },
          // No decimals, or more than an amount can be written in: skipped rather than given a made-up figure.
          { networkId: 'ethereum', contractAddress: '0xDD', symbol: 'NODEC' },
          { networkId: 'ethereum', contractAddress: '0xEE', symbol: 'MANY', decimals: 200 },
          { networkId: 'sepolia', contractAddress: '0xBB', symbol: 'T', name: 'Test', decimals: 6, networkMode: 'testnet', amount: '5', txHash: '0xdead' },
          { networkId: 'ethereum', contractAddress: '0xCC', symbol: 'S', suspicious: 'yes' },
          { networkId: 'ethereum' },
        ],
      },
    }));
    await runRegistrationSync('wallet-1');

    expect(useNotificationStore.getState().pushToken).toBe('desktop-1');
    const regs = registrations();
    expect(regs).toHaveLength(2);
    expect(regs[0]).toMatchObject({ pushToken: 'desktop-1', walletId: 'wallet-1', proofs: [], enabledChains: { net1: false } });
    expect(regs[0]!.knownTokens).toHaveLength(1);
    // The second registration carries the 40 proofs made (at most 40 a call).
    expect(proveCalls).toEqual([40]);
    expect(regs[1]!.proofs).toHaveLength(40);
    expect(info).toContain('[App] registering 42 addresses with worker');
    expect(info).toContain('[App] address registration OK');

    const found = useNotificationStore.getState().discoveredTokens;
    expect(found.map((t) => t.contractAddress).sort()).toEqual(['0xAA', '0xBB']);
    expect(found.find((t) => t.contractAddress === '0xAA')).toEqual({
      networkId: 'ethereum',
      contractAddress: '0xAA',
      symbol: 'FREE',
      name: 'FREE',
      decimals: 8,
      networkMode: 'mainnet',
      amount: '0',
      txHash: '',
      discoveredAt: 1_700_000_000_000,
      suspicious: true,
      suspiciousReason: 'airdrop bait',
    });
    expect(found.find((t) => t.contractAddress === '0xBB')).toMatchObject({ networkMode: 'testnet', amount: '5', txHash: '', suspicious: false, decimals: 6 });
    expect(info).toContain('[App] a discovered token was skipped: the discovery names no decimals');
    expect(info).toContain('[App] a discovered token was skipped: the discovery names 200 decimals');

    // The next run keeps the token, sends the cached proofs and proves the two left.
    relay.received.length = 0;
    await runRegistrationSync('wallet-1');
    expect(useNotificationStore.getState().pushToken).toBe('desktop-1');
    expect(registrations().map((r) => r.proofs.length)).toEqual([40, 42]);
    expect(proveCalls).toEqual([40, 2]);
  });

  it('notifications off: every chain false; a refused registration is logged and the sync goes on', async () => {
    useSettingsStore.setState({ notificationsEnabled: false });
    relay.route('notifications POST /register', () => ({ status: 500, json: { error: 'down' } }));
    await runRegistrationSync('wallet-1');
    const regs = registrations();
    expect(regs[0]!.enabledChains).toEqual(Object.fromEntries(Object.keys(ADDRESSES).map((k) => [k, false])));
    expect(info).toContain('[App] address registration failed');
  });

  it('a failing discovery fetch logs the failure; no relay or no address sends nothing', async () => {
    relay.route('notifications GET /discoveries', () => ({ status: 503, json: { error: 'busy' } }));
    await runRegistrationSync('wallet-1');
    expect(info.some((l) => l.startsWith('[App] registration / discovery sync failed:'))).toBe(true);
    expect(proveCalls).toEqual([]);

    relay.received.length = 0;
    setRegistrationSyncDeps({ relayAvailable: () => false });
    await runRegistrationSync('wallet-1');
    setRegistrationSyncDeps({ resolveAddresses: async () => ({}) });
    await runRegistrationSync('wallet-1');
    expect(relay.serviceRequests()).toEqual([]);
  });
});

function Frame({ walletId }: { walletId: string | null }) {
  usePushRegistrationSync(walletId);
  return null;
}

const WAIT = { timeout: 15_000 };

/** Calls of the sync's steps (addresses, tokens, relay, proving) still on their way. */
let onItsWay = 0;
function tracked<A extends unknown[], R>(step: (...a: A) => Promise<R>): (...a: A) => Promise<R> {
  return async (...a) => {
    onItsWay++;
    try {
      return await step(...a);
    } finally {
      onItsWay--;
    }
  };
}

/**
 * Waits until only `held` steps are on their way. A run goes from one step to
 * the next on promises alone, so once they have drained, a run with no step on
 * its way has ended.
 */
async function quiet(held = 0): Promise<void> {
  await vi.waitFor(async () => {
    await promisesDrained();
    expect(onItsWay).toBe(held);
  }, WAIT);
}

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('the frame effect', () => {
  it('runs again when the document becomes visible; two runs never prove at once; a wallet change cancels', async () => {
    let open!: () => void;
    const gate = new Promise<void>((r) => (open = r));
    onItsWay = 0;
    const held = prover(gate);
    setRegistrationSyncDeps({
      resolveAddresses: tracked(async () => ADDRESSES),
      knownTokens: tracked(async () => []),
      register: tracked((r) => notificationService.registerOnServer(r)),
      fetchDiscoveries: tracked((token) => notificationService.fetchPendingDiscoveries(token)),
      prover: () => ({ prove: tracked(held.prove) }),
      newPushToken: () => 'desktop-x',
    });
    const view = render(createElement(Frame, { walletId: 'wallet-1' }));
    await vi.waitFor(() => expect(proveCalls).toEqual([40]), WAIT);
    // Hidden then visible: a second run registers while the first still proves, and proves nothing itself.
    setVisibility('hidden');
    expect(registrations()).toHaveLength(1);
    setVisibility('visible');
    await vi.waitFor(() => expect(registrations()).toHaveLength(2), WAIT);
    await quiet(1); // the first run's proving, held
    expect(proveCalls).toEqual([40]);

    // The wallet changes while the first run proves: it does not register again for the old wallet.
    await act(async () => view.rerender(createElement(Frame, { walletId: 'wallet-2' })));
    open();
    await vi.waitFor(() => expect(registrations().filter((r) => (r as { walletId?: string }).walletId === 'wallet-2').length).toBeGreaterThan(0), WAIT);
    await quiet();
    const forOld = registrations().filter((r) => (r as { walletId?: string }).walletId === 'wallet-1');
    expect(forOld).toHaveLength(2);
    view.unmount();
    // What was already on its way lands; after that a visible page starts nothing.
    await quiet();
    relay.received.length = 0;
    setVisibility('visible');
    await quiet();
    expect(registrations()).toHaveLength(0);
  }, 60_000);
});
