import { blake2b } from '@noble/hashes/blake2.js';
import { hexToBytes } from '@noble/hashes/utils.js';
import { CborMap, CborTag, encodeCbor, type Cbor } from './cbor';
import { UTXO_ENTRY_OVERHEAD_BYTES } from './constants';
import type { FeeParams, Utxo } from './koios';

/*
 * The one transaction shape this wallet sends: ADA-only inputs, the
 * payment output and an optional change output (each as [address, coin]),
 * the fee and a time to live; one key witness. The body's BLAKE2b-256 hash
 * is the transaction id and what the key signs.
 */

export interface CardanoTxFields {
  inputs: Array<{ txHash: string; index: number }>;
  outputs: Array<{ address: Uint8Array; coin: bigint }>;
  fee: bigint;
  ttl: bigint;
}

/** The set tag the Conway ledger writes before a set of inputs. */
const SET_TAG = 258;

export function encodeBody(f: CardanoTxFields): Uint8Array {
  const inputs = [...f.inputs]
    .sort((a, b) => (a.txHash === b.txHash ? a.index - b.index : a.txHash < b.txHash ? -1 : 1))
    .map((i): Cbor => [hexToBytes(i.txHash), i.index]);
  return encodeCbor(
    new CborMap([
      [0, new CborTag(SET_TAG, inputs)],
      [1, f.outputs.map((o): Cbor => [o.address, o.coin])],
      [2, f.fee],
      [3, f.ttl],
    ]),
  );
}

export function bodyHash(body: Uint8Array): Uint8Array {
  return blake2b(body, { dkLen: 32 });
}

/** The signed transaction: body, the witness set with one key witness, valid, no auxiliary data. */
export function encodeSignedTx(body: Uint8Array, vkey: Uint8Array, signature: Uint8Array): Uint8Array {
  const witnesses = encodeCbor(new CborMap([[0, new CborTag(SET_TAG, [[vkey, signature]])]]));
  const out = new Uint8Array(1 + body.length + witnesses.length + 2);
  out[0] = 0x84;
  out.set(body, 1);
  out.set(witnesses, 1 + body.length);
  out[out.length - 2] = 0xf5;
  out[out.length - 1] = 0xf6;
  return out;
}

/** The least coin an output to this address may carry. */
export function minUtxo(address: Uint8Array, coin: bigint, params: FeeParams): bigint {
  return (UTXO_ENTRY_OVERHEAD_BYTES + BigInt(encodeCbor([address, coin]).length)) * params.coinsPerUtxoByte;
}

/** The fee of a body once it carries one key witness. */
export function feeFor(f: CardanoTxFields, params: FeeParams): bigint {
  let fee = f.fee;
  for (let i = 0; i < 4; i++) {
    const size = BigInt(encodeSignedTx(encodeBody({ ...f, fee }), new Uint8Array(32), new Uint8Array(64)).length);
    const next = params.minFeeA * size + params.minFeeB;
    if (next <= fee) return fee;
    fee = next;
  }
  return fee;
}

export type Selection =
  | { ok: true; fields: CardanoTxFields }
  | { ok: false; needed: bigint; available: bigint; smallChange?: { change: bigint; minimum: bigint; sendAll: bigint } };

/**
 * Picks ADA-only outputs, largest first, until they pay the amount and the
 * fee with a change output of at least its minimum. A remainder too small
 * for its own output is left to the fee only when it is no larger than the
 * fee itself; a larger one is refused rather than given away.
 */
export function selectAndBuild(utxos: readonly Utxo[], to: Uint8Array, change: Uint8Array, amount: bigint, ttl: bigint, params: FeeParams): Selection {
  const spendable = utxos.filter((u) => !u.hasAssets).sort((a, b) => (a.value === b.value ? 0 : a.value > b.value ? -1 : 1));
  const inputs: Array<{ txHash: string; index: number }> = [];
  let total = 0n;
  let needed = amount;
  let smallChange: { change: bigint; minimum: bigint; sendAll: bigint } | undefined;
  for (const u of spendable) {
    inputs.push({ txHash: u.txHash, index: u.index });
    total += u.value;
    const withChange: CardanoTxFields = {
      inputs,
      outputs: [
        { address: to, coin: amount },
        { address: change, coin: total },
      ],
      fee: 0n,
      ttl,
    };
    const fee = feeFor(withChange, params);
    const rest = total - amount - fee;
    if (rest >= minUtxo(change, rest > 0n ? rest : 0n, params)) {
      return {
        ok: true,
        fields: {
          inputs: [...inputs],
          outputs: [
            { address: to, coin: amount },
            { address: change, coin: rest },
          ],
          fee,
          ttl,
        },
      };
    }
    const single: CardanoTxFields = { inputs, outputs: [{ address: to, coin: amount }], fee: 0n, ttl };
    const feeSingle = feeFor(single, params);
    const remainder = total - amount - feeSingle;
    if (remainder >= 0n && remainder <= feeSingle) {
      return { ok: true, fields: { inputs: [...inputs], outputs: [{ address: to, coin: amount }], fee: total - amount, ttl } };
    }
    if (remainder > 0n) smallChange = { change: remainder, minimum: minUtxo(change, remainder, params), sendAll: total - feeSingle };
    else smallChange = undefined;
    needed = amount + feeSingle;
  }
  return smallChange ? { ok: false, needed, available: total, smallChange } : { ok: false, needed, available: total };
}
