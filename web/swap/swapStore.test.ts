import { beforeEach, describe, expect, it } from 'vitest';
import { tokenRegistry, type TokenRecord } from '../chains/tokens';
import { capSwapAmount } from './swapAmounts';
import { useSwapStore, type SwapLegResult } from './swapStore';
import type { SwapQuote, SwapRecordInput } from './types';
import { createWalletChangeGate, useDappApprovalStore, walletRemovalRefusalFor, WALLET_DELETE_DURING_SWAP_MESSAGE } from '../core/stores/walletChangeGate';

const initial = useSwapStore.getState();
beforeEach(() => useSwapStore.setState(initial, true));

const token = (decimals: number): TokenRecord => ({ ...(tokenRegistry.getById('usdt-ethereum') as TokenRecord), decimals });
const quote = (provider: SwapQuote['provider']) => ({ provider, fromAmountRaw: '1' }) as unknown as SwapQuote;
const leg = (swapId: string): SwapLegResult => ({ swapId, txHash: swapId }) as unknown as SwapLegResult;
const record = (swapId: string): SwapRecordInput => ({ swapId }) as unknown as SwapRecordInput;

describe('swap store', () => {
  it('starts on ETH to USDT on Ethereum with an amount of 1', () => {
    const s = useSwapStore.getState();
    expect([s.fromToken?.id, s.toToken?.id, s.fromAmount, s.slippageBps]).toEqual(['eth-ethereum', 'usdt-ethereum', '1', 100]);
  });

  it('beginExecution is a test-and-set', () => {
    const a = quote('zerox');
    expect(useSwapStore.getState().beginExecution(a)).toBe(true);
    expect(useSwapStore.getState().beginExecution(quote('lifi'))).toBe(false);
    expect(useSwapStore.getState().executingQuote).toBe(a);
    useSwapStore.getState().endExecution();
    expect(useSwapStore.getState()).toMatchObject({ executing: false, executingQuote: null });
  });

  it.each([
    ['1.239', 2, '1.23'],
    ['12.9', 0, '12'],
    ['12', 0, '12'],
    ['0.5', 6, '0.5'],
  ])('setFromToken cuts %s to %i decimals as %s', (amount, decimals, cut) => {
    useSwapStore.getState().setFromAmount(amount);
    useSwapStore.getState().setFromToken(token(decimals));
    expect(useSwapStore.getState().fromAmount).toBe(cut);
    expect(capSwapAmount(amount, decimals)).toBe(cut);
  });

  it('clamps slippage and freezes the quote on screen', () => {
    useSwapStore.getState().setSlippageBps(7000);
    expect(useSwapStore.getState().slippageBps).toBe(5000);
    useSwapStore.getState().setSlippageBps(-5);
    expect(useSwapStore.getState().slippageBps).toBe(0);
    useSwapStore.getState().setQuote(quote('zerox'));
    expect(Object.isFrozen(useSwapStore.getState().quote)).toBe(true);
    expect(useSwapStore.getState().status).toBe('quoted');
  });

  it('keeps 20 recent swaps and 50 distinct unsynced records, oldest dropped', () => {
    const s = useSwapStore.getState();
    for (let i = 1; i <= 21; i++) s.addRecentSwap(leg(`r${i}`));
    expect(
      useSwapStore
        .getState()
        .recentSwaps.map((l) => l.swapId)
        .slice(0, 2),
    ).toEqual(['r21', 'r20']);
    expect(useSwapStore.getState().recentSwaps).toHaveLength(20);
    for (let i = 1; i <= 51; i++) s.queueUnsyncedSwap(record(`u${i}`));
    s.queueUnsyncedSwap(record('u30'));
    const ids = useSwapStore.getState().unsyncedSwaps.map((r) => r.swapId);
    expect(ids).toHaveLength(50);
    expect(ids[0]).toBe('u2');
    expect(ids.at(-1)).toBe('u51');
  });

  it('wallet switch: same id keeps the quote; an empty list keeps the older cache; null empties', () => {
    const s = useSwapStore.getState();
    s.setActiveWallet('wallet-1');
    s.addRecentSwap(leg('a'));
    s.setQuote(quote('zerox'));
    s.setActiveWallet('wallet-1');
    expect(useSwapStore.getState().quote).not.toBeNull();
    s.setActiveWallet('wallet-2');
    expect(useSwapStore.getState()).toMatchObject({ recentSwaps: [], quote: null, status: 'idle' });
    s.setActiveWallet('wallet-1');
    expect(useSwapStore.getState().recentSwaps.map((l) => l.swapId)).toEqual(['a']);
    useSwapStore.setState({ recentSwaps: [] });
    s.setActiveWallet('wallet-2');
    s.setActiveWallet('wallet-1');
    expect(useSwapStore.getState().recentSwaps.map((l) => l.swapId)).toEqual(['a']);
    s.setActiveWallet(null);
    expect(useSwapStore.getState().recentSwaps).toEqual([]);
  });

  it('forgets a removed wallet, also the active one, so the switch that follows files nothing under it', () => {
    const s = useSwapStore.getState();
    s.setActiveWallet('kept');
    s.addRecentSwap(leg('k'));
    s.setActiveWallet('gone');
    s.addRecentSwap(leg('g'));
    s.forgetWallet('gone');
    s.setActiveWallet('kept');
    expect(useSwapStore.getState().recentSwaps.map((l) => l.swapId)).toEqual(['k']);
    expect(Object.keys(useSwapStore.getState()._walletCache)).toEqual(['kept']);
  });
});

describe('wallet change gate and dApp approvals', () => {
  it('a failing task still ends the change', async () => {
    const gate = createWalletChangeGate();
    const run = gate.run(async () => {
      throw new Error('boom');
    });
    expect(gate.inProgress).toBe(true);
    await expect(run).rejects.toThrow('boom');
    expect(gate.inProgress).toBe(false);
  });

  it('the approval count never goes below zero', () => {
    const a = useDappApprovalStore.getState();
    a.end();
    expect(useDappApprovalStore.getState().active).toBe(0);
    a.begin();
    a.begin();
    a.end();
    expect(useDappApprovalStore.getState().active).toBe(1);
  });

  it('removal during a swap holds only the active wallet', () => {
    expect(walletRemovalRefusalFor({ activeWalletId: 'w1', walletId: 'w1', executing: true })).toBe(WALLET_DELETE_DURING_SWAP_MESSAGE);
    expect(walletRemovalRefusalFor({ activeWalletId: 'w1', walletId: 'w2', executing: true })).toBeNull();
    expect(walletRemovalRefusalFor({ activeWalletId: 'w1', walletId: 'w1', executing: false })).toBeNull();
  });
});
