import type { ChainAdapter } from '../chains/chainAdapter';
import { findNetwork, isEvmNetwork } from '../chains/registry';
import { MAX_DESTINATION_TAG, XRP_NOTE_MAX_BYTES } from '../chains/xrp/constants';
import { STELLAR_MEMO_MAX_BYTES } from '../chains/stellar/constants';
import { COSMOS_MEMO_MAX_BYTES } from '../chains/cosmos/constants';
import { THORCHAIN_MEMO_MAX_BYTES } from '../chains/thorchain/constants';
import { burnRecipient } from '../chains/burnRecipients';
import { isValidXAddress, xAddressToClassicAddress } from 'ripple-address-codec';

/*
 * Checks of what the person types as the destination of a send, before any
 * transaction is built: the address must be one of the network's own (the
 * adapter checks the form, the prefix and the checksum), and the memo or tag
 * that exchanges ask for must fit what the network carries.
 */

export type RecipientCheck =
  | { ok: true; address: string }
  /** `confirmable`: the person may send anyway after confirming that a program owns the account. */
  | { ok: false; problem: string; confirmable?: true };

export const RECIPIENT_EMPTY = 'Enter the recipient address.';
export const EVM_CHECKSUM_PROBLEM = "The address's mixed-case checksum does not match, so it may have a typo. Check it, or paste it again from its source.";
export const SELF_SEND_PROBLEM = 'This is your own address. Enter the address you want to send to.';

/** How a 0x address with letters of both cases is written: its case is a checksum (EIP-55). */
function isMixedCaseHex(text: string): boolean {
  const body = text.slice(2);
  return /[a-f]/.test(body) && /[A-F]/.test(body);
}

/**
 * The address as it will be sent to, or the problem with it. `own` is the
 * wallet's address on that network: sending to it is refused, as it only
 * costs a fee.
 */
export function checkRecipient(
  adapter: Pick<ChainAdapter, 'validateAddress'>,
  networkId: string,
  text: string,
  own?: string | null,
  { programAccountConfirmed = false }: { programAccountConfirmed?: boolean } = {},
): RecipientCheck {
  const address = text.trim();
  if (address === '') return { ok: false, problem: RECIPIENT_EMPTY };
  let valid = false;
  try {
    valid = adapter.validateAddress(address);
  } catch {
    valid = false;
  }
  if (!valid) {
    if (isEvmNetwork(networkId) && /^0x[0-9a-fA-F]{40}$/.test(address) && isMixedCaseHex(address)) {
      return { ok: false, problem: EVM_CHECKSUM_PROBLEM };
    }
    const name = findNetwork(networkId)?.name ?? networkId;
    return { ok: false, problem: `This isn't a valid ${name} address. Check that it is for the ${name} network.` };
  }
  if (own) {
    const same = isEvmNetwork(networkId) ? own.toLowerCase() === address.toLowerCase() : own === address;
    if (same) return { ok: false, problem: SELF_SEND_PROBLEM };
  }
  const burn = burnRecipient(networkId, address);
  if (burn && !(burn.confirmable && programAccountConfirmed))
    return burn.confirmable ? { ok: false, problem: burn.problem, confirmable: true } : { ok: false, problem: burn.problem };
  return { ok: true, address };
}

/** The memo or tag field a network's sends offer; none where the network carries none or no destination asks for one. */
export interface MemoField {
  label: string;
  hint: string;
  maxBytes: number;
  /** A memo of digits only is a destination tag and must fit this number. */
  maxTag?: number;
}

const TON_COMMENT_MAX_BYTES = 1000;

const MEMO_FIELDS: Readonly<Record<string, MemoField>> = {
  xrp: {
    label: 'Destination tag',
    hint: 'Exchanges give you a tag with their address. Without it your deposit may not be credited.',
    maxBytes: XRP_NOTE_MAX_BYTES,
    maxTag: MAX_DESTINATION_TAG,
  },
  stellar: {
    label: 'Memo',
    hint: 'Exchanges give you a memo with their address. Without it your deposit may not be credited.',
    maxBytes: STELLAR_MEMO_MAX_BYTES,
  },
  cosmos: {
    label: 'Memo',
    hint: 'Exchanges give you a memo with their address. Without it your deposit may not be credited.',
    maxBytes: COSMOS_MEMO_MAX_BYTES,
  },
  thorchain: {
    label: 'Memo',
    hint: 'Exchanges give you a memo with their address. Without it your deposit may not be credited.',
    maxBytes: THORCHAIN_MEMO_MAX_BYTES,
  },
  ton: {
    label: 'Comment',
    hint: 'Exchanges give you a comment with their address. Without it your deposit may not be credited.',
    maxBytes: TON_COMMENT_MAX_BYTES,
  },
};

export function memoFieldFor(networkId: string): MemoField | null {
  return MEMO_FIELDS[networkId] ?? null;
}

export const MEMO_CONTROL_PROBLEM =
  'The memo contains a control character (such as NUL or a line break), which this network would carry unseen. Type the memo again without it.';
/** C0 and C1 control characters and DEL. */
const MEMO_CONTROL = /\p{Cc}/u;

export const DESTINATION_TAG_PROBLEM = `A destination tag is a whole number from 0 to ${MAX_DESTINATION_TAG}, in digits only and without leading zeros.`;
export const STELLAR_MEMO_ID_PROBLEM = 'A memo ID is a whole number from 0 to 18446744073709551615, in digits only and without leading zeros.';
const U64_MAX = (1n << 64n) - 1n;

/** Stellar carries a memo as text or as a 64-bit number (MEMO_ID), which is what exchanges give as a numeric memo. */
export type StellarMemoType = 'text' | 'id';

/** The memo type a Stellar memo goes out as when the person has not chosen one: digits only are an id. */
export function defaultStellarMemoType(memo: string): StellarMemoType {
  return /^\d+$/.test(memo.trim()) ? 'id' : 'text';
}

function wholeNumberUpTo(text: string, max: bigint): boolean {
  // Leading zeros would change the number the exchange reads.
  return /^(0|[1-9]\d*)$/.test(text) && text.length <= 20 && BigInt(text) <= max;
}

export type MemoCheck =
  | {
      ok: true;
      /** What the person typed, trimmed ("" for none). */
      memo: string;
      /** The fields the transfer carries: a destination tag on XRP Ledger, a typed memo on Stellar, else the memo. */
      fields: { memo?: string; destinationTag?: string; memoType?: StellarMemoType };
    }
  | { ok: false; problem: string };

/**
 * The memo or tag as it will be sent, or the problem with it. On XRP Ledger
 * the field is the destination tag and nothing else: text there is refused,
 * never sent as a note, and an X-address whose own tag differs from the
 * typed one is refused.
 */
export function checkMemo(
  networkId: string,
  text: string,
  { recipient, memoType }: { recipient?: string | null; memoType?: StellarMemoType | null } = {},
): MemoCheck {
  const memo = text.trim();
  if (networkId === 'xrp') {
    const x = typeof recipient === 'string' && isValidXAddress(recipient.trim()) ? xAddressToClassicAddress(recipient.trim()).tag : false;
    if (memo === '') return { ok: true, memo: '', fields: {} };
    if (!wholeNumberUpTo(memo, BigInt(MAX_DESTINATION_TAG))) return { ok: false, problem: DESTINATION_TAG_PROBLEM };
    if (x !== false && String(x) !== memo) {
      return { ok: false, problem: `The recipient's X-address already carries the destination tag ${x}. Leave the tag empty or enter ${x}.` };
    }
    return { ok: true, memo, fields: { destinationTag: memo } };
  }
  if (memo === '') return { ok: true, memo: '', fields: {} };
  const field = memoFieldFor(networkId);
  if (!field) return { ok: false, problem: `${findNetwork(networkId)?.name ?? networkId} sends carry no memo.` };
  if (networkId === 'stellar') {
    const type = memoType ?? defaultStellarMemoType(memo);
    if (type === 'id') {
      if (!wholeNumberUpTo(memo, U64_MAX)) return { ok: false, problem: STELLAR_MEMO_ID_PROBLEM };
      return { ok: true, memo, fields: { memo, memoType: 'id' } };
    }
  }
  // A Cosmos or THORChain memo is read by the exchange or by THORChain itself: a NUL or other control character
  // could end or change what that reader sees, while the screen shows nothing of it.
  if ((networkId === 'cosmos' || networkId === 'thorchain') && MEMO_CONTROL.test(memo)) return { ok: false, problem: MEMO_CONTROL_PROBLEM };
  const bytes = new TextEncoder().encode(memo).length;
  if (bytes > field.maxBytes) return { ok: false, problem: `The ${field.label.toLowerCase()} is ${bytes} bytes long; at most ${field.maxBytes} fit.` };
  return { ok: true, memo, fields: networkId === 'stellar' ? { memo, memoType: 'text' } : { memo } };
}
