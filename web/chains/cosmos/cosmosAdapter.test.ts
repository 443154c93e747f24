// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TxRaw } from 'cosmjs-types/cosmos/tx/v1beta1/tx';
import { DirectSecp256k1HdWallet, encodePubkey, makeAuthInfoBytes, makeSignDoc, Registry } from '@cosmjs/proto-signing';
import { encodeSecp256k1Pubkey } from '@cosmjs/amino';
import { fromBase64, toHex } from '@cosmjs/encoding';
import { sha256 } from '@noble/hashes/sha2.js';
import { CosmosAdapter, cosmosFee } from './cosmosAdapter';
import { fakeThornode as fakeRest, thornodeEndpoint as restEndpoint, down, type Route } from '../thorchain/testing/fakeThornode';
import { cosmosTestKey, cosmosTestSigner, TEST_PHRASE } from './testing/testSigner';
import type { UnsignedTransaction } from '../chainAdapter';
import { WalletErrorCode } from '../../core/errors/walletError';

const SLOW = 30_000;
const OTHER = 'cosmos1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu';
const A = restEndpoint('cosmos-a');
const B = restEndpoint('cosmos-b');
const host = (e: { url: string }) => new URL(e.url).host;

let ME = '';

/** A hub REST node answering like the SDK's documented routes: account 1234 at sequence 9. */
function hub(opts: { balance?: string; account?: unknown | null } = {}): Route {
  return (url, init) => {
    if (url.pathname === `/cosmos/auth/v1beta1/accounts/${ME}`) {
      if (opts.account === null) return { status: 404, body: { code: 5, message: `rpc error: code = NotFound desc = account ${ME} not found`, details: [] } };
      return {
        status: 200,
        body: { account: opts.account ?? { '@type': '/cosmos.auth.v1beta1.BaseAccount', address: ME, pub_key: null, account_number: '1234', sequence: '9' } },
      };
    }
    if (url.pathname === `/cosmos/bank/v1beta1/balances/${ME}/by_denom` && url.searchParams.get('denom') === 'uatom') {
      return { status: 200, body: { balance: { denom: 'uatom', amount: opts.balance ?? '5000000' } } };
    }
    if (url.pathname === '/cosmos/tx/v1beta1/txs' && init?.method === 'POST') {
      const tx = fromBase64((JSON.parse(String(init.body)) as { tx_bytes: string }).tx_bytes);
      return { status: 200, body: { tx_response: { height: '0', txhash: toHex(sha256(tx)).toUpperCase(), codespace: '', code: 0, raw_log: '' } } };
    }
    return undefined;
  };
}

function adapter(routes: Record<string, Route> = { [host(A)]: hub() }) {
  const rest = fakeRest(routes);
  return { adapter: new CosmosAdapter({ api: { endpoints: [A, B], fetchImpl: rest.fetch, mode: 'mainnet' } }), requests: rest.requests };
}

async function reference() {
  const wallet = await DirectSecp256k1HdWallet.fromMnemonic(TEST_PHRASE, { prefix: 'cosmos' });
  const [account] = await wallet.getAccounts();
  return { wallet, address: account!.address };
}

describe('CosmosAdapter', () => {
  it(
    'derives the reference address of the test phrase and signs the reference library’s bytes, memo included',
    async () => {
      const { wallet, address } = await reference();
      ME = address;
      const { adapter: a } = adapter();
      expect(a.deriveAddress(cosmosTestKey().publicKey)).toBe(address);
      expect(a.validateAddress(address)).toBe(true);

      for (const memo of ['', 'SWAP:THOR.RUNE:thor1xyz']) {
        const built = await a.buildTransaction({ from: ME, to: OTHER, amount: '1.234567', memo });
        if (!built.ok) throw built.error;
        expect(built.value.estimatedFeeRaw).toBe('2000');
        const signer = cosmosTestSigner();
        const signed = await a.signTransaction(built.value, signer, 0);
        if (!signed.ok) throw signed.error;

        const registry = new Registry();
        const bodyBytes = registry.encodeTxBody({
          messages: [
            { typeUrl: '/cosmos.bank.v1beta1.MsgSend', value: { fromAddress: ME, toAddress: OTHER, amount: [{ denom: 'uatom', amount: '1234567' }] } },
          ],
          memo,
        });
        const pubkey = encodePubkey(encodeSecp256k1Pubkey(cosmosTestKey().publicKey));
        const authInfoBytes = makeAuthInfoBytes([{ pubkey, sequence: 9n }], [{ denom: 'uatom', amount: '2000' }], 200_000, undefined, undefined);
        const { signature, signed: doc } = await wallet.signDirect(ME, makeSignDoc(bodyBytes, authInfoBytes, 'cosmoshub-4', 1234));
        const ref = TxRaw.encode({ bodyBytes: doc.bodyBytes, authInfoBytes: doc.authInfoBytes, signatures: [fromBase64(signature.signature)] }).finish();
        expect(signed.value.serialized).toBe(Buffer.from(ref).toString('base64'));
        expect(signed.value.txHash).toBe(toHex(sha256(ref)).toUpperCase());
        expect(signer.digests).toHaveLength(1);
      }
    },
    SLOW,
  );

  it(
    'refuses before signing what would lose money or fail on chain',
    async () => {
      ME = (await reference()).address;
      const cases: Array<{ name: string; routes?: Record<string, Route>; params?: object; code: WalletErrorCode; text: RegExp }> = [
        {
          name: 'amount and fee above the uatom balance',
          routes: { [host(A)]: hub({ balance: '1002999' }) },
          params: { amount: '1.001' },
          code: WalletErrorCode.INSUFFICIENT_FUNDS,
          text: /^Not enough ATOM: this needs 1\.003 ATOM with the network fee \(paid in ATOM\) and the account holds 1\.002999 ATOM$/,
        },
        {
          name: 'an account the hub has never seen',
          routes: { [host(A)]: hub({ account: null, balance: '9000000' }) },
          code: WalletErrorCode.BUILD_FAILED,
          text: /does not know this account/,
        },
        {
          name: 'an account under another key type',
          routes: {
            [host(A)]: hub({
              account: {
                '@type': '/cosmos.auth.v1beta1.BaseAccount',
                address: ME,
                pub_key: { '@type': '/cosmos.crypto.multisig.LegacyAminoPubKey' },
                account_number: '1',
                sequence: '2',
              },
            }),
          },
          code: WalletErrorCode.BUILD_FAILED,
          text: /another kind of key/,
        },
        { name: 'a token send', params: { tokenId: 'usdc-cosmos' }, code: WalletErrorCode.INVALID_CONFIGURATION, text: /Only ATOM can be sent/ },
        { name: 'a memo over 512 bytes', params: { memo: 'x'.repeat(513) }, code: WalletErrorCode.BUILD_FAILED, text: /longer than 512 bytes/ },
        { name: 'a memo with a NUL', params: { memo: 'deposit\u0000 1' }, code: WalletErrorCode.BUILD_FAILED, text: /control characters/ },
        { name: 'a memo with a C1 control', params: { memo: 'deposit\u0085' }, code: WalletErrorCode.BUILD_FAILED, text: /control characters/ },
        { name: 'zero', params: { amount: '0' }, code: WalletErrorCode.INVALID_AMOUNT, text: /above zero/ },
        {
          name: 'finer than a uatom',
          params: { amount: '1.2345678' },
          code: WalletErrorCode.INVALID_AMOUNT,
          text: /^ATOM has 6 decimal places: enter at most 6 digits after the point\.$/,
        },
        { name: 'an exponent', params: { amount: '1e3' }, code: WalletErrorCode.INVALID_AMOUNT, text: /as a number/ },
        {
          name: 'an address of another chain',
          params: { to: 'osmo1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5a3kld2' },
          code: WalletErrorCode.INVALID_ADDRESS,
          text: /recipient/,
        },
      ];
      for (const c of cases) {
        const { adapter: a } = adapter(c.routes);
        const r = await a.buildTransaction({ from: ME, to: OTHER, amount: '1', ...c.params });
        expect(r.ok, c.name).toBe(false);
        if (!r.ok) {
          expect(r.error.code, c.name).toBe(c.code);
          expect(r.error.message, c.name).toMatch(c.text);
        }
      }
    },
    SLOW,
  );

  it(
    'reads the sequence of a vesting account from its base account',
    async () => {
      ME = (await reference()).address;
      const vesting = {
        '@type': '/cosmos.vesting.v1beta1.ContinuousVestingAccount',
        base_vesting_account: { base_account: { address: ME, account_number: '77', sequence: '3' } },
      };
      const { adapter: a } = adapter({ [host(A)]: hub({ account: vesting }) });
      const r = await a.buildTransaction({ from: ME, to: OTHER, amount: '1' });
      if (!r.ok) throw r.error;
      expect(r.value.raw).toMatchObject({ accountNumber: '77', sequence: '3', feeDenom: 'uatom' });
    },
    SLOW,
  );

  it(
    "signs only a transaction it built, with its fee in uatom, from the signer's address",
    async () => {
      ME = (await reference()).address;
      const { adapter: a } = adapter();
      const built = await a.buildTransaction({ from: ME, to: OTHER, amount: '1' });
      if (!built.ok) throw built.error;
      const raw = built.value.raw as Record<string, unknown>;
      const bad: UnsignedTransaction[] = [
        { ...built.value, raw: { ...raw, feeDenom: 'uosmo' } },
        { ...built.value, raw: { ...raw, from: OTHER } },
        { ...built.value, networkId: 'thorchain' },
      ];
      for (const tx of bad) {
        const signer = cosmosTestSigner();
        const r = await a.signTransaction(tx, signer, 0);
        expect(r.ok).toBe(false);
        expect(signer.digests).toHaveLength(0);
      }
    },
    SLOW,
  );

  it(
    'reads balances and fees, failing over and naming every provider when none answers',
    async () => {
      ME = (await reference()).address;
      const { adapter: a, requests } = adapter({ [host(A)]: down, [host(B)]: hub({ balance: '1234567' }) });
      const b = await a.getBalances(ME);
      expect(b.ok && b.value).toEqual([{ tokenId: 'atom-cosmos', symbol: 'ATOM', balance: '1.234567', balanceRaw: '1234567' }]);
      expect(requests.map((r) => r.split(' ')[0])).toEqual([host(A), host(B)]);

      const none = await adapter({
        [host(A)]: down,
        [host(B)]: () => ({ status: 200, body: { balance: { denom: 'uatom', amount: '1.5' } } }),
      }).adapter.getBalances(ME);
      expect(!none.ok && none.error.code).toBe(WalletErrorCode.INVALID_RPC_RESPONSE);
      const out = await adapter({ [host(A)]: down, [host(B)]: down }).adapter.getBalances(ME);
      expect(!out.ok && out.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
      expect(!out.ok && out.error.message).toMatch(/cosmos-a: HTTP 503.*cosmos-b: HTTP 503/);

      const fee = await a.estimateFee({ from: ME, to: OTHER, amount: '1' });
      expect(fee.ok && [fee.value.slow.feeRaw, fee.value.medium.feeRaw, fee.value.fast.fee]).toEqual(['1000', '2000', '0.005']);
      expect(cosmosFee('fast', 1n)).toBe(1n);
    },
    SLOW,
  );

  it(
    'reads no balance, account or confirmation out of an answer that does not carry one',
    async () => {
      ME = (await reference()).address;
      const HASH = 'AB'.repeat(32);
      const answering =
        (path: string, body: unknown): Route =>
        (url, init) =>
          url.pathname === path ? { status: 200, body } : hub()(url, init);

      const balance = `/cosmos/bank/v1beta1/balances/${ME}/by_denom`;
      for (const body of [{}, { balance: null }, { balance: { denom: 'uosmo', amount: '5000000' } }]) {
        const r = await adapter({ [host(A)]: answering(balance, body) }).adapter.getBalances(ME);
        expect(!r.ok && r.error.code, JSON.stringify(body)).toBe(WalletErrorCode.INVALID_RPC_RESPONSE);
      }

      const account = `/cosmos/auth/v1beta1/accounts/${ME}`;
      const base = { '@type': '/cosmos.auth.v1beta1.BaseAccount', address: ME, pub_key: null, account_number: '1234', sequence: '9' };
      for (const acc of [
        { ...base, account_number: undefined },
        { ...base, sequence: undefined },
        { ...base, address: OTHER },
      ]) {
        const built = await adapter({ [host(A)]: answering(account, { account: acc }) }).adapter.buildTransaction({ from: ME, to: OTHER, amount: '1' });
        expect(!built.ok && built.error.code, JSON.stringify(acc)).toBe(WalletErrorCode.INVALID_RPC_RESPONSE);
      }

      const status = async (body: unknown) => adapter({ [host(A)]: answering(`/cosmos/tx/v1beta1/txs/${HASH}`, body) }).adapter.getTransactionStatus(HASH);
      const result = (r: Record<string, unknown>) => ({ tx: { body: { messages: [] } }, tx_response: { height: '10', raw_log: '', ...r } });
      expect(await status(result({ txhash: HASH, code: 0 }))).toEqual({ ok: true, value: { kind: 'confirmed' } });
      expect(await status(result({ txhash: HASH, code: 5, raw_log: 'insufficient funds' }))).toEqual({
        ok: true,
        value: { kind: 'failed', reason: 'insufficient funds' },
      });
      for (const body of [result({ txhash: HASH }), result({ code: 0 }), result({ txhash: 'CD'.repeat(32), code: 0 })]) {
        const r = await status(body);
        expect(!r.ok && r.error.code, JSON.stringify(body)).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
      }
    },
    SLOW,
  );

  it(
    "broadcasts to the next provider after a refused connection and classifies the node's refusals",
    async () => {
      ME = (await reference()).address;
      const { adapter: a } = adapter();
      const built = await a.buildTransaction({ from: ME, to: OTHER, amount: '1' });
      if (!built.ok) throw built.error;
      const signed = await a.signTransaction(built.value, cosmosTestSigner(), 0);
      if (!signed.ok) throw signed.error;

      const sent = await adapter({ [host(A)]: down, [host(B)]: hub() }).adapter.broadcastTransaction(signed.value);
      expect(sent.ok && sent.value.txHash).toBe(signed.value.txHash);
      // A node naming the same hash in small letters, and one naming another (confirmed) transaction.
      const own = signed.value.txHash!;
      for (const txhash of [own.toLowerCase(), 'AB'.repeat(32)]) {
        const named: Route = () => ({ status: 200, body: { tx_response: { height: '0', txhash, codespace: '', code: 0, raw_log: '' } } });
        const r = await adapter({ [host(A)]: named }).adapter.broadcastTransaction(signed.value);
        expect(r.ok && [r.value.txHash, r.value.explorerUrl.includes(own)], txhash).toEqual([own, true]);
      }

      const refusal =
        (code: number, raw_log: string): Route =>
        () => ({ status: 200, body: { tx_response: { code, codespace: 'sdk', txhash: signed.value.txHash, raw_log } } });
      const seq = await adapter({
        [host(A)]: refusal(32, 'account sequence mismatch, expected 10, got 9: incorrect account sequence'),
      }).adapter.broadcastTransaction(signed.value);
      // A used sequence may be this very transaction landing earlier: the outcome stays open.
      expect(!seq.ok && seq.error.details.outcome).toBe('unknown_outcome');
      const low = refusal(13, 'insufficient fees; got: 1uatom required: 2000uatom: insufficient fee');
      // Two providers agreeing on a refusal settle it as refused.
      const fee = await adapter({ [host(A)]: low, [host(B)]: low }).adapter.broadcastTransaction(signed.value);
      expect(!fee.ok && [fee.error.details.outcome, fee.error.details.rejectReason]).toEqual(['rejected', 'fee_too_low']);
      const lost = new CosmosAdapter({ api: { endpoints: [A], fetchImpl: (() => Promise.reject(new TypeError('socket hang up'))) as typeof fetch } });
      const open = await lost.broadcastTransaction(signed.value);
      expect(open.ok).toBe(false);
      if (open.ok) return;
      expect(open.error.details.outcome).not.toBe('not_sent');
      expect(open.error.details?.txHash ?? JSON.stringify(open.error)).toContain(signed.value.txHash);
    },
    SLOW,
  );
});
