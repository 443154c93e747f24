// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { actionCreators, createTransaction, encodeTransaction, Signature, SignedTransaction } from '@near-js/transactions';
import { KeyPairEd25519, KeyType, PublicKey } from '@near-js/crypto';
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58, base64 } from '@scure/base';
import { NearAdapter, classifyNearBroadcast } from './nearAdapter';
import { fakeThornode as fakeRpc, thornodeEndpoint as rpcEndpoint, down, type Route } from '../thorchain/testing/fakeThornode';
import { slip10Ed25519 } from '../stellar/testing/slip10';
import type { ChainSigner } from '../chainAdapter';
import { WalletErrorCode } from '../../core/errors/walletError';

const SLOW = 30_000;
const NEAR_PATH = "m/44'/397'/0'";
const A = rpcEndpoint('near-a');
const B = rpcEndpoint('near-b');
const host = (e: { url: string }) => new URL(e.url).host;
const BLOCK = base58.encode(sha256(new TextEncoder().encode('block')));
const ONE = 10n ** 24n;
const NEW_IMPLICIT = 'ab'.repeat(32);

function key() {
  return slip10Ed25519(NEAR_PATH);
}
function me() {
  return Buffer.from(key().publicKey).toString('hex');
}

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

type Accounts = Record<string, { amount: string; locked?: string; storage_usage: number } | undefined>;

/** A NEAR RPC node answering like its documented JSON-RPC: accounts, our access key at nonce 41, a gas price. */
function node(accounts: Accounts, extra: Record<string, (params: unknown) => unknown> = {}): Route {
  return (_url, init) => {
    const req = JSON.parse(String(init?.body)) as { id: unknown; method: string; params: Record<string, unknown> };
    const result = (r: unknown) => ({ status: 200, body: { jsonrpc: '2.0', id: req.id, result: r } });
    const error = (name: string, data: string) => ({
      status: 200,
      body: { jsonrpc: '2.0', id: req.id, error: { name: 'HANDLER_ERROR', cause: { name, info: {} }, code: -32000, message: 'Server error', data } },
    });
    if (extra[req.method]) return result(extra[req.method]!(req.params));
    if (req.method === 'gas_price') return result({ gas_price: '100000000' });
    if (req.method === 'query' && req.params.request_type === 'view_account') {
      const a = accounts[String(req.params.account_id)];
      if (!a) return error('UNKNOWN_ACCOUNT', `account ${String(req.params.account_id)} does not exist while viewing`);
      return result({
        amount: a.amount,
        locked: a.locked ?? '0',
        code_hash: '11111111111111111111111111111111',
        storage_usage: a.storage_usage,
        storage_paid_at: 0,
        block_height: 1,
        block_hash: BLOCK,
      });
    }
    if (req.method === 'query' && req.params.request_type === 'view_access_key') {
      if (!accounts[String(req.params.account_id)])
        return error('UNKNOWN_ACCESS_KEY', `Access key for public key ${String(req.params.public_key)} has never been observed on the node`);
      return result({ nonce: 41, permission: 'FullAccess', block_height: 1, block_hash: BLOCK });
    }
    return undefined;
  };
}

const rich = () => ({ [me()]: { amount: (5n * ONE).toString(), storage_usage: 182 }, 'bob.near': { amount: '1', storage_usage: 100 } });

function adapter(routes: Record<string, Route>) {
  const rpc = fakeRpc(routes);
  return { adapter: new NearAdapter({ api: { endpoints: [A, B], fetchImpl: rpc.fetch, mode: 'mainnet' } }), requests: rpc.requests };
}

describe('NearAdapter', () => {
  it(
    'derives the implicit account of the signer key and signs the reference library’s bytes',
    async () => {
      const k = key();
      const ref = new KeyPairEd25519(base58.encode(new Uint8Array([...k.privateKey, ...k.publicKey])));
      const { adapter: a } = adapter({ [host(A)]: node(rich()) });
      expect(a.deriveAddress(k.publicKey)).toBe(Buffer.from(ref.getPublicKey().data).toString('hex'));

      for (const [to, amount, deposit] of [
        ['bob.near', '1.5', 15n * 10n ** 23n],
        [NEW_IMPLICIT, '0.00182', 182n * 10n ** 19n],
      ] as const) {
        const built = await a.buildTransaction({ from: me(), to, amount });
        if (!built.ok) throw built.error;
        expect(built.value.estimatedFeeRaw).toBe((100_000_000n * 10n ** 12n).toString());
        const signer = testSigner();
        const signed = await a.signTransaction(built.value, signer, 0);
        if (!signed.ok) throw signed.error;

        const tx = createTransaction(me(), PublicKey.from(ref.getPublicKey().toString()), to, 42n, [actionCreators.transfer(deposit)], base58.decode(BLOCK));
        const hash = sha256(encodeTransaction(tx));
        const refSigned = new SignedTransaction({
          transaction: tx,
          signature: new Signature({ keyType: KeyType.ED25519, data: ref.sign(hash).signature }),
        }).encode();
        expect(signed.value.serialized).toBe(base64.encode(refSigned));
        expect(signed.value.txHash).toBe(base58.encode(hash));
        expect(signer.signed).toEqual([hash]);
      }
    },
    SLOW,
  );

  it(
    'refuses before signing what would lose money or fail on chain',
    async () => {
      const locked = { [me()]: { amount: (1n * ONE).toString(), storage_usage: 50_000 } }; // 0.5 NEAR of storage stake
      const cases: Array<{ name: string; accounts: Accounts; to?: string; amount: string; memo?: string; code: WalletErrorCode; text: RegExp }> = [
        {
          name: 'a named account that does not exist',
          accounts: rich(),
          to: 'nobody.near',
          amount: '1',
          code: WalletErrorCode.INVALID_ADDRESS,
          text: /^The NEAR account nobody\.near does not exist\. NEAR sent to it would come back, less the fee$/,
        },
        {
          name: 'a new implicit account below its storage deposit',
          accounts: rich(),
          to: NEW_IMPLICIT,
          amount: '0.001819',
          code: WalletErrorCode.INVALID_AMOUNT,
          text: /must be at least 0\.00182 NEAR for its storage/,
        },
        {
          name: 'spending into the storage stake',
          accounts: locked,
          to: 'bob.near',
          amount: '0.5',
          code: WalletErrorCode.INSUFFICIENT_FUNDS,
          text: /^Not enough NEAR: this needs 0\.5001 NEAR with the network fee and 0\.5 NEAR can be sent \(0\.5 NEAR stays locked for the account's storage\)$/,
        },
        {
          name: 'a sender that does not exist yet',
          accounts: {},
          to: 'bob.near',
          amount: '1',
          code: WalletErrorCode.INSUFFICIENT_FUNDS,
          text: /does not exist yet/,
        },
        {
          name: 'a memo',
          accounts: rich(),
          amount: '1',
          memo: 'exchange-tag-1',
          code: WalletErrorCode.BUILD_FAILED,
          text: /^A NEAR transfer cannot carry a memo$/,
        },
        {
          name: 'an Ethereum-style account',
          accounts: rich(),
          to: '0x' + 'ab'.repeat(20),
          amount: '1',
          code: WalletErrorCode.INVALID_ADDRESS,
          text: /recipient/,
        },
      ];
      for (const c of cases) {
        const r = await adapter({ [host(A)]: node({ 'bob.near': { amount: '1', storage_usage: 1 }, ...c.accounts }) }).adapter.buildTransaction({
          from: me(),
          to: c.to ?? 'bob.near',
          amount: c.amount,
          memo: c.memo,
        });
        expect(r.ok, c.name).toBe(false);
        if (!r.ok) {
          expect(r.error.code, c.name).toBe(c.code);
          expect(r.error.message, c.name).toMatch(c.text);
        }
      }
    },
    SLOW,
  );

  it('reads the balance with its storage stake, the fee from the gas price, and names every provider when none answers', async () => {
    const accounts = { [me()]: { amount: '3000000000000000000000000', locked: '0', storage_usage: 1000 } };
    const { adapter: a, requests } = adapter({ [host(A)]: down, [host(B)]: node(accounts, { gas_price: () => ({ gas_price: '200000000' }) }) });
    const b = await a.getBalances(me());
    expect(b.ok && b.value[0]).toEqual({
      tokenId: 'near-near',
      symbol: 'NEAR',
      balance: '3',
      balanceRaw: '3000000000000000000000000',
      reserve: { reserved: '0.01', reservedRaw: '10000000000000000000000', spendable: '2.99', spendableRaw: '2990000000000000000000000' },
    });
    expect(requests[0]).toMatch(/^near-a/);
    const fee = await a.estimateFee({ from: me(), to: 'bob.near', amount: '1' });
    expect(fee.ok && fee.value.medium.fee).toBe('0.0002');
    const none = await adapter({ [host(A)]: node(accounts) }).adapter.getBalances(NEW_IMPLICIT);
    expect(none.ok && none.value[0]!.balanceRaw).toBe('0');
    const out = await adapter({ [host(A)]: down, [host(B)]: down }).adapter.getBalances(me());
    expect(!out.ok && out.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    expect(!out.ok && out.error.message).toMatch(/near-a: HTTP 503.*near-b: HTTP 503/);
    const odd = await adapter({ [host(A)]: node({}, { query: () => ({ amount: 'lots', locked: '0', storage_usage: 1 }) }) }).adapter.getBalances(me());
    expect(!odd.ok && odd.error.code).toBe(WalletErrorCode.INVALID_RPC_RESPONSE);
  });

  it('names what a short send needs and what the account can spend, so that a Max built on an older fee fits once lowered', async () => {
    const { adapter: a } = adapter({
      [host(A)]: node({ [me()]: { amount: ONE.toString(), storage_usage: 50_000 }, 'bob.near': { amount: '1', storage_usage: 1 } }),
    });
    const short = await a.buildTransaction({ from: me(), to: 'bob.near', amount: '0.5' });
    if (short.ok) throw new Error('built');
    const fee = 100_000_000n * 10n ** 12n;
    expect(short.error.meta).toEqual({ required: (ONE / 2n + fee).toString(), available: (ONE / 2n).toString(), symbol: 'NEAR' });
    const built = await a.buildTransaction({ from: me(), to: 'bob.near', amount: '0.4999' });
    expect(built.ok && (built.value.raw as { amount: string }).amount).toBe((ONE / 2n - fee).toString());
  });

  it('takes a node that lacks the final block for a gap to fail over, never for an account that does not exist', async () => {
    const gap: Route = (url, init) => {
      const req = JSON.parse(String(init?.body)) as { id: unknown; method: string };
      if (req.method !== 'query') return node({})(url, init);
      const data = 'Block either has never been observed on the node or has been garbage collected: Finality(Final)';
      const error = { name: 'HANDLER_ERROR', cause: { name: 'UNKNOWN_BLOCK', info: {} }, code: -32000, message: 'Server error', data };
      return { status: 200, body: { jsonrpc: '2.0', id: req.id, error } };
    };
    const over = await adapter({ [host(A)]: gap, [host(B)]: node(rich()) }).adapter.getBalances(me());
    expect(over.ok && over.value[0]!.balanceRaw).toBe((5n * ONE).toString());
    const only = adapter({ [host(A)]: gap, [host(B)]: gap }).adapter;
    const balance = await only.getBalances(me());
    expect(!balance.ok && balance.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    const built = await only.buildTransaction({ from: me(), to: 'bob.near', amount: '1' });
    expect(!built.ok && built.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    expect(!built.ok && built.error.message).not.toMatch(/does not exist/);
  });

  it('classifies send_tx answers', () => {
    const ans = (json: unknown) => ({ status: 200, json, bodyText: JSON.stringify(json) }) as Parameters<typeof classifyNearBroadcast>[0];
    const invalid = (info: unknown) => ans({ error: { name: 'HANDLER_ERROR', cause: { name: 'INVALID_TRANSACTION', info }, code: -32000, data: info } });
    const rows: Array<[Parameters<typeof classifyNearBroadcast>[0], unknown]> = [
      [ans({ result: { final_execution_status: 'INCLUDED' } }), { kind: 'accepted', txHash: 'LOCAL' }],
      [invalid({ InvalidTxError: { InvalidNonce: { tx_nonce: 5, ak_nonce: 7 } } }), { kind: 'rejected', reason: 'nonce_conflict' }],
      [invalid({ InvalidTxError: { NotEnoughBalance: { signer_id: 'a', balance: '1', cost: '2' } } }), { kind: 'rejected', reason: 'insufficient_funds' }],
      [invalid({ InvalidTxError: 'Expired' }), { kind: 'rejected', reason: 'expired' }],
      [ans({ error: { name: 'HANDLER_ERROR', cause: { name: 'TIMEOUT_ERROR' }, code: -32000 } }), { kind: 'ambiguous' }],
      [{ status: 502, json: undefined, bodyText: 'Bad Gateway' } as Parameters<typeof classifyNearBroadcast>[0], { kind: 'ambiguous' }],
    ];
    for (const [answer, verdict] of rows) expect(classifyNearBroadcast(answer, 'LOCAL')).toMatchObject(verdict as object);
  });

  it(
    'broadcasts the signed bytes and keeps the outcome open with the local hash when the connection drops',
    async () => {
      const { adapter: a } = adapter({ [host(A)]: node(rich()) });
      const built = await a.buildTransaction({ from: me(), to: 'bob.near', amount: '1' });
      if (!built.ok) throw built.error;
      const signed = await a.signTransaction(built.value, testSigner(), 0);
      if (!signed.ok) throw signed.error;
      let sent = '';
      const sending = adapter({
        [host(A)]: node(rich(), { send_tx: (p) => ((sent = (p as { signed_tx_base64: string }).signed_tx_base64), { final_execution_status: 'INCLUDED' }) }),
      });
      const r = await sending.adapter.broadcastTransaction(signed.value);
      expect(r.ok && r.value.txHash).toBe(signed.value.txHash);
      expect(sent).toBe(signed.value.serialized);
      // A node naming another (final) transaction's hash has not named this one.
      const other = base58.encode(sha256(new TextEncoder().encode('another transaction')));
      const naming = adapter({
        [host(A)]: node(rich(), { send_tx: () => ({ final_execution_status: 'INCLUDED', transaction: { hash: other } }) }),
      });
      const followed = await naming.adapter.broadcastTransaction(signed.value);
      expect(followed.ok && [followed.value.txHash, followed.value.explorerUrl.includes(signed.value.txHash!)]).toEqual([signed.value.txHash, true]);
      const lost = new NearAdapter({ api: { endpoints: [A], fetchImpl: (() => Promise.reject(new TypeError('socket hang up'))) as typeof fetch } });
      const open = await lost.broadcastTransaction(signed.value);
      expect(open.ok).toBe(false);
      if (open.ok) return;
      expect(open.error.details.outcome).not.toBe('not_sent');
      expect(open.error.details.txHash ?? JSON.stringify(open.error)).toContain(signed.value.txHash);
    },
    SLOW,
  );
});
