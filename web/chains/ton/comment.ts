import { beginCell, type Cell } from '@ton/core';

/** A text comment: a zero 32-bit operation followed by the UTF-8 text (continued in references when long). */
export function commentCell(text: string): Cell {
  return beginCell().storeUint(0, 32).storeStringTail(text).endCell();
}

/** The longest memo accepted, in UTF-8 bytes. */
export const TON_MEMO_MAX_BYTES = 1000;
