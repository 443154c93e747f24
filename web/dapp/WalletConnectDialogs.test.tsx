import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { hexlify } from 'ethers';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readEvmTransaction, registryContext } from '../safety/readers';
import { useWalletStore } from '../core/stores/walletStore';
import { useDAppStore, type WcRequest } from './dappStore';

const ADDRESS = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const HASH = '0x' + 'ab'.repeat(32);

const h = vi.hoisted(() => ({
  signs: 0,
  sends: 0,
  respond: { ok: false } as { ok: boolean; error?: { kind: string } },
  responded: [] as unknown[],
  rejected: [] as string[],
  toasts: [] as string[],
  /** What the signer throws, when it fails instead of answering. */
  signThrows: null as Error | null,
}));

vi.mock('sonner', () => ({ toast: { error: (t: string) => void h.toasts.push(t), success: () => {} } }));
vi.mock('../signing/useTransactionApproval', () => ({
  useTransactionApproval: () => ({ approve: async () => 'approved', pinDialog: null }),
  approvalRefusalMessage: () => null,
}));
vi.mock('./walletConnect', () => ({
  wcOriginRefusal: async () => null,
  wcService: {
    respondRequest: async (_t: string, _id: number, result: unknown) => (
      h.responded.push(result),
      h.respond.ok ? { ok: true } : { ok: false, error: { kind: 'network' } }
    ),
    rejectRequest: async (_t: string, _id: number, message: string) => (h.rejected.push(message), { ok: true }),
  },
}));
vi.mock('./dappRuntime', () => ({
  walletEvmAddress: async () => ADDRESS,
  signUnderPermit: async () => {
    h.signs += 1;
    if (h.signThrows) throw h.signThrows;
    return { ok: true, signature: new Uint8Array(65).fill(1) };
  },
  prepareUnderPermit: async () => ({
    ok: true,
    prepared: {
      reading: readEvmTransaction(
        {
          network: 'ethereum',
          networkName: 'Ethereum',
          coin: { symbol: 'ETH', decimals: 18 },
          from: ADDRESS,
          to: '0x' + '33'.repeat(20),
          value: 10n ** 15n,
          data: '0x',
          feeWei: 10n ** 14n,
          gasLimit: 21_000n,
        },
        registryContext('ethereum'),
      ),
      send: async () => ((h.sends += 1), { ok: true, txHash: HASH }),
    },
  }),
}));

const { default: WalletConnectDialogs } = await import('./WalletConnectDialogs');

beforeEach(() => {
  Object.assign(h, { signs: 0, sends: 0, respond: { ok: false }, responded: [], rejected: [], toasts: [], signThrows: null });
  useWalletStore.setState({ activeWalletId: 'wallet-1' });
  useDAppStore.setState({ sessions: [{ topic: 't', walletId: 'wallet-1', peerName: 'App', peerUrl: 'https://app.example' }] });
});
afterEach(() => {
  cleanup();
  useDAppStore.setState({ pendingRequest: null, requests: [], sessions: [] });
});

const show = async (request: WcRequest) => {
  useDAppStore.setState({ pendingRequest: request, requests: [request] });
  render(<WalletConnectDialogs />);
  await act(async () => {});
  await act(async () => void fireEvent.click(screen.getByText('Approve')));
  await act(async () => {});
};

describe('a WalletConnect answer that does not reach the dApp', () => {
  it.each<[string, WcRequest, string]>([
    [
      'a transaction already sent',
      {
        topic: 't',
        id: 1,
        chainId: 'eip155:1',
        method: 'eth_sendTransaction',
        params: [{ from: ADDRESS, to: '0x' + '33'.repeat(20), value: '0x38d7ea4c68000' }],
      },
      `The transaction was sent (${HASH}), but the dApp could not be told. Check it in the dApp before you try again.`,
    ],
    [
      'a message already signed',
      { topic: 't', id: 2, chainId: 'eip155:1', method: 'personal_sign', params: [hexlify(new TextEncoder().encode('hi')), ADDRESS] },
      'Signed, but the dApp could not be told. Ask the dApp to request it again.',
    ],
  ])('%s: is said, and never done again nor refused to the dApp', async (_what, request, text) => {
    await show(request);
    expect(h.responded).toHaveLength(1);
    expect(h.toasts).toEqual([text]);
    expect(useDAppStore.getState().pendingRequest).toBeNull();
    expect(screen.queryByTestId('wc-request')).toBeNull();
    expect(h.rejected).toEqual([]);
    expect(h.signs + h.sends).toBe(1);
  });

  it('a delivered answer clears the request without a word', async () => {
    h.respond = { ok: true };
    await show({ topic: 't', id: 3, chainId: 'eip155:1', method: 'personal_sign', params: [hexlify(new TextEncoder().encode('hi')), ADDRESS] });
    expect(h.responded).toHaveLength(1);
    expect(h.toasts).toEqual([]);
    expect(useDAppStore.getState().pendingRequest).toBeNull();
  });
});

describe('a signature that fails by throwing', () => {
  it('is refused to the dApp and leaves the screen, never offered again for another PIN', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    h.signThrows = Object.assign(new Error('signer refused'), { kind: 'vault_locked' });
    await show({ topic: 't', id: 4, chainId: 'eip155:1', method: 'personal_sign', params: [hexlify(new TextEncoder().encode('hi')), ADDRESS] });
    expect(h.signs).toBe(1);
    expect(h.responded).toEqual([]);
    expect(h.rejected).toEqual(['Signing failed']);
    expect(useDAppStore.getState().pendingRequest).toBeNull();
    expect(screen.queryByTestId('wc-request')).toBeNull();
  });
});
