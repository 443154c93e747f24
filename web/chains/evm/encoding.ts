import { getAddress, keccak256 as ethersKeccak256, isHexString } from 'ethers';

/*
 * Small EVM encodings used by the adapter and by swap code: call data sizes,
 * Keccak-256, ERC-20 call data and answer words.
 */

export const ZERO_ADDRESS = '0x0000000000000000000000000000000000000000';

export const SELECTOR = Object.freeze({
  balanceOf: '0x70a08231',
  allowance: '0xdd62ed3e',
  approve: '0x095ea7b3',
  transfer: '0xa9059cbb',
});

const UINT256_MAX = (1n << 256n) - 1n;

/** Bytes of call data: hex digits after an optional "0x", halved and rounded up. */
export function calldataBytes(hex: string): bigint {
  const body = hex.startsWith('0x') || hex.startsWith('0X') ? hex.slice(2) : hex;
  const digits = body.replace(/[^0-9a-fA-F]/g, '').length;
  return BigInt(Math.ceil(digits / 2));
}

/** Keccak-256 of bytes given as "0x" hex text, as "0x" hex text. */
export function keccak256(hex: string): string {
  if (!isHexString(hex) || (hex.length - 2) % 2 !== 0) throw new Error('keccak256 takes "0x" hex bytes');
  return ethersKeccak256(hex);
}

/** True for "0x" and 40 hex digits, with a valid checksum when the case is mixed. */
export function isEvmAddress(text: unknown): text is string {
  if (typeof text !== 'string' || !/^0x[0-9a-fA-F]{40}$/.test(text)) return false;
  try {
    getAddress(text);
    return true;
  } catch {
    return false;
  }
}

function word(value: bigint): string {
  if (value < 0n || value > UINT256_MAX) throw new Error('value does not fit 256 bits');
  return value.toString(16).padStart(64, '0');
}

function addressWord(address: string): string {
  if (!isEvmAddress(address)) throw new Error(`Invalid address: ${String(address).slice(0, 60)}`);
  return address.slice(2).toLowerCase().padStart(64, '0');
}

export function balanceOfData(owner: string): string {
  return SELECTOR.balanceOf + addressWord(owner);
}

export function allowanceData(owner: string, spender: string): string {
  return SELECTOR.allowance + addressWord(owner) + addressWord(spender);
}

export function approveData(spender: string, amount: bigint): string {
  return SELECTOR.approve + addressWord(spender) + word(amount);
}

export function transferData(to: string, amount: bigint): string {
  return SELECTOR.transfer + addressWord(to) + word(amount);
}

/** Reads one uint256 answer word; anything but "0x" and exactly 64 hex digits is malformed. */
export function decodeUintWord(result: unknown, what: string): bigint {
  if (typeof result !== 'string' || !/^0x[0-9a-fA-F]{64}$/.test(result)) {
    throw new Error(`${what}: malformed answer word ${JSON.stringify(result)?.slice(0, 80) ?? String(result)}`);
  }
  return BigInt(result);
}

/** A JSON-RPC quantity ("0x" hex without leading zeros, or "0x0"); throws otherwise. */
export function decodeQuantity(result: unknown, what: string): bigint {
  if (typeof result !== 'string' || !/^0x[0-9a-fA-F]{1,64}$/.test(result)) {
    throw new Error(`${what}: malformed quantity ${JSON.stringify(result)?.slice(0, 80) ?? String(result)}`);
  }
  return BigInt(result);
}

export function toQuantity(value: bigint): string {
  return `0x${value.toString(16)}`;
}

/**
 * A wei or gas amount given as decimal digits or "0x" hex text (or a big
 * integer); null for anything else.
 */
export function parseIntegerText(value: unknown): bigint | null {
  if (typeof value === 'bigint') return value >= 0n ? value : null;
  if (typeof value !== 'string') return null;
  const t = value.trim();
  if (/^\d+$/.test(t)) return BigInt(t);
  if (/^0x[0-9a-fA-F]+$/.test(t)) return BigInt(t);
  return null;
}
