import type { SwapQuote } from '../types';

/*
 * The call an EVM quote from 0x or LI.FI asks to be signed, read out of its
 * provider data and checked for the sell kind (native value, approval
 * spender). Both the execution and the two-step gas pre-flight read it, so it
 * stands on its own below both.
 */

/** The only contracts an ERC-20 sell may approve, in lower case. */
export const APPROVAL_SPENDER_ALLOWLIST: ReadonlySet<string> = new Set([
  '0x0000000000001ff3684f28c67538d4d072c22734',
  '0x1231deb6f5749ef6ce6943a275a1d3e7486f4eae',
]);

export interface SwapCall {
  to: string;
  data: string;
  value: string;
  spender: string;
  gasHint?: string;
}

/** The call an EVM quote asks to be signed, checked for the sell kind. */
export function evmSwapCall(quote: SwapQuote): SwapCall {
  const d = quote.providerData;
  let call: SwapCall;
  if (d.type === 'zerox') {
    call = { to: d.to, data: d.data, value: d.value, spender: d.allowanceTarget, ...(d.gas && d.gas !== '0' ? { gasHint: d.gas } : {}) };
  } else if (d.type === 'lifi' && d.chain === 'evm') {
    const t = d.transactionRequest;
    call = { to: t.to, data: t.data, value: t.value, spender: t.to, ...(t.gasLimit && t.gasLimit !== '0' ? { gasHint: t.gasLimit } : {}) };
  } else {
    throw new Error('Unsupported provider data for EVM swap');
  }
  let value: bigint;
  try {
    value = call.value === '' ? 0n : BigInt(call.value);
  } catch {
    throw new Error('Swap rejected: the quote carries an unreadable native value (possible tampered quote).');
  }
  if (quote.fromToken.contractAddress) {
    if (value !== 0n) throw new Error('Swap rejected: unexpected native value on an ERC-20 sell (possible tampered quote).');
    if (!APPROVAL_SPENDER_ALLOWLIST.has(call.spender.toLowerCase())) {
      throw new Error(`Swap rejected: approval spender ${call.spender} is not a recognized aggregator (possible tampered quote).`);
    }
  } else if (value !== BigInt(quote.fromAmountRaw)) {
    throw new Error('Swap rejected: native value does not match the input amount (possible tampered quote).');
  }
  return call;
}
