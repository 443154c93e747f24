import { describe, expect, it } from 'vitest';
import { keccak256 } from 'ethers';
import { base58, base64 } from '@scure/base';
import { WalletError, WalletErrorCode } from '../core/errors/walletError';
import {
  broadcastOrUnknown,
  describeTwoStepOutcome,
  localTxHashOf,
  NOT_SENT_MESSAGE,
  settleSwapBroadcast,
  SWAP_RESULT_DISPLAY_FAILED,
  SWAP_UNKNOWN_OUTCOME_MESSAGE,
  SwapBroadcastError,
  swapErrorPresentation,
  twoStepOutcomeNotice,
  UNKNOWN_APPROVAL_MESSAGE,
} from './swapBroadcast';
import { tok } from './swapTestTokens';

const LOCAL = `0x${'ab'.repeat(32)}`;
const failure = (outcome: 'not_sent' | 'rejected' | 'unknown_outcome' | null, extra: { txHash?: string | null; userMessage?: string } = {}) =>
  ({
    ok: false,
    error: new WalletError('node said no', WalletErrorCode.BROADCAST_FAILED, 'ethereum', undefined, undefined, {
      outcome,
      txHash: extra.txHash ?? null,
      ...(extra.userMessage ? { userMessage: extra.userMessage } : {}),
    }),
  }) as const;

describe('settling a swap broadcast', () => {
  it('an open outcome always carries the best hash and is followed as unconfirmed', async () => {
    const thrown = await broadcastOrUnknown('ethereum', () => Promise.reject(new Error('ECONNRESET')), LOCAL);
    expect(settleSwapBroadcast(thrown, () => {})).toEqual({ txHash: LOCAL, broadcast: 'unconfirmed' });
    const unclassified = await broadcastOrUnknown('ethereum', async () => failure(null), LOCAL);
    expect(!unclassified.ok && unclassified.error.message).toBe('broadcast failed without an outcome: node said no');
    expect(settleSwapBroadcast(unclassified, () => {}).broadcast).toBe('unconfirmed');
    const ownHash = await broadcastOrUnknown('ethereum', async () => failure('unknown_outcome', { txHash: '0xnode' }), LOCAL);
    expect(settleSwapBroadcast(ownHash, () => {}).txHash).toBe('0xnode');
    expect(settleSwapBroadcast({ ok: true, value: { txHash: '0x1' } })).toEqual({ txHash: '0x1', broadcast: 'accepted' });
  });

  it('an open outcome without any hash fails and is not safe to retry', async () => {
    const r = await broadcastOrUnknown('ethereum', () => Promise.reject(new Error('boom')));
    const e = (() => {
      try {
        settleSwapBroadcast(r, () => {});
      } catch (x) {
        return x as SwapBroadcastError;
      }
      throw new Error('settled');
    })();
    expect(e).toBeInstanceOf(SwapBroadcastError);
    expect(e.message).toBe(SWAP_UNKNOWN_OUTCOME_MESSAGE);
    expect(e.retrySafe).toBe(false);
  });

  it.each([
    ['not_sent', 'swap', NOT_SENT_MESSAGE, true],
    ['rejected', 'swap', 'Swap rejected: Nonce too low.', true],
    ['unknown_outcome', 'approval', UNKNOWN_APPROVAL_MESSAGE, true],
    ['unknown_outcome', 'swap', SWAP_UNKNOWN_OUTCOME_MESSAGE, false],
  ] as const)('%s at the %s stage reads its text (retry safe: %s)', (outcome, stage, message, retrySafe) => {
    const cause = failure(outcome, { userMessage: 'Nonce too low.' }).error;
    const e = new SwapBroadcastError({ stage, cause });
    expect([e.message, e.retrySafe]).toEqual([message, retrySafe]);
  });

  it('computes local hashes only from well-formed signed records', () => {
    const even = '0x02f86c0180';
    expect(localTxHashOf({ networkId: 'ethereum', serialized: even })).toBe(keccak256(even));
    expect(localTxHashOf({ networkId: 'ethereum', serialized: '0x02f86c018' })).toBeNull();
    expect(localTxHashOf({ networkId: 'ethereum', serialized: '0x' })).toBeNull();
    expect(localTxHashOf({ networkId: 'ethereum', serialized: even, txHash: '0xgiven' })).toBe('0xgiven');
    const sig = new Uint8Array(64).fill(7);
    const wire = new Uint8Array([1, ...sig, 0x80, 1, 2, 3]);
    expect(localTxHashOf({ networkId: 'solana', serialized: base64.encode(wire) })).toBe(base58.encode(sig));
    expect(localTxHashOf({ networkId: 'ton', serialized: 'te6cc' })).toBeNull();
  });
});

describe('two-step notices and dialog titles', () => {
  const hub = tok('usdc-ethereum');
  it('second_not_sent prefills in the same wallet and names the reason; a wallet change resets', () => {
    const outcome = { status: 'second_not_sent', hub, hubAmount: '12.5', reason: 'no_quote', message: 'No quote came back in time...  ' };
    const same = describeTwoStepOutcome(outcome, { target: 'BTC', sameWallet: true });
    expect(same.form).toBe('prefill');
    expect(same.message).toBe("Step 1 done: you now hold 12.5 USDC. Step 2 wasn't sent: No quote came back in time.");
    const other = describeTwoStepOutcome({ ...outcome, message: '' }, { target: 'BTC', sameWallet: false });
    expect(other.form).toBe('reset');
    expect(other.message).toBe(
      "Step 1 done: the wallet that made step 1 now holds 12.5 USDC. Step 2 wasn't sent. Switch back to the wallet that made step 1 to swap it.",
    );
    expect(describeTwoStepOutcome({ ...outcome, reason: 'wallet_changed' }, { target: 'BTC', sameWallet: true }).form).toBe('reset');
  });

  it('both_sent gives no notice; first_reverted keeps the form', () => {
    expect(twoStepOutcomeNotice({ outcome: { status: 'both_sent' }, target: tok('btc-bitcoin'), sameWallet: true })).toBeNull();
    expect(twoStepOutcomeNotice({ outcome: { status: 'first_reverted' }, target: tok('btc-bitcoin'), sameWallet: true })?.form).toBe('keep');
  });

  it.each([
    [SWAP_RESULT_DISPLAY_FAILED, 'execution', 'Swap sent', false],
    [SWAP_UNKNOWN_OUTCOME_MESSAGE, 'execution', 'Swap not confirmed yet', false],
    ['anything', 'quote', 'Quote unavailable', true],
    ['anything', 'execution', 'Swap Failed', true],
  ] as const)('%s from %s is titled %s', (text, origin, title, tryAgain) => {
    expect(swapErrorPresentation(text, origin)).toEqual({ title, tryAgain });
  });
});
