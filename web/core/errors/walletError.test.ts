import { describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_USER_MESSAGE,
  describeSendError,
  NOT_SENT_INTERNAL_USER_MESSAGE,
  UNKNOWN_OUTCOME_USER_MESSAGE,
  WalletError,
  WalletErrorCode as C,
  wrapAsync,
  runStatusLookup,
  invalidTxIdFailure,
  assertNativeOnlySend,
  STATUS_LOOKUP_FAILED_USER_MESSAGE,
  type WalletErrorDetailsInput,
} from './walletError';
import { FEE_CHARGED_NOTE, REJECT_REASON_TABLE } from './rejectReasons';
import { isPresentableUserMessage } from './presentable';
import { assertNever } from './assertNever';

describe('WalletError details', () => {
  const cases: Array<[string, string, C, WalletErrorDetailsInput | undefined, Partial<WalletError['details']>]> = [
    [
      'plain user copy is shown',
      'Balance too low for 2 ETH.',
      C.INSUFFICIENT_FUNDS,
      undefined,
      { userMessage: 'Balance too low for 2 ETH.', technical: null, retryable: false, outcome: null },
    ],
    [
      'user copy with a URL falls back',
      'see https://x.example/y',
      C.INSUFFICIENT_FUNDS,
      undefined,
      { userMessage: DEFAULT_USER_MESSAGE.INSUFFICIENT_FUNDS, technical: 'see x.example' },
    ],
    [
      'a non-copy code always shows its default',
      'Network down',
      C.PROVIDER_UNAVAILABLE,
      undefined,
      { userMessage: DEFAULT_USER_MESSAGE.PROVIDER_UNAVAILABLE, retryable: true },
    ],
    [
      'unknown outcome overrides its input',
      'x',
      C.BROADCAST_OUTCOME_UNKNOWN,
      { outcome: 'not_sent', retryable: true },
      { outcome: 'unknown_outcome', retryable: false, userMessage: UNKNOWN_OUTCOME_USER_MESSAGE },
    ],
    [
      'not sent and not retryable is internal',
      'x',
      C.PROVIDER_UNAVAILABLE,
      { outcome: 'not_sent', retryable: false },
      { outcome: 'not_sent', userMessage: NOT_SENT_INTERNAL_USER_MESSAGE },
    ],
    [
      'a charged fee_too_low rejection',
      'fee',
      C.TX_REJECTED,
      { rejectReason: 'fee_too_low', feeCharged: true },
      {
        outcome: 'rejected',
        retryable: true,
        feeCharged: true,
        userMessage: `${REJECT_REASON_TABLE.fee_too_low.text} ${FEE_CHARGED_NOTE} ${REJECT_REASON_TABLE.fee_too_low.advice}`,
      },
    ],
    ['a technical text equal to the user message is dropped', "The amount isn't valid.", C.INVALID_AMOUNT, undefined, { technical: null }],
    ['an explicit null technical stays null', 'raw text', C.BUILD_FAILED, { technical: null }, { technical: null }],
  ];
  it.each(cases)('%s', (_name, message, code, details, expected) => {
    expect(new WalletError(message, code, 'ethereum', undefined, undefined, details).details).toMatchObject(expected);
  });

  it('warns and uses default copy for an unfit user message', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const e = WalletError.create({ message: 'm', code: C.BUILD_FAILED, chain: 'sui', details: { userMessage: 'TypeError: x' } });
    expect(e.details.userMessage).toBe(DEFAULT_USER_MESSAGE.BUILD_FAILED);
    expect(warn).toHaveBeenCalledWith('[WalletError] userMessage for BUILD_FAILED is not presentable; using the default copy');
    warn.mockRestore();
  });
});

describe('isPresentableUserMessage', () => {
  it.each([
    ['a'.repeat(300), true],
    ['a'.repeat(301), false],
    ['   ', false],
    ['Try again in a moment.', true],
    ['Request to api.example.com/rpc failed', false],
    ['HTTP 502 from node', false],
    ['TypeError: undefined', false],
    ['Failed to fetch', false],
    ['at main.ts:12', false],
    ['{"a":1}', false],
    ['two\nlines', false],
  ])('%j → %s', (text, expected) => {
    expect(isPresentableUserMessage(text)).toBe(expected);
  });
});

describe('describeSendError', () => {
  const unknown = new WalletError('x', C.BROADCAST_OUTCOME_UNKNOWN, 'solana', undefined, undefined, { txHash: 'h' });
  it.each([
    ['Solana', 'Your transaction was handed to the Solana network, but no confirmation came back.'],
    ['  ', 'Your transaction was handed to the network, but no confirmation came back.'],
  ])('names the network %j', (networkName, start) => {
    const m = describeSendError(unknown, { networkName });
    expect(m).toMatchObject({ kind: 'unknown_outcome', title: 'Transaction status unknown', txHash: 'h' });
    expect(m.body.startsWith(start)).toBe(true);
    expect(m.action).toBeUndefined();
  });

  it('keeps a custom message and picks titles and actions', () => {
    const custom = new WalletError('x', C.BROADCAST_OUTCOME_UNKNOWN, 'solana', undefined, undefined, { userMessage: 'Check the explorer.' });
    expect(describeSendError(custom, { networkName: 'Solana' }).body).toBe('Check the explorer.');
    const charged = new WalletError('x', C.TX_REJECTED, 'ethereum', undefined, undefined, { rejectReason: 'contract_revert', feeCharged: true });
    expect(describeSendError(charged, { networkName: 'Ethereum' })).toMatchObject({
      kind: 'rejected',
      title: 'Transaction failed on-chain',
      action: 'none',
      feeCharged: true,
    });
    const notSent = new WalletError('x', C.PROVIDER_UNAVAILABLE, 'ton', undefined, undefined, { outcome: 'not_sent' });
    const m = describeSendError(notSent, { networkName: 'TON' });
    expect(m).toMatchObject({ kind: 'not_sent', action: 'resend' });
    expect(m.body.startsWith("Qarn couldn't reach the TON network")).toBe(true);
    const build = new WalletError('x', C.INVALID_ADDRESS, 'ton');
    expect(describeSendError(build, { networkName: 'TON' })).toMatchObject({ title: 'Transaction not sent', action: 'none' });
  });
});

describe('helpers', () => {
  it('wrapAsync keeps WalletErrors and wraps anything else', async () => {
    const own = new WalletError('own', C.INVALID_ADDRESS, 'xrp');
    expect(
      await wrapAsync(async () => {
        throw own;
      }, 'xrp'),
    ).toEqual({ ok: false, error: own });
    const r = await wrapAsync(
      async () => {
        throw 'boom';
      },
      'xrp',
      C.PROVIDER_UNAVAILABLE,
    );
    expect(r.ok).toBe(false);
    if (!r.ok) expect([r.error.code, r.error.message, r.error.cause]).toEqual([C.PROVIDER_UNAVAILABLE, 'boom', 'boom']);
    expect(await wrapAsync(async () => 7, 'xrp')).toEqual({ ok: true, value: 7 });
  });

  it('status lookups and transaction ids fail with their copy', async () => {
    const r = await runStatusLookup('near', async () => {
      throw new Error('down');
    });
    expect(!r.ok && [r.error.message, r.error.details.userMessage]).toEqual([
      'Could not look up the near transaction: down',
      STATUS_LOOKUP_FAILED_USER_MESSAGE,
    ]);
    const bad = invalidTxIdFailure({ chain: 'near', what: 'a NEAR transaction hash', txHash: 'z'.repeat(100) });
    expect(bad.message).toBe(`Not a NEAR transaction hash: ${'z'.repeat(80)}`);
    expect(bad.details.retryable).toBe(false);
  });

  it('assertNativeOnlySend allows only the native coin', () => {
    const opts = { chain: 'xrp', chainName: 'XRP Ledger', symbol: 'XRP', tokenId: 'xrp-xrp' };
    expect(() => assertNativeOnlySend({ contractAddress: '  ', tokenId: 'xrp-xrp' }, opts)).not.toThrow();
    expect(() => assertNativeOnlySend({ tokenId: 'usd-xrp' }, opts)).toThrow("Sending tokens on XRP Ledger isn't supported yet. Only XRP can be sent.");
  });

  it('assertNever names the value', () => {
    expect(() => assertNever({ kind: 'x' } as never)).toThrow('Unexpected value: {"kind":"x"}');
  });
});

describe('fixed user texts', () => {
  it('use the straight apostrophe of the copy, never a typographic one', () => {
    const texts = [
      ...Object.values(DEFAULT_USER_MESSAGE),
      ...Object.values(REJECT_REASON_TABLE).map((r) => r.text),
      STATUS_LOOKUP_FAILED_USER_MESSAGE,
      NOT_SENT_INTERNAL_USER_MESSAGE,
    ];
    expect(texts.filter((t) => /[\u2018\u2019]/.test(t))).toEqual([]);
    expect(DEFAULT_USER_MESSAGE.INVALID_KEY).toBe("This wallet's key couldn't be used for this network.");
  });
});
