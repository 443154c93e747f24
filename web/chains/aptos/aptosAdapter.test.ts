// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  Account,
  AccountAddress,
  ChainId,
  EntryFunction,
  generateSignedTransaction,
  generateUserTransactionHash,
  RawTransaction,
  SimpleTransaction,
  TransactionPayloadEntryFunction,
  U64,
} from '@aptos-labs/ts-sdk';
import { ed25519 } from '@noble/curves/ed25519.js';
import { AptosAdapter, classifyAptosBroadcast } from './aptosAdapter';
import { aptosRawBytes, type AptosTransferRaw } from './aptosAdapter';
import { encodeAptosSigned } from './bcs';
import { fakeThornode as fakeRest, thornodeEndpoint as restEndpoint, down, type Route } from '../thorchain/testing/fakeThornode';
import { slip10Ed25519, TEST_PHRASE } from '../stellar/testing/slip10';
import type { ChainSigner } from '../../core/chains/chainAdapter';
import { WalletErrorCode } from '../../core/errors/walletError';

const SLOW = 30_000;
const APTOS_PATH = "m/44'/637'/0'/0'/0'";
const A = restEndpoint('aptos-a');
const B = restEndpoint('aptos-b');
const host = (e: { url: string }) => new URL(e.url).host;
const NOW = Date.UTC(2026, 0, 2, 3, 4, 5);
const BOB = `0x${'b0'.repeat(32)}`;
const NEWBIE = `0x${'c1'.repeat(32)}`;

const key = () => slip10Ed25519(APTOS_PATH);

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

let ME = '';

/** A fullnode answering like its documented REST API: our account at sequence 7, Bob's account, a coin balance and gas prices. */
function node(opts: { balance?: string; fa?: Record<string, string>; authKey?: string; submit?: (body: unknown) => { status: number; body: unknown } } = {}): Route {
  return (url, init) => {
    const path = url.pathname;
    if (path === `/accounts/${ME}`) return { status: 200, body: { sequence_number: '7', authentication_key: opts.authKey ?? ME } };
    if (path === `/accounts/${BOB}`) return { status: 200, body: { sequence_number: '0', authentication_key: BOB } };
    if (path.startsWith('/accounts/')) return { status: 404, body: { message: `Account not found by Address(${path.slice(10)})`, error_code: 'account_not_found', vm_error_code: null } };
    if (path === '/view' && init?.method === 'POST') {
      const view = JSON.parse(String(init.body)) as { function: string; arguments: string[] };
      // A fungible asset's primary store: the view answers 0 for an account that never held it.
      if (view.function === '0x1::primary_fungible_store::balance') return { status: 200, body: [opts.fa?.[view.arguments[1]!] ?? '0'] };
      return { status: 200, body: [opts.balance ?? '500000000'] };
    }
    if (path === '/estimate_gas_price') return { status: 200, body: { deprioritized_gas_estimate: 100, gas_estimate: 100, prioritized_gas_estimate: 150 } };
    if (path === '/transactions' && init?.method === 'POST') return opts.submit?.(JSON.parse(String(init.body))) ?? { status: 202, body: { hash: '0x00', type: 'pending_transaction' } };
    return undefined;
  };
}

function adapter(routes: Record<string, Route>) {
  const rest = fakeRest(routes);
  return { adapter: new AptosAdapter({ api: { endpoints: [A, B], fetchImpl: rest.fetch, mode: 'mainnet' }, now: () => NOW }), requests: rest.requests };
}

describe('AptosAdapter', () => {
  it(
    'derives the reference address and signs the reference library’s bytes, also for a transfer that creates the account',
    async () => {
      const ref = Account.fromDerivationPath({ path: APTOS_PATH, mnemonic: TEST_PHRASE });
      ME = ref.accountAddress.toStringLong();
      const { adapter: a } = adapter({ [host(A)]: node() });
      expect(a.deriveAddress(key().publicKey)).toBe(ME);

      for (const [to, maxGas] of [
        [BOB, 2000n],
        [NEWBIE, 10000n],
      ] as const) {
        const built = await a.buildTransaction({ from: ME, to, amount: '1.23456789' });
        if (!built.ok) throw built.error;
        const signer = testSigner();
        const signed = await a.signTransaction(built.value, signer, 0);
        if (!signed.ok) throw signed.error;

        const payload = new TransactionPayloadEntryFunction(EntryFunction.build('0x1::aptos_account', 'transfer', [], [AccountAddress.from(to), new U64(123456789n)]));
        const raw = new RawTransaction(ref.accountAddress, 7n, payload, maxGas, 100n, BigInt(NOW / 1000) + 600n, new ChainId(1));
        const transaction = new SimpleTransaction(raw);
        const senderAuthenticator = ref.signTransactionWithAuthenticator(transaction);
        const refBytes = generateSignedTransaction({ transaction, senderAuthenticator });
        const sub = JSON.parse(String(signed.value.serialized)) as { signature: { signature: string } };
        const mine = encodeAptosSigned(aptosRawBytes(built.value.raw as AptosTransferRaw), key().publicKey, Buffer.from(sub.signature.signature.slice(2), 'hex'));
        expect(Buffer.from(mine).toString('hex')).toBe(Buffer.from(refBytes).toString('hex'));
        expect(signed.value.txHash).toBe(generateUserTransactionHash({ transaction, senderAuthenticator }));
        expect(built.value.estimatedFeeRaw).toBe((maxGas * 100n).toString());
        expect(signer.signed).toHaveLength(1);
      }
    },
    SLOW,
  );

  it('refuses before signing what would lose money or fail on chain', async () => {
    ME = Account.fromDerivationPath({ path: APTOS_PATH, mnemonic: TEST_PHRASE }).accountAddress.toStringLong();
    const cases: Array<{ name: string; route: Route; to: string; amount: string; memo?: string; code: WalletErrorCode; text: RegExp }> = [
      {
        name: 'a new account whose creation the balance cannot also pay for',
        route: node({ balance: '100500000' }),
        to: NEWBIE,
        amount: '1',
        code: WalletErrorCode.INSUFFICIENT_FUNDS,
        text: /^Not enough APT: this needs 1\.01 APT with the most the network fee can be \(the recipient has no Aptos account yet, and creating it is paid from this transfer's gas\) and the account holds 1\.005 APT$/,
      },
      { name: 'amount and fee above the balance', route: node({ balance: '100100000' }), to: BOB, amount: '1', code: WalletErrorCode.INSUFFICIENT_FUNDS, text: /^Not enough APT: this needs 1\.002 APT with the most the network fee can be and the account holds 1\.001 APT$/ },
      { name: 'a rotated key', route: node({ authKey: `0x${'ee'.repeat(32)}` }), to: BOB, amount: '1', code: WalletErrorCode.BUILD_FAILED, text: /key was changed/ },
      { name: 'a memo', route: node(), to: BOB, amount: '1', memo: '12345', code: WalletErrorCode.BUILD_FAILED, text: /^An Aptos transfer cannot carry a memo$/ },
      { name: 'a short address', route: node(), to: '0x1', amount: '1', code: WalletErrorCode.INVALID_ADDRESS, text: /recipient/ },
    ];
    for (const c of cases) {
      const r = await adapter({ [host(A)]: c.route }).adapter.buildTransaction({ from: ME, to: c.to, amount: c.amount, memo: c.memo });
      expect(r.ok, c.name).toBe(false);
      if (!r.ok) {
        expect(r.error.code, c.name).toBe(c.code);
        expect(r.error.message, c.name).toMatch(c.text);
      }
    }
  }, SLOW);

  it('reads the balance and fees, failing over, and names every provider when none answers', async () => {
    const USDC = '0xbae207659db88bea0cbead6da0ed00aac12edcdda169e591cd41c94180b46f3b';
    const { adapter: a, requests } = adapter({ [host(A)]: down, [host(B)]: node({ balance: '123456789', fa: { [USDC]: '2500000' } }) });
    const b = await a.getBalances(ME);
    expect(b.ok && b.value).toEqual([
      { tokenId: 'apt-aptos', symbol: 'APT', balance: '1.23456789', balanceRaw: '123456789' },
      { tokenId: 'usdc-aptos', symbol: 'USDC', balance: '2.5', balanceRaw: '2500000', contractAddress: USDC },
      { tokenId: 'usdt-aptos', symbol: 'USDT', balance: '0', balanceRaw: '0', contractAddress: '0x357b0b74bc833e95a115ad22604854d6b0fca151cecd94111770e5d6ffc9dc2b' },
    ]);
    expect(new Set(requests.map((r) => r.split(' ')[0]))).toEqual(new Set([host(A), host(B)]));
    const fee = await a.estimateFee({ from: ME, to: BOB, amount: '1' });
    expect(fee.ok && [fee.value.slow.feeRaw, fee.value.fast.fee]).toEqual(['200000', '0.003']);
    const odd = await adapter({ [host(A)]: () => ({ status: 200, body: { balance: 1 } }) }).adapter.getBalances(ME);
    expect(!odd.ok && odd.error.code).toBe(WalletErrorCode.INVALID_RPC_RESPONSE);
    const out = await adapter({ [host(A)]: down, [host(B)]: down }).adapter.getBalances(ME);
    expect(!out.ok && out.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    expect(!out.ok && out.error.message).toMatch(/aptos-a: HTTP 503.*aptos-b: HTTP 503/);
  });

  it('submits the signed JSON, classifies refusals, and keeps the outcome open with the local hash when the connection drops', async () => {
    const { adapter: a } = adapter({ [host(A)]: node() });
    const built = await a.buildTransaction({ from: ME, to: BOB, amount: '1' });
    if (!built.ok) throw built.error;
    const signed = await a.signTransaction(built.value, testSigner(), 0);
    if (!signed.ok) throw signed.error;
    let got: unknown = null;
    const sent = await adapter({ [host(A)]: node({ submit: (b) => ((got = b), { status: 202, body: { hash: signed.value.txHash, type: 'pending_transaction' } }) }) }).adapter.broadcastTransaction(signed.value);
    expect(sent.ok && sent.value.txHash).toBe(signed.value.txHash);
    expect(got).toMatchObject({ sender: ME, sequence_number: '7', payload: { function: '0x1::aptos_account::transfer', arguments: [BOB, '100000000'] } });

    const vm = (message: string) => ({ status: 400, json: { message, error_code: 'vm_error', vm_error_code: 1 }, bodyText: message }) as Parameters<typeof classifyAptosBroadcast>[0];
    expect(classifyAptosBroadcast(vm('Invalid transaction: Type: Validation Code: SEQUENCE_NUMBER_TOO_OLD'), 'h')).toMatchObject({ kind: 'rejected', reason: 'nonce_conflict' });
    expect(classifyAptosBroadcast(vm('Invalid transaction: Type: Validation Code: INSUFFICIENT_BALANCE_FOR_TRANSACTION_FEE'), 'h')).toMatchObject({ kind: 'rejected', reason: 'insufficient_funds' });
    expect(classifyAptosBroadcast({ status: 503, json: undefined, bodyText: 'busy' } as Parameters<typeof classifyAptosBroadcast>[0], 'h')).toMatchObject({ kind: 'ambiguous' });

    const lost = new AptosAdapter({ api: { endpoints: [A], fetchImpl: (() => Promise.reject(new TypeError('socket hang up'))) as typeof fetch } });
    const open = await lost.broadcastTransaction(signed.value);
    expect(open.ok).toBe(false);
    if (open.ok) return;
    expect(open.error.details.outcome).not.toBe('not_sent');
    expect(open.error.details.txHash ?? JSON.stringify(open.error)).toContain(signed.value.txHash);
  }, SLOW);
});
