// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { CardanoTxRaw } from '../chains/cardano/cardanoAdapter';
import { adapterWith, koios, OTHER, OWN, utxo } from '../chains/cardano/testing/koiosWallet';
import { spendableOf } from '../core/amount/amountEntry';
import { formatRawAmount } from '../core/amount/amounts';
import { buildSend } from './buildSend';
import { maxSendableRaw, toRaw } from './sendMath';

describe('Cardano Max in the send form', () => {
  const T = (i: number) => String(i).repeat(64).slice(0, 64);
  /** The form's Max: the spendable balance less the fee estimate, then the build (which may lower it once). */
  async function sendMax(utxos: ReturnType<typeof utxo>[]) {
    const { adapter } = adapterWith({ k: koios(utxos) });
    const b = await adapter.getBalances(OWN);
    if (!b.ok) throw b.error;
    const fee = await adapter.estimateFee({ from: OWN, to: OTHER, amount: '0.000001' });
    if (!fee.ok) throw fee.error;
    const max = maxSendableRaw({ spendableRaw: toRaw(spendableOf(b.value[0]), 6)!, feeRaw: BigInt(fee.value.medium.feeRaw), paysFee: true });
    const built = await buildSend(adapter, { from: OWN, to: OTHER, amount: formatRawAmount(max, 6) }, { decimals: 6, max: true });
    return { entry: b.value[0]!, max, built };
  }

  it.each([
    // ADA-only outputs | outputs beside tokens | spendable | kept apart
    ['one ADA-only output beside a token output', [utxo(T(1), 0, '49800000', true), utxo(T(2), 0, '6000000')], '6', '49.8'],
    [
      'several ADA-only outputs, whose fee is above the estimate',
      [utxo(T(1), 0, '2000000'), utxo(T(2), 0, '2000000'), utxo(T(3), 0, '2000000'), utxo(T(4), 0, '3000000', true)],
      '6',
      '3',
    ],
    ['no token outputs', [utxo(T(1), 0, '10000000'), utxo(T(2), 1, '3000000')], '13', null],
  ])('offers as Max what a send can take: %s', async (_name, utxos, spendable, kept) => {
    const { entry, max, built } = await sendMax(utxos);
    expect(spendableOf(entry)).toBe(spendable);
    expect(entry.reserve?.reserved ?? null).toBe(kept);
    if (!built.ok) throw built.error;
    const raw = built.value.unsigned!.raw as CardanoTxRaw;
    // Every ADA-only output is spent, none beside tokens, and nothing is left behind but the fee.
    expect(raw.inputs.map((i) => i.txHash).sort()).toEqual(
      utxos
        .filter((u) => u.asset_list.length === 0)
        .map((u) => u.tx_hash)
        .sort(),
    );
    expect(raw.outputs).toHaveLength(1);
    expect(BigInt(raw.outputs[0]!.coin) + BigInt(raw.fee)).toBe(toRaw(spendable, 6));
    expect(BigInt(raw.outputs[0]!.coin)).toBeLessThanOrEqual(max);
  });
});
