import type { ChainAdapter } from '../core/chains/chainAdapter';
import { findNetwork, isEvmNetwork } from '../chains/registry';
import { MAX_DESTINATION_TAG, XRP_NOTE_MAX_BYTES } from '../chains/xrp/constants';
import { STELLAR_MEMO_MAX_BYTES } from '../chains/stellar/constants';
import { COSMOS_MEMO_MAX_BYTES } from '../chains/cosmos/constants';
import { THORCHAIN_MEMO_MAX_BYTES } from '../chains/thorchain/constants';

/*
 * Checks of what the person types as the destination of a send, before any
 * transaction is built: the address must be one of the network's own (the
 * adapter checks the form, the prefix and the checksum), and the memo or tag
 * that exchanges ask for must fit what the network carries.
 */

export type RecipientCheck = { ok: true; address: string } | { ok: false; problem: string };

export const RECIPIENT_EMPTY = 'Enter the recipient address.';
export const EVM_CHECKSUM_PROBLEM =
  "The address's mixed-case checksum does not match, so it may have a typo. Check it, or paste it again from its source.";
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
  stellar: { label: 'Memo', hint: 'Exchanges give you a memo with their address. Without it your deposit may not be credited.', maxBytes: STELLAR_MEMO_MAX_BYTES },
  cosmos: { label: 'Memo', hint: 'Exchanges give you a memo with their address. Without it your deposit may not be credited.', maxBytes: COSMOS_MEMO_MAX_BYTES },
  thorchain: { label: 'Memo', hint: 'Exchanges give you a memo with their address. Without it your deposit may not be credited.', maxBytes: THORCHAIN_MEMO_MAX_BYTES },
  ton: { label: 'Comment', hint: 'Exchanges give you a comment with their address. Without it your deposit may not be credited.', maxBytes: TON_COMMENT_MAX_BYTES },
};

export function memoFieldFor(networkId: string): MemoField | null {
  return MEMO_FIELDS[networkId] ?? null;
}

/** The memo as it will be sent ("" for none), or the problem with it. */
export function checkMemo(networkId: string, text: string): { ok: true; memo: string } | { ok: false; problem: string } {
  const memo = text.trim();
  if (memo === '') return { ok: true, memo: '' };
  const field = memoFieldFor(networkId);
  if (!field) return { ok: false, problem: `${findNetwork(networkId)?.name ?? networkId} sends carry no memo.` };
  if (field.maxTag !== undefined && /^\d+$/.test(memo)) {
    // Leading zeros would change the number the exchange reads.
    if ((memo.length > 1 && memo.startsWith('0')) || BigInt(memo) > BigInt(field.maxTag)) {
      return { ok: false, problem: `A destination tag is a whole number from 0 to ${field.maxTag}, without leading zeros.` };
    }
    return { ok: true, memo };
  }
  const bytes = new TextEncoder().encode(memo).length;
  if (bytes > field.maxBytes) return { ok: false, problem: `The ${field.label.toLowerCase()} is ${bytes} bytes long; at most ${field.maxBytes} fit.` };
  return { ok: true, memo };
}
