// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { Ed25519Keypair } from '@mysten/sui/keypairs/ed25519';
import { Transaction } from '@mysten/sui/transactions';
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58 } from '@scure/base';
import { SuiAdapter, classifySuiBroadcast, selectSuiGasCoins } from './suiAdapter';
import { fakeThornode as fakeRpc, thornodeEndpoint as rpcEndpoint, down, type Route } from '../thorchain/testing/fakeThornode';
import { slip10Ed25519, TEST_PHRASE } from '../stellar/testing/slip10';
import type { ChainSigner } from '../chainAdapter';
import { WalletErrorCode } from '../../core/errors/walletError';

const SLOW = 30_000;
const SUI_PATH = "m/44'/784'/0'/0'/0'";
const A = rpcEndpoint('sui-a');
const B = rpcEndpoint('sui-b');
const host = (e: { url: string }) => new URL(e.url).host;
const BOB = `0x${'b0'.repeat(32)}`;
const key = () => slip10Ed25519(SUI_PATH);

function testSigner(): ChainSigner & { signed: Uint8Array[] } {
  const k = key();
  const signed: Uint8Array[] = [];
  return {
    signed,
    async getPublicKey(networkId) {
      return { networkId, scheme: 'ed25519', publicKey: k.publicKey };
    },
    async signDigest(_n, _a, bytes) {
      signed.push(bytes);
      return { scheme: 'ed25519', bytes: ed25519.sign(bytes, k.privateKey) };
    },
  };
}

/** A coin as suix_getCoins lists it. */
function coin(i: number, balance: bigint) {
  const id = `0x${i.toString(16).padStart(64, '0')}`;
  return {
    coinType: '0x2::sui::SUI',
    coinObjectId: id,
    version: String(100 + i),
    digest: base58.encode(sha256(new Uint8Array([i]))),
    balance: balance.toString(),
    previousTransaction: base58.encode(sha256(new Uint8Array([0, i]))),
  };
}

type CoinRow = ReturnType<typeof coin>;

const USDC_TYPE = '0xdba34672e30cb065b1f93e3ab55318768fd6fef66c15942c9f7cb846e2f900e7::usdc::USDC';

/** A fullnode answering like its documented JSON-RPC: coins in pages of 50, the reference gas price, a balance. */
function node(coins: CoinRow[], extra: Record<string, (params: unknown[]) => unknown> = {}): Route {
  return (_url, init) => {
    const req = JSON.parse(String(init?.body)) as { id: unknown; method: string; params: unknown[] };
    const result = (r: unknown) => ({ status: 200, body: { jsonrpc: '2.0', id: req.id, result: r } });
    if (extra[req.method]) return result(extra[req.method]!(req.params));
    if (req.method === 'suix_getReferenceGasPrice') return result('750');
    if (req.method === 'suix_getBalance') {
      // Another coin type than SUI: this account holds none of it.
      if (req.params[1] !== '0x2::sui::SUI') return result({ coinType: req.params[1], coinObjectCount: 0, totalBalance: '0', lockedBalance: {} });
      return result({
        coinType: '0x2::sui::SUI',
        coinObjectCount: coins.length,
        totalBalance: coins.reduce((s, c) => s + BigInt(c.balance), 0n).toString(),
        lockedBalance: {},
      });
    }
    if (req.method === 'suix_getCoins') {
      const start = req.params[2] === null ? 0 : Number(req.params[2]);
      const page = coins.slice(start, start + 50);
      const more = start + 50 < coins.length;
      return result({ data: page, nextCursor: more ? String(start + 50) : null, hasNextPage: more });
    }
    return undefined;
  };
}

function adapter(routes: Record<string, Route>) {
  const rpc = fakeRpc(routes);
  return { adapter: new SuiAdapter({ api: { endpoints: [A, B], fetchImpl: rpc.fetch, mode: 'mainnet' } }), requests: rpc.requests };
}

const SUI = 1_000_000_000n;

describe('SuiAdapter', () => {
  it(
    'derives the reference address and signs the reference library’s bytes, paying with the largest coins',
    async () => {
      const ref = Ed25519Keypair.deriveKeypair(TEST_PHRASE, SUI_PATH);
      const me = ref.toSuiAddress();
      const coins = [coin(1, SUI / 2n), coin(2, 2n * SUI), coin(3, SUI)];
      const { adapter: a } = adapter({ [host(A)]: node(coins) });
      expect(a.deriveAddress(key().publicKey)).toBe(me);

      const built = await a.buildTransaction({ from: me, to: BOB, amount: '2.5' });
      if (!built.ok) throw built.error;
      const signer = testSigner();
      const signed = await a.signTransaction(built.value, signer, 0);
      if (!signed.ok) throw signed.error;

      const tx = new Transaction();
      tx.setSender(me);
      tx.setGasPrice(750);
      tx.setGasBudget(5_000_000);
      tx.setGasPayment([coins[1]!, coins[2]!].map((c) => ({ objectId: c.coinObjectId, version: c.version, digest: c.digest })));
      const [sent] = tx.splitCoins(tx.gas, [tx.pure.u64(2_500_000_000n)]);
      tx.transferObjects([sent!], tx.pure.address(BOB));
      const bytes = await tx.build();
      const { signature } = await ref.signTransaction(bytes);
      const mine = JSON.parse(String(signed.value.serialized)) as { txBytes: string; signature: string };
      expect(mine.txBytes).toBe(Buffer.from(bytes).toString('base64'));
      expect(mine.signature).toBe(signature);
      expect(signed.value.txHash).toBe(await tx.getDigest());
      expect(signer.signed).toHaveLength(1);
    },
    SLOW,
  );

  it('selects gas coins largest first, at most 256 of them', () => {
    const c = (i: number, b: bigint) => ({ objectId: `0x${i}`, version: 1n, digest: '', balance: b });
    expect(selectSuiGasCoins([c(1, 5n), c(2, 9n), c(3, 7n)], 15n)?.map((x) => x.objectId)).toEqual(['0x2', '0x3']);
    expect(selectSuiGasCoins([c(1, 5n)], 6n)).toBeNull();
    const many = Array.from({ length: 300 }, (_, i) => c(i, 1n));
    expect(selectSuiGasCoins(many, 256n)).toHaveLength(256);
    expect(selectSuiGasCoins(many, 257n)).toBeNull();
  });

  it(
    'refuses before signing what the gas coins cannot pay',
    async () => {
      const me = Ed25519Keypair.deriveKeypair(TEST_PHRASE, SUI_PATH).toSuiAddress();
      const dust = Array.from({ length: 300 }, (_, i) => coin(i + 1, 10_000_000n)); // 3 SUI in 0.01 coins
      const cases: Array<{ name: string; coins: CoinRow[]; amount: string; memo?: string; gasPrice?: string; code: WalletErrorCode; text: RegExp }> = [
        {
          name: 'amount and gas budget above the coins',
          coins: [coin(1, SUI)],
          amount: '0.996',
          code: WalletErrorCode.INSUFFICIENT_FUNDS,
          text: /^Not enough SUI: this needs 1\.001 SUI with the gas budget and the account holds 1 SUI$/,
        },
        {
          name: 'a node asking a gas price above the bound',
          coins: [coin(1, 10_000n * SUI)],
          amount: '0.1',
          gasPrice: '1000000',
          code: WalletErrorCode.FEE_TOO_HIGH,
          text: /^The Sui network fee could be up to 2 SUI, which is unusually high, so the transfer was stopped before signing\.$/,
        },
        { name: 'a memo', coins: [coin(1, SUI)], amount: '0.1', memo: 'tag', code: WalletErrorCode.BUILD_FAILED, text: /^A Sui transfer cannot carry a memo$/ },
        {
          name: 'more coins than a transaction can pay with',
          coins: dust,
          amount: '2.6',
          code: WalletErrorCode.BUILD_FAILED,
          text: /^This SUI is spread over more than 256 coins, more than one transaction can pay with\. Send a smaller amount first to merge them$/,
        },
      ];
      for (const c of cases) {
        const r = await adapter({ [host(A)]: node(c.coins, c.gasPrice ? { suix_getReferenceGasPrice: () => c.gasPrice } : {}) }).adapter.buildTransaction({
          from: me,
          to: BOB,
          amount: c.amount,
          memo: c.memo,
        });
        expect(r.ok, c.name).toBe(false);
        if (!r.ok) {
          expect(r.error.code, c.name).toBe(c.code);
          expect(r.error.message, c.name).toMatch(c.text);
        }
      }
      const fits = await adapter({ [host(A)]: node(dust) }).adapter.buildTransaction({ from: me, to: BOB, amount: '2.5' });
      expect(fits.ok && (fits.value.raw as { gasPayment: unknown[] }).gasPayment).toHaveLength(251);
    },
    SLOW,
  );

  it('reads the balance and the gas budget, failing over, and names every provider when none answers', async () => {
    const me = `0x${'a1'.repeat(32)}`;
    const { adapter: a, requests } = adapter({ [host(A)]: down, [host(B)]: node([coin(1, 1_234_567_891n)]) });
    const b = await a.getBalances(me);
    expect(b.ok && b.value).toEqual([
      { tokenId: 'sui-sui', symbol: 'SUI', balance: '1.234567891', balanceRaw: '1234567891' },
      { tokenId: 'usdc-sui', symbol: 'USDC', balance: '0', balanceRaw: '0', contractAddress: USDC_TYPE },
    ]);
    expect(requests[0]).toMatch(/^sui-a/);
    // A received USDC shows beside SUI; an answer about another coin type is not taken for it.
    const usdc = (answer: unknown) =>
      adapter({
        [host(A)]: node([coin(1, 5n)], { suix_getBalance: (p) => (p[1] === USDC_TYPE ? answer : { coinType: '0x2::sui::SUI', totalBalance: '5' }) }),
      }).adapter.getBalances(me);
    const held = await usdc({ coinType: USDC_TYPE, coinObjectCount: 2, totalBalance: '7500000', lockedBalance: {} });
    expect(held.ok && held.value[1]).toEqual({ tokenId: 'usdc-sui', symbol: 'USDC', balance: '7.5', balanceRaw: '7500000', contractAddress: USDC_TYPE });
    const wrong = await usdc({ coinType: '0x2::sui::SUI', totalBalance: '7500000' });
    expect(wrong.ok && wrong.value.map((e) => e.tokenId)).toEqual(['sui-sui']);
    const fee = await a.estimateFee({ from: me, to: BOB, amount: '1' });
    expect(fee.ok && fee.value.medium.fee).toBe('0.005');
    const dear = await adapter({ [host(A)]: node([], { suix_getReferenceGasPrice: () => '5000' }) }).adapter.estimateFee({ from: me, to: BOB, amount: '1' });
    expect(dear.ok && dear.value.fast.feeRaw).toBe('10000000');
    const odd = await adapter({ [host(A)]: node([], { suix_getBalance: () => ({ totalBalance: 12 }) }) }).adapter.getBalances(me);
    expect(!odd.ok && odd.error.code).toBe(WalletErrorCode.INVALID_RPC_RESPONSE);
    const out = await adapter({ [host(A)]: down, [host(B)]: down }).adapter.getBalances(me);
    expect(!out.ok && out.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    expect(!out.ok && out.error.message).toMatch(/sui-a: HTTP 503.*sui-b: HTTP 503/);
  });

  it(
    'executes the signed bytes, classifies answers, and keeps the outcome open with the local digest when the connection drops',
    async () => {
      const me = Ed25519Keypair.deriveKeypair(TEST_PHRASE, SUI_PATH).toSuiAddress();
      const coins = [coin(1, 3n * SUI)];
      const { adapter: a } = adapter({ [host(A)]: node(coins) });
      const built = await a.buildTransaction({ from: me, to: BOB, amount: '1' });
      if (!built.ok) throw built.error;
      const signed = await a.signTransaction(built.value, testSigner(), 0);
      if (!signed.ok) throw signed.error;
      let params: unknown[] = [];
      const exec = (p: unknown[]) => ((params = p), { digest: signed.value.txHash, effects: { status: { status: 'success' } } });
      const sent = await adapter({ [host(A)]: node(coins, { sui_executeTransactionBlock: exec }) }).adapter.broadcastTransaction(signed.value);
      expect(sent.ok && sent.value.txHash).toBe(signed.value.txHash);
      // A node naming another (executed) transaction's digest has not named this one, whether it ran or failed.
      const own = signed.value.txHash!;
      const other = base58.encode(new Uint8Array(32).fill(9));
      const naming = (status: string) => () => ({ digest: other, effects: { status: { status, error: 'InsufficientGas' } } });
      const followed = await adapter({ [host(A)]: node(coins, { sui_executeTransactionBlock: naming('success') }) }).adapter.broadcastTransaction(signed.value);
      expect(followed.ok && [followed.value.txHash, followed.value.explorerUrl.includes(own)]).toEqual([own, true]);
      const charged = await adapter({ [host(A)]: node(coins, { sui_executeTransactionBlock: naming('failure') }) }).adapter.broadcastTransaction(signed.value);
      expect(!charged.ok && [charged.error.details.feeCharged, charged.error.details.txHash]).toEqual([true, own]);
      const mine = JSON.parse(String(signed.value.serialized)) as { txBytes: string; signature: string };
      expect(params.slice(0, 2)).toEqual([mine.txBytes, [mine.signature]]);

      const ans = (json: unknown) => ({ status: 200, json, bodyText: JSON.stringify(json) }) as Parameters<typeof classifySuiBroadcast>[0];
      expect(classifySuiBroadcast(ans({ result: { digest: 'D', effects: { status: { status: 'failure', error: 'InsufficientGas' } } } }), 'L')).toMatchObject({
        kind: 'rejected',
        feeCharged: true,
        txHash: 'D',
      });
      expect(
        classifySuiBroadcast(
          ans({ error: { code: -32002, message: 'Transaction validator signing failed due to issues with transaction inputs: GasBalanceTooLow' } }),
          'L',
        ),
      ).toMatchObject({ kind: 'rejected', reason: 'insufficient_funds' });
      expect(
        classifySuiBroadcast(ans({ error: { code: -32002, message: 'Object 0x1 is not available for consumption, its current version: 9' } }), 'L'),
      ).toMatchObject({ kind: 'rejected', reason: 'nonce_conflict' });

      const lost = new SuiAdapter({ api: { endpoints: [A], fetchImpl: (() => Promise.reject(new TypeError('socket hang up'))) as typeof fetch } });
      const open = await lost.broadcastTransaction(signed.value);
      expect(open.ok).toBe(false);
      if (open.ok) return;
      expect(open.error.details.outcome).not.toBe('not_sent');
      expect(open.error.details.txHash ?? JSON.stringify(open.error)).toContain(signed.value.txHash);
    },
    SLOW,
  );
});
