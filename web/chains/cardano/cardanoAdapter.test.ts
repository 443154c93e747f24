// @vitest-environment node
import { describe, expect, it } from 'vitest';
import * as CSL from '@emurgo/cardano-serialization-lib-nodejs';
import { WalletErrorCode } from '../../core/errors/walletError';
import type { Answer } from '../../core/broadcast/runBroadcast';
import { CardanoAdapter, classifyCardanoBroadcast, type CardanoTxRaw } from './cardanoAdapter';
import { cardanoTestKeys, cardanoTestSigner } from './testing/testSigner';
import { adapterWith, koios, OTHER, OWN, utxo } from './testing/koiosWallet';

/** The reference library's signed transaction for the same fields. */
function referenceTx(raw: CardanoTxRaw): string {
  const inputs = CSL.TransactionInputs.new();
  for (const i of raw.inputs) inputs.add(CSL.TransactionInput.new(CSL.TransactionHash.from_hex(i.txHash), i.index));
  const outputs = CSL.TransactionOutputs.new();
  for (const o of raw.outputs) outputs.add(CSL.TransactionOutput.new(CSL.Address.from_bech32(o.address), CSL.Value.new(CSL.BigNum.from_str(o.coin))));
  const body = CSL.TransactionBody.new_tx_body(inputs, outputs, CSL.BigNum.from_str(raw.fee));
  body.set_ttl(CSL.BigNum.from_str(raw.ttl));
  const hash = CSL.FixedTransaction.new_from_body_bytes(body.to_bytes()).transaction_hash();
  const vkeys = CSL.Vkeywitnesses.new();
  vkeys.add(CSL.make_vkey_witness(hash, cardanoTestKeys().payment));
  const witnesses = CSL.TransactionWitnessSet.new();
  witnesses.set_vkeys(vkeys);
  return CSL.Transaction.new(body, witnesses, undefined).to_hex();
}

describe('CardanoAdapter', () => {
  it('derives the reference base address of the standard test phrase', () => {
    expect(new CardanoAdapter({ api: { mode: 'mainnet' } }).deriveAddress(cardanoTestKeys().publicKey)).toBe(OWN);
    const k = cardanoTestKeys().publicKey;
    const reference = CSL.BaseAddress.new(
      1,
      CSL.Credential.from_keyhash(CSL.PublicKey.from_bytes(k.slice(0, 32)).hash()),
      CSL.Credential.from_keyhash(CSL.PublicKey.from_bytes(k.slice(32)).hash()),
    );
    expect(reference.to_address().to_bech32()).toBe(OWN);
  });

  it.each([
    ['with change', '4', 2],
    ['emptying the address, the remainder left to the fee', '12.82', 1],
  ])('signs a transfer %s to the same bytes as the reference library', async (_name, amount, outputs) => {
    const { adapter } = adapterWith({ k: koios() });
    const built = await adapter.buildTransaction({ from: OWN, to: OTHER, amount });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as CardanoTxRaw;
    expect(raw.outputs).toHaveLength(outputs);
    expect(raw.ttl).toBe('140007200');
    const signed = await adapter.signTransaction(built.value, cardanoTestSigner(), 0);
    if (!signed.ok) throw signed.error;
    expect(signed.value.serialized).toBe(referenceTx(raw));
    const tx = CSL.Transaction.from_hex(String(signed.value.serialized));
    expect(signed.value.txHash).toBe(CSL.FixedTransaction.new_from_body_bytes(tx.body().to_bytes()).transaction_hash().to_hex());
    // The fee covers the reference library's minimum for the signed size, and the value balances.
    const minFee = BigInt(CSL.min_fee(tx, CSL.LinearFee.new(CSL.BigNum.from_str('44'), CSL.BigNum.from_str('155381'))).to_str());
    expect(BigInt(raw.fee)).toBeGreaterThanOrEqual(minFee);
    const outSum = raw.outputs.reduce((s, o) => s + BigInt(o.coin), 0n);
    const values: Record<string, bigint> = { ['aa'.repeat(32)]: 10_000_000n, ['bb'.repeat(32)]: 3_000_000n };
    expect(outSum + BigInt(raw.fee)).toBe(raw.inputs.reduce((s, i) => s + values[i.txHash]!, 0n));
  });

  it('leaves outputs that hold tokens alone', async () => {
    const { adapter } = adapterWith({ k: koios([utxo('aa'.repeat(32), 0, '50000000', true), utxo('bb'.repeat(32), 1, '6000000')]) });
    const built = await adapter.buildTransaction({ from: OWN, to: OTHER, amount: '2' });
    expect(built.ok && (built.value.raw as CardanoTxRaw).inputs).toEqual([{ txHash: 'bb'.repeat(32), index: 1 }]);
  });

  it.each([
    ['an output below the minimum value', '0.8', WalletErrorCode.DUST_THRESHOLD, /at least 0\.\d+ ADA in every output/],
    [
      'a change below the minimum value',
      '12.3',
      WalletErrorCode.DUST_THRESHOLD,
      /left over would be below Cardano's minimum of 0\.\d+ ADA .* send 12\.8\d+ ADA to empty/,
    ],
    ['more than the address holds', '13', WalletErrorCode.INSUFFICIENT_FUNDS, /Not enough ADA/],
  ])('refuses %s before signing', async (_name, amount, code, text) => {
    const built = await adapterWith({ k: koios() }).adapter.buildTransaction({ from: OWN, to: OTHER, amount });
    expect(built.ok).toBe(false);
    if (built.ok) return;
    expect(built.error.code).toBe(code);
    expect(built.error.message).toMatch(text);
  });

  it('reads the balance, an unseen address as zero, and the fee; names every host when none answers', async () => {
    const { adapter, requests } = adapterWith({ down: 'down', k: koios() });
    const b = await adapter.getBalances(OWN);
    expect(b.ok && b.value[0]).toMatchObject({ balance: '13', balanceRaw: '13000000' });
    expect(requests.slice(0, 2)).toEqual(['down.test POST /address_info', 'k.test POST /address_info']);
    const unseen = await adapter.getBalances(OTHER);
    expect(unseen.ok && unseen.value[0]?.balanceRaw).toBe('0');
    const fee = await adapter.estimateFee({ from: OWN, to: OTHER, amount: '1' });
    expect(fee.ok && Number(fee.value.medium.feeRaw)).toBeGreaterThan(155381);
    const none = await adapterWith({ a: 'down', b: 'down' }).adapter.getBalances(OWN);
    expect(!none.ok && none.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    expect(!none.ok && none.error.message).toMatch(/a: HTTP 503.*b: HTTP 503/);
  });

  it('accepts only the addresses of its own network', () => {
    const a = new CardanoAdapter({ api: { mode: 'mainnet' } });
    const testnet = CSL.EnterpriseAddress.new(0, CSL.Credential.from_keyhash(CSL.PublicKey.from_bytes(cardanoTestKeys().publicKey.slice(0, 32)).hash()))
      .to_address()
      .to_bech32();
    expect([OWN, OTHER, testnet, `${OWN.slice(0, -1)}x`, 'DdzFFzCqrhsw'].map((x) => a.validateAddress(x))).toEqual([true, true, false, false, false]);
    expect(new CardanoAdapter({ api: { mode: 'testnet' } }).validateAddress(testnet)).toBe(true);
  });
});

describe('Cardano spendable balance', () => {
  const T = (i: number) => String(i).repeat(64).slice(0, 64);
  it('refuses more than the ADA-only outputs hold with the amounts, naming the ADA kept beside tokens', async () => {
    const { adapter } = adapterWith({ k: koios([utxo(T(1), 0, '49800000', true), utxo(T(2), 0, '6000000')]) });
    const r = await adapter.buildTransaction({ from: OWN, to: OTHER, amount: '55.6' });
    if (r.ok) throw new Error('built');
    expect(r.error.code).toBe(WalletErrorCode.INSUFFICIENT_FUNDS);
    expect(r.error.message).toMatch(/can spend 6 ADA \(49\.8 ADA more is held beside tokens, which this wallet does not spend\)$/);
    expect(r.error.meta).toMatchObject({ available: '6000000', symbol: 'ADA' });
    expect(BigInt(r.error.meta!.required as string)).toBeGreaterThan(55_600_000n);
  });
});

describe('Cardano broadcasts', () => {
  const answer = (json: unknown, status = 200): Answer => ({ status, json, bodyText: JSON.stringify(json) }) as Answer;
  const error = (code: number, message: string, data?: unknown) =>
    answer({ jsonrpc: '2.0', method: 'submitTransaction', error: { code, message, data }, id: null }, 400);

  it.each([
    [answer({ jsonrpc: '2.0', result: { transaction: { id: 'AB'.repeat(32) } } }), { kind: 'accepted', txHash: 'ab'.repeat(32) }],
    [error(3117, 'The transaction contains unknown UTxO references as inputs.'), { kind: 'rejected', reason: 'nonce_conflict' }],
    [error(3118, 'The transaction is outside of its validity interval.'), { kind: 'rejected', reason: 'expired' }],
    [error(3122, 'Insufficient fee! The transaction does not cover the minimum fee.'), { kind: 'rejected', reason: 'fee_too_low' }],
    [error(3999, 'Something the ledger invented later.'), { kind: 'rejected', reason: 'other' }],
    [error(-32602, 'Invalid params'), { kind: 'unrecognized' }],
  ])('classifies %#', (a, expected) => {
    expect(classifyCardanoBroadcast(a)).toMatchObject(expected);
  });

  it('submits the hex through the Ogmios bridge and follows its own id, whatever id the node names; a lost answer stays open with the local id', async () => {
    let sent: unknown;
    const ok = adapterWith({ k: koios(undefined, (_p, body) => ((sent = body), undefined)) });
    await ok.adapter.broadcastTransaction({ networkId: 'cardano', serialized: '84a4', txHash: 'cd'.repeat(32) });
    expect(sent).toMatchObject({ method: 'submitTransaction', params: { transaction: { cbor: '84a4' } } });
    // The node naming the same id in capitals, and naming another (confirmed) transaction.
    for (const named of ['CD'.repeat(32), 'ef'.repeat(32)]) {
      const node = koios(undefined, () => ({ body: { jsonrpc: '2.0', method: 'submitTransaction', result: { transaction: { id: named } }, id: null } }));
      const good = await adapterWith({ k: node }).adapter.broadcastTransaction({ networkId: 'cardano', serialized: '84a4', txHash: 'cd'.repeat(32) });
      expect(good.ok && [good.value.txHash, good.value.explorerUrl.includes('cd'.repeat(32))], named).toEqual(['cd'.repeat(32), true]);
    }
    const lost = adapterWith({
      k: koios(undefined, () => {
        throw new TypeError('socket hang up');
      }),
    });
    const open = await lost.adapter.broadcastTransaction({ networkId: 'cardano', serialized: '84a4', txHash: 'cd'.repeat(32) });
    expect(!open.ok && open.error.code).toBe(WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN);
    expect(JSON.stringify(!open.ok && open.error)).toContain('cd'.repeat(32));
  });
});
