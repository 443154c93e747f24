import { describe, expect, it, vi } from 'vitest';
import type { BroadcastOptions, BroadcastSuccess, ChainSigner, SignedTransaction, UnsignedTransaction } from '../chains/chainAdapter';
import { err, ok, type Result } from '../core/errors/result';
import { WalletError, WalletErrorCode } from '../core/errors/walletError';
import type { BroadcastFailure } from '../core/broadcast/failure';
import {
  resendSigned,
  sendPermitSummary,
  sendSignatureCount,
  signAndSend,
  signedDestinationTag,
  signedEnergyFeeLimit,
  signedMemoKind,
  signedTokenTransferFee,
  type PermitRunner,
} from './sendFlow';

const HASH = `0x${'ab'.repeat(32)}`;
const unsigned: UnsignedTransaction = { networkId: 'ethereum', raw: {}, estimatedFee: '0.001', estimatedFeeRaw: '1000000000000000' };
const signed: SignedTransaction = { networkId: 'ethereum', serialized: '0x02f8', txHash: HASH };
const signer = {} as ChainSigner;

const failure = (f: BroadcastFailure) => WalletError.fromBroadcastFailure(f, 'ethereum');
const notSent = failure({ kind: 'not_sent', attempts: [{ provider: 'a', httpStatus: 429, verdict: { kind: 'node_unavailable', detail: 'HTTP 429' } }] });
const unknownNoHash = failure({ kind: 'unknown_outcome', txHash: null, attempts: [] });
const rejected = failure({
  kind: 'rejected',
  reason: 'insufficient_funds',
  nodeMessage: 'insufficient funds for gas',
  retryable: false,
  feeCharged: false,
  txHash: null,
  attempts: [],
});

type Broadcast = (tx: SignedTransaction, o?: BroadcastOptions) => Promise<Result<BroadcastSuccess, WalletError>>;

function setup(broadcast: Broadcast, permit: 'grant' | 'decline' = 'grant') {
  const adapter = {
    signTransaction: vi.fn(async (): Promise<Result<SignedTransaction, WalletError>> => ok(signed)),
    broadcastTransaction: vi.fn<Broadcast>(broadcast),
  };
  const asks: unknown[] = [];
  const withPermit: PermitRunner = async (ask, step) => {
    asks.push(ask);
    return permit === 'grant' ? ok(await step()) : err({ kind: 'declined' });
  };
  const input = { networkId: 'ethereum', unsigned, kind: 'send' as const, signatures: 1, summary: ['Send 1 ETH'] };
  return { adapter, asks, run: () => signAndSend(input, { adapter, signer, withPermit }) };
}

describe('signAndSend settles every broadcast honestly', () => {
  it('an accepted send is sent with its explorer link, signed inside the permit', async () => {
    const s = setup(async () => ok({ txHash: HASH, explorerUrl: `https://etherscan.io/tx/${HASH}` }));
    expect(await s.run()).toEqual({ kind: 'sent', txHash: HASH, explorerUrl: `https://etherscan.io/tx/${HASH}`, unconfirmed: false });
    expect(s.asks).toEqual([{ kind: 'send', network: 'ethereum', signatures: 1, summary: ['Send 1 ETH'] }]);
    expect(s.adapter.broadcastTransaction.mock.calls[0]![1]).toEqual({ priorDeliveryPossible: false });
  });

  it('a declined permit signs nothing', async () => {
    const s = setup(async () => ok({ txHash: HASH, explorerUrl: '' }), 'decline');
    expect(await s.run()).toMatchObject({ kind: 'refused', message: 'Cancelled. Nothing was signed.' });
    expect(s.adapter.signTransaction).not.toHaveBeenCalled();
  });

  it.each([
    ['a broadcast that throws', async () => Promise.reject(new Error('socket hang up'))],
    ['a failure the adapter did not classify', async () => err(new WalletError('odd', WalletErrorCode.BROADCAST_FAILED, 'ethereum'))],
    ['an open outcome without a hash', async () => err(unknownNoHash)],
  ])('%s counts as sent and unconfirmed under the local hash', async (_name, broadcast) => {
    const o = await setup(broadcast).run();
    expect(o).toEqual({ kind: 'sent', txHash: HASH, explorerUrl: `https://etherscan.io/tx/${HASH}`, unconfirmed: true });
  });

  it('an open outcome with no hash known at all resets the form and offers no resend', async () => {
    const s = setup(async () => err(unknownNoHash));
    s.adapter.signTransaction.mockResolvedValue(ok({ networkId: 'ethereum', serialized: '0x02f8' }));
    const o = await s.run();
    expect(o).toMatchObject({ kind: 'failed', reset: true, resend: null, model: { kind: 'unknown_outcome' } });
  });

  it('a rejection is told and its bytes are not kept', async () => {
    expect(await setup(async () => err(rejected)).run()).toMatchObject({ kind: 'failed', resend: null, reset: false, model: { kind: 'rejected' } });
  });

  it('bytes that reached no node are kept, and sending again reuses them without a new signature', async () => {
    const s = setup(async () => err(notSent));
    const first = await s.run();
    expect(first).toMatchObject({ kind: 'failed', resend: signed, model: { kind: 'not_sent', action: 'resend' } });
    if (first.kind !== 'failed' || !first.resend) throw new Error('no resend');
    s.adapter.broadcastTransaction.mockImplementation(async () => ok({ txHash: HASH, explorerUrl: '' }));
    const again = await resendSigned(s.adapter, first.resend, first.error);
    expect(again).toMatchObject({ kind: 'sent', txHash: HASH });
    expect(s.adapter.signTransaction).toHaveBeenCalledTimes(1);
    expect(s.adapter.broadcastTransaction.mock.calls[1]![0]).toBe(signed);
  });

  it('sending again after an open outcome tells the broadcast that the bytes may be out already', async () => {
    const broadcast = vi.fn<Broadcast>(async () => ok({ txHash: HASH, explorerUrl: '' }));
    await resendSigned({ broadcastTransaction: broadcast }, signed, unknownNoHash);
    expect(broadcast.mock.calls[0]).toEqual([signed, { priorDeliveryPossible: true }]);
  });
});

describe('sendSignatureCount', () => {
  it.each([
    ['ethereum', { selectedUtxos: [1, 2] }, 1],
    ['bitcoin', { selectedUtxos: [1, 2, 3] }, 3],
    ['litecoin', { selectedUtxos: [1] }, 1],
    ['dogecoin', { txData: { selectedUtxos: [1, 2] } }, 2],
    ['bitcoin', null, 1],
  ])('%s %j → %s', (networkId, raw, n) => {
    expect(sendSignatureCount(networkId, { ...unsigned, networkId, raw })).toBe(n);
  });
});

describe('sendPermitSummary', () => {
  it('names the amount, the recipient and the fee, and shortens a memo the dialog could not hold', () => {
    const base = { networkId: 'ton', symbol: 'TON', amount: '1.5', to: 'EQ…', fee: '0.01', feeSymbol: 'TON' };
    expect(sendPermitSummary({ ...base, memo: 'order 7' })).toEqual([
      'Wallet: no active wallet',
      'Send 1.5 TON on TON',
      'To: EQ…',
      'Memo: order 7',
      'Network fee: up to 0.01 TON',
    ]);
    const long = sendPermitSummary({ ...base, memo: 'x'.repeat(1000) })[3]!;
    expect(long).toBe(`Memo: ${'x'.repeat(120)}… (1000 bytes)`);
  });

  it('names the energy fee limit a TRC-20 transfer signs, beside the estimated fee', () => {
    const trc20 = { networkId: 'tron', raw: { kind: 'tron-trc20', feeLimit: '27300000' }, estimatedFee: '0', estimatedFeeRaw: '0' };
    expect(signedEnergyFeeLimit(trc20)).toBe('27.3');
    expect(signedEnergyFeeLimit({ ...trc20, raw: { kind: 'tron-transfer' } })).toBeNull();
    const summary = sendPermitSummary({
      networkId: 'tron',
      symbol: 'USDT',
      amount: '5',
      to: 'T…',
      fee: '0',
      feeSymbol: 'TRX',
      feeLimit: signedEnergyFeeLimit(trc20),
    });
    expect(summary.slice(-2)).toEqual(['Network fee: up to 0 TRX', 'Energy fee limit: at most 27.3 TRX']);
  });

  it.each([
    ['a tag inside an X-address', '', { kind: 'xrp-payment', tx: { DestinationTag: 4242 } }, ['Destination tag: 4242']],
    ['a tag typed in the field, already shown as the memo', '4242', { kind: 'xrp-payment', tx: { DestinationTag: 4242 } }, ['Memo: 4242']],
    ['a note beside an address tag', 'rent', { kind: 'xrp-payment', tx: { DestinationTag: 7 } }, ['Memo: rent', 'Destination tag: 7']],
    ['no tag', '', { kind: 'xrp-payment', tx: {} }, []],
    ['another network', '', { kind: 'other', tx: { DestinationTag: 1 } }, []],
  ])('shows the destination tag the signed payment carries: %s', (_what, memo, raw, lines) => {
    const tag = signedDestinationTag({ networkId: 'xrp', raw, estimatedFee: '0', estimatedFeeRaw: '0' });
    const summary = sendPermitSummary({ networkId: 'xrp', symbol: 'XRP', amount: '5', to: 'X7…', memo, tag, fee: '0.00001', feeSymbol: 'XRP' });
    expect(summary.slice(3, -1)).toEqual(lines);
  });

  it.each([
    ['a Token-2022 fee', 'solana', { kind: 'spl', amount: '3000000', decimals: 6, transferFee: '40000' }, { fee: '0.04', receives: '2.96' }],
    ['a fee of 0', 'solana', { kind: 'spl', amount: '3000000', decimals: 6, transferFee: '0' }, null],
    ['a classic token', 'solana', { kind: 'spl', amount: '3000000', decimals: 6 }, null],
    ['SOL', 'solana', { kind: 'sol', amount: '3000000', decimals: 9, transferFee: '40000' }, null],
    ['another network', 'tron', { kind: 'spl', amount: '3000000', decimals: 6, transferFee: '40000' }, null],
  ])('names the transfer fee a signed token transfer states, and what arrives: %s', (_what, networkId, raw, expected) => {
    const transferFee = signedTokenTransferFee({ networkId, raw, estimatedFee: '0', estimatedFeeRaw: '0' });
    expect(transferFee).toEqual(expected);
    const summary = sendPermitSummary({ networkId, symbol: 'PYUSD', amount: '3', to: 'Fz…', transferFee, fee: '0.000005', feeSymbol: 'SOL' });
    expect(summary.slice(3, -1)).toEqual(expected ? ['Token transfer fee: 0.04 PYUSD withheld by the token; the recipient receives 2.96 PYUSD'] : []);
  });

  it.each([
    ['a number sent as MEMO_ID', { kind: 'stellar-tx', memo: '1234', memoType: 'id' }, 'Memo (ID): 1234'],
    ['digits the person chose to send as text', { kind: 'stellar-tx', memo: '1234' }, 'Memo (text): 1234'],
    ['another network', { kind: 'ton-wallet-v4r2', memo: '1234', memoType: 'id' }, 'Memo: 1234'],
  ])('names how the signed Stellar payment carries its memo: %s', (_what, raw, line) => {
    const memoKind = signedMemoKind({ networkId: 'stellar', raw, estimatedFee: '0', estimatedFeeRaw: '0' });
    const summary = sendPermitSummary({ networkId: 'stellar', symbol: 'XLM', amount: '5', to: 'G…', memo: '1234', memoKind, fee: '0.00001', feeSymbol: 'XLM' });
    expect(summary[3]).toBe(line);
  });
});
