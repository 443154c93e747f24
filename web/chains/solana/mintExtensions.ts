import { base58 } from '@scure/base';

/*
 * What a Token-2022 mint's extensions do to a transfer, read from the mint's
 * own bytes: the transfer fee (withheld from what the recipient receives) and
 * the transfer hook (a program every transfer must call, with accounts of its
 * own). The bytes are the base mint (82), padding to the token account's
 * length (165), the account type (1 for a mint), then type-length-value
 * entries, each a u16 type and a u16 length, little-endian.
 */

const MINT_SIZE = 82;
const ACCOUNT_SIZE = 165;
const ACCOUNT_TYPE_MINT = 1;
const EXTENSION_UNINITIALIZED = 0;
const EXTENSION_TRANSFER_FEE_CONFIG = 1;
const EXTENSION_TRANSFER_HOOK = 14;
const TRANSFER_FEE_CONFIG_BYTES = 108;
const TRANSFER_HOOK_BYTES = 64;
/** The token program refuses a fee rate above 100%. */
const MAX_FEE_BASIS_POINTS = 10_000;

export interface TransferFee {
  /** The first epoch this fee applies in. */
  epoch: bigint;
  maximumFee: bigint;
  basisPoints: number;
}

export interface TransferFeeConfig {
  older: TransferFee;
  newer: TransferFee;
}

export interface MintTransferRules {
  transferFee: TransferFeeConfig | null;
  /** The program a transfer must call, or null when the mint names none. */
  transferHookProgram: string | null;
}

/** The transfer fee and transfer hook of a mint's data; throws for data that is not a mint's. */
export function readMintTransferRules(data: Uint8Array): MintTransferRules {
  const rules: MintTransferRules = { transferFee: null, transferHookProgram: null };
  if (data.length === MINT_SIZE) return rules;
  if (data.length <= ACCOUNT_SIZE || data[ACCOUNT_SIZE] !== ACCOUNT_TYPE_MINT) throw new Error('the mint account holds no mint');
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  let at = ACCOUNT_SIZE + 1;
  while (at + 4 <= data.length) {
    const type = view.getUint16(at, true);
    const length = view.getUint16(at + 2, true);
    if (type === EXTENSION_UNINITIALIZED) break;
    const start = at + 4;
    if (start + length > data.length) throw new Error('the mint has a truncated extension');
    if (type === EXTENSION_TRANSFER_FEE_CONFIG) {
      if (length !== TRANSFER_FEE_CONFIG_BYTES) throw new Error('the mint has a malformed transfer fee');
      // Two authorities (32 bytes each) and the withheld amount (8) come first.
      rules.transferFee = { older: transferFeeAt(view, start + 72), newer: transferFeeAt(view, start + 90) };
    } else if (type === EXTENSION_TRANSFER_HOOK) {
      if (length !== TRANSFER_HOOK_BYTES) throw new Error('the mint has a malformed transfer hook');
      // The authority, then the program id; all zeros names no program.
      const program = data.subarray(start + 32, start + 64);
      rules.transferHookProgram = program.some((b) => b !== 0) ? base58.encode(program) : null;
    }
    at = start + length;
  }
  return rules;
}

function transferFeeAt(view: DataView, at: number): TransferFee {
  const fee = { epoch: view.getBigUint64(at, true), maximumFee: view.getBigUint64(at + 8, true), basisPoints: view.getUint16(at + 16, true) };
  if (fee.basisPoints > MAX_FEE_BASIS_POINTS) throw new Error('the mint has a transfer fee above 100%');
  return fee;
}

/**
 * The fee the token program withholds from a transfer of `amount` in `epoch`,
 * as it computes it: the newer fee from its epoch on, else the older; the rate
 * rounded up, capped at the maximum fee.
 */
export function transferFeeOf(config: TransferFeeConfig, epoch: bigint, amount: bigint): bigint {
  const fee = epoch >= config.newer.epoch ? config.newer : config.older;
  if (fee.basisPoints === 0 || amount === 0n) return 0n;
  const bps = BigInt(MAX_FEE_BASIS_POINTS);
  const raw = (amount * BigInt(fee.basisPoints) + bps - 1n) / bps;
  return raw < fee.maximumFee ? raw : fee.maximumFee;
}
