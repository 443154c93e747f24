import { blake2b } from '@noble/hashes/blake2.js';
import { BALANCES_PALLET, MORTAL_PERIOD, TRANSFER_KEEP_ALIVE } from './constants';
import { compact, concat, le } from './scale';

/*
 * A signed v4 extrinsic of balances.transfer_keep_alive for the Asset Hub
 * runtimes. Their transaction extensions carry, in order: the mortal era,
 * the compact nonce, the tip with no fee asset, and the metadata-hash mode
 * (off) in the extrinsic; the runtime's specVersion and transactionVersion, the genesis
 * hash, the era's block hash and no metadata hash in the signed payload.
 */

export interface TransferFields {
  to: Uint8Array;
  amount: bigint;
  nonce: bigint;
  specVersion: number;
  transactionVersion: number;
  genesisHash: Uint8Array;
  /** The block the era starts at: its number and hash. */
  blockNumber: bigint;
  blockHash: Uint8Array;
}

export function transferCall(to: Uint8Array, amount: bigint): Uint8Array {
  return concat(Uint8Array.of(BALANCES_PALLET, TRANSFER_KEEP_ALIVE, 0x00), to, compact(amount));
}

/** The two-byte mortal era of MORTAL_PERIOD blocks starting at the given block. */
export function mortalEra(blockNumber: bigint): Uint8Array {
  const period = BigInt(MORTAL_PERIOD);
  const phase = blockNumber % period;
  const low = Math.min(15, Math.max(1, Math.log2(MORTAL_PERIOD) - 1));
  return le(BigInt(low) | (phase << 4n), 2);
}

function extra(f: TransferFields): Uint8Array {
  return concat(mortalEra(f.blockNumber), compact(f.nonce), compact(0n), Uint8Array.of(0x00), Uint8Array.of(0x00));
}

/** The bytes the key signs: the payload itself, or its BLAKE2b-256 when it is longer than 256 bytes. */
export function signingPayload(f: TransferFields): Uint8Array {
  const payload = concat(
    transferCall(f.to, f.amount),
    extra(f),
    le(BigInt(f.specVersion), 4),
    le(BigInt(f.transactionVersion), 4),
    f.genesisHash,
    f.blockHash,
    Uint8Array.of(0x00),
  );
  return payload.length > 256 ? blake2b(payload, { dkLen: 32 }) : payload;
}

/** The signed extrinsic with its length prefix. */
export function signedExtrinsic(f: TransferFields, signer: Uint8Array, signature: Uint8Array): Uint8Array {
  const body = concat(Uint8Array.of(0x84, 0x00), signer, Uint8Array.of(0x00), signature, extra(f), transferCall(f.to, f.amount));
  return concat(compact(BigInt(body.length)), body);
}

export function extrinsicHash(extrinsic: Uint8Array): Uint8Array {
  return blake2b(extrinsic, { dkLen: 32 });
}
