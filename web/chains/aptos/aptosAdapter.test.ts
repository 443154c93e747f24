// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  Account,
  AccountAddress,
  ChainId,
  Deserializer,
  EntryFunction,
  generateSignedTransaction,
  generateUserTransactionHash,
  parseTypeTag,
  RawTransaction,
  SignedTransaction,
  SimpleTransaction,
  TransactionPayloadEntryFunction,
  U64,
} from '@aptos-labs/ts-sdk';
import { ed25519 } from '@noble/curves/ed25519.js';
import { AptosAdapter, classifyAptosBroadcast, aptosTokenOf } from './aptosAdapter';
import { aptosRawBytes, type AptosTransferRaw } from './aptosAdapter';
import { encodeAptosSigned } from './bcs';
import { fakeThornode as fakeRest, thornodeEndpoint as restEndpoint, down, type Route } from '../thorchain/testing/fakeThornode';
import { slip10Ed25519, TEST_PHRASE } from '../stellar/testing/slip10';
import type { ChainSigner } from '../chainAdapter';
import { WalletErrorCode } from '../../core/errors/walletError';
import { formatRawAmount } from '../../core/amount/amounts';
import { resetChainDecimalsForTests, setExtraTokens, tokenRegistry, type TokenRecord } from '../tokens';
import { clearDiscoveredTokensAfterEach, discoveredToken } from '../../test/discoveredToken';

const SLOW = 30_000;
const APTOS_PATH = "m/44'/637'/0'/0'/0'";
const A = restEndpoint('aptos-a');
const B = restEndpoint('aptos-b');
const host = (e: { url: string }) => new URL(e.url).host;
const NOW = Date.UTC(2026, 0, 2, 3, 4, 5);
const BOB = `0x${'b0'.repeat(32)}`;
const NEWBIE = `0x${'c1'.repeat(32)}`;
const USDC = '0xbae207659db88bea0cbead6da0ed00aac12edcdda169e591cd41c94180b46f3b';
const USDT = '0x357b0b74bc833e95a115ad22604854d6b0fca151cecd94111770e5d6ffc9dc2b';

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
function node(
  opts: { balance?: string; fa?: Record<string, string>; authKey?: string; gas?: number; submit?: (body: unknown) => { status: number; body: unknown } } = {},
): Route {
  return (url, init) => {
    const path = url.pathname;
    if (path === `/accounts/${ME}`) return { status: 200, body: { sequence_number: '7', authentication_key: opts.authKey ?? ME } };
    if (path === `/accounts/${BOB}`) return { status: 200, body: { sequence_number: '0', authentication_key: BOB } };
    if (path.startsWith('/accounts/'))
      return { status: 404, body: { message: `Account not found by Address(${path.slice(10)})`, error_code: 'account_not_found', vm_error_code: null } };
    if (path === '/view' && init?.method === 'POST') {
      const view = JSON.parse(String(init.body)) as { function: string; arguments: string[] };
      // A fungible asset's primary store: the view answers 0 for an account that never held it.
      if (view.function === '0x1::primary_fungible_store::balance') return { status: 200, body: [opts.fa?.[view.arguments[1]!] ?? '0'] };
      return { status: 200, body: [opts.balance ?? '500000000'] };
    }
    if (path === '/estimate_gas_price')
      return {
        status: 200,
        body: opts.gas ? { gas_estimate: opts.gas } : { deprioritized_gas_estimate: 100, gas_estimate: 100, prioritized_gas_estimate: 150 },
      };
    if (path === '/transactions' && init?.method === 'POST')
      return opts.submit?.(JSON.parse(String(init.body))) ?? { status: 202, body: { hash: '0x00', type: 'pending_transaction' } };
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

        const payload = new TransactionPayloadEntryFunction(
          EntryFunction.build('0x1::aptos_account', 'transfer', [], [AccountAddress.from(to), new U64(123456789n)]),
        );
        const raw = new RawTransaction(ref.accountAddress, 7n, payload, maxGas, 100n, BigInt(NOW / 1000) + 600n, new ChainId(1));
        const transaction = new SimpleTransaction(raw);
        const senderAuthenticator = ref.signTransactionWithAuthenticator(transaction);
        const refBytes = generateSignedTransaction({ transaction, senderAuthenticator });
        const sub = JSON.parse(String(signed.value.serialized)) as { signature: { signature: string } };
        const mine = encodeAptosSigned(
          aptosRawBytes(built.value.raw as AptosTransferRaw),
          key().publicKey,
          Buffer.from(sub.signature.signature.slice(2), 'hex'),
        );
        expect(Buffer.from(mine).toString('hex')).toBe(Buffer.from(refBytes).toString('hex'));
        expect(signed.value.txHash).toBe(generateUserTransactionHash({ transaction, senderAuthenticator }));
        expect(built.value.estimatedFeeRaw).toBe((maxGas * 100n).toString());
        expect(signer.signed).toHaveLength(1);
      }
    },
    SLOW,
  );

  it(
    'refuses before signing what would lose money or fail on chain',
    async () => {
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
        {
          name: 'amount and fee above the balance',
          route: node({ balance: '100100000' }),
          to: BOB,
          amount: '1',
          code: WalletErrorCode.INSUFFICIENT_FUNDS,
          text: /^Not enough APT: this needs 1\.002 APT with the most the network fee can be and the account holds 1\.001 APT$/,
        },
        {
          name: 'a node asking a gas price 10,000 times the floor',
          route: node({ gas: 1_000_000 }),
          to: BOB,
          amount: '1',
          code: WalletErrorCode.FEE_TOO_HIGH,
          text: /^The Aptos network fee could be up to 20 APT, which is unusually high, so the transfer was stopped before signing\.$/,
        },
        {
          name: 'a rotated key',
          route: node({ authKey: `0x${'ee'.repeat(32)}` }),
          to: BOB,
          amount: '1',
          code: WalletErrorCode.BUILD_FAILED,
          text: /key was changed/,
        },
        {
          name: 'a memo',
          route: node(),
          to: BOB,
          amount: '1',
          memo: '12345',
          code: WalletErrorCode.BUILD_FAILED,
          text: /^An Aptos transfer cannot carry a memo$/,
        },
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
    },
    SLOW,
  );

  it(
    'signs a USDC fungible-asset transfer byte for byte as the reference library, decoding to the metadata, recipient and amount',
    async () => {
      const ref = Account.fromDerivationPath({ path: APTOS_PATH, mnemonic: TEST_PHRASE });
      ME = ref.accountAddress.toStringLong();
      const { adapter: a } = adapter({ [host(A)]: node({ fa: { [USDC]: '5000000' } }) });
      const built = await a.buildTransaction({ from: ME, to: NEWBIE, amount: '2.5', tokenId: 'usdc-aptos', contractAddress: USDC });
      if (!built.ok) throw built.error;
      expect(built.value.estimatedFeeRaw).toBe('1000000');
      const signer = testSigner();
      const signed = await a.signTransaction(built.value, signer, 0);
      if (!signed.ok) throw signed.error;
      expect(signer.signed).toHaveLength(1);

      const payload = new TransactionPayloadEntryFunction(
        EntryFunction.build(
          '0x1::primary_fungible_store',
          'transfer',
          [parseTypeTag('0x1::fungible_asset::Metadata')],
          [AccountAddress.from(USDC), AccountAddress.from(NEWBIE), new U64(2_500_000n)],
        ),
      );
      const transaction = new SimpleTransaction(new RawTransaction(ref.accountAddress, 7n, payload, 10000n, 100n, BigInt(NOW / 1000) + 600n, new ChainId(1)));
      const senderAuthenticator = ref.signTransactionWithAuthenticator(transaction);
      const refBytes = generateSignedTransaction({ transaction, senderAuthenticator });
      const sub = JSON.parse(String(signed.value.serialized)) as { payload: unknown; signature: { signature: string } };
      const mine = encodeAptosSigned(aptosRawBytes(built.value.raw as AptosTransferRaw), key().publicKey, Buffer.from(sub.signature.signature.slice(2), 'hex'));
      expect(Buffer.from(mine).toString('hex')).toBe(Buffer.from(refBytes).toString('hex'));
      expect(signed.value.txHash).toBe(generateUserTransactionHash({ transaction, senderAuthenticator }));

      const decoded = SignedTransaction.deserialize(new Deserializer(mine)).raw_txn.payload as TransactionPayloadEntryFunction;
      const call = decoded.entryFunction;
      expect(`${call.module_name.address.toStringLong()}::${call.module_name.name.identifier}::${call.function_name.identifier}`).toBe(
        `0x${'0'.repeat(63)}1::primary_fungible_store::transfer`,
      );
      expect(call.type_args.map((t) => t.toString())).toEqual(['0x1::fungible_asset::Metadata']);
      const args = call.args.map((x) => Buffer.from(x.bcsToBytes()).toString('hex'));
      expect(args).toEqual([USDC.slice(2), NEWBIE.slice(2), new U64(2_500_000n).bcsToHex().toStringWithoutPrefix()]);
      expect(new Deserializer(call.args[2]!.bcsToBytes()).deserializeU64()).toBe(2_500_000n);
      expect(sub.payload).toEqual({
        type: 'entry_function_payload',
        function: '0x1::primary_fungible_store::transfer',
        type_arguments: ['0x1::fungible_asset::Metadata'],
        arguments: [USDC, NEWBIE, '2500000'],
      });
    },
    SLOW,
  );

  it(
    'refuses a foreign or tampered token address, and a token send the balances cannot cover, before any signature',
    async () => {
      ME = Account.fromDerivationPath({ path: APTOS_PATH, mnemonic: TEST_PHRASE }).accountAddress.toStringLong();
      const FOREIGN = `0x${'ab'.repeat(32)}`;
      const known = "This token can't be sent on Aptos: its address is not the one this wallet knows for it";
      const cases: Array<{ name: string; tokenId?: string; contractAddress?: string; route?: Route; amount?: string; code: WalletErrorCode; text: string }> = [
        {
          name: 'a foreign metadata address under the USDC id',
          tokenId: 'usdc-aptos',
          contractAddress: FOREIGN,
          code: WalletErrorCode.INVALID_CONFIGURATION,
          text: known,
        },
        { name: "USDT's address under the USDC id", tokenId: 'usdc-aptos', contractAddress: USDT, code: WalletErrorCode.INVALID_CONFIGURATION, text: known },
        { name: 'a foreign metadata address alone', contractAddress: FOREIGN, code: WalletErrorCode.INVALID_CONFIGURATION, text: known },
        { name: 'a short metadata address', tokenId: 'usdt-aptos', contractAddress: '0xa', code: WalletErrorCode.INVALID_CONFIGURATION, text: known },
        {
          name: 'a coin type in place of an address',
          tokenId: 'usdt-aptos',
          contractAddress: `${USDT}::coin::T`,
          code: WalletErrorCode.INVALID_CONFIGURATION,
          text: known,
        },
        {
          name: 'a token not in the registry',
          tokenId: 'wif-aptos',
          code: WalletErrorCode.INVALID_CONFIGURATION,
          text: 'Sending tokens on Aptos is supported for USDC and USDT only.',
        },
        {
          name: 'more USDT than held',
          tokenId: 'usdt-aptos',
          contractAddress: USDT,
          route: node({ fa: { [USDT]: '900000' } }),
          code: WalletErrorCode.INSUFFICIENT_FUNDS,
          text: 'Not enough USDT: this sends 1 USDT and the account holds 0.9 USDT',
        },
        {
          name: 'no APT for the fee',
          tokenId: 'usdt-aptos',
          route: node({ balance: '999999', fa: { [USDT]: '9000000' } }),
          code: WalletErrorCode.INSUFFICIENT_FUNDS,
          text: 'Not enough APT for the network fee: it can be up to 0.01 APT and the account holds 0.00999999 APT',
        },
        {
          name: 'a 1 USDC send from a node answering gas_estimate 1000000',
          tokenId: 'usdc-aptos',
          route: node({ gas: 1_000_000, fa: { [USDC]: '9000000' } }),
          code: WalletErrorCode.FEE_TOO_HIGH,
          text: 'The Aptos network fee could be up to 100 APT, which is unusually high, so the transfer was stopped before signing.',
        },
        {
          name: 'more fraction digits than USDT has',
          tokenId: 'usdt-aptos',
          amount: '1.0000001',
          route: node({ fa: { [USDT]: '9000000' } }),
          code: WalletErrorCode.INVALID_AMOUNT,
          text: '',
        },
      ];
      for (const c of cases) {
        const signer = testSigner();
        const { adapter: a } = adapter({ [host(A)]: c.route ?? node({ fa: { [USDC]: '9000000', [USDT]: '9000000' } }) });
        const r = await a.buildTransaction({ from: ME, to: BOB, amount: c.amount ?? '1', tokenId: c.tokenId, contractAddress: c.contractAddress });
        expect(r.ok, c.name).toBe(false);
        if (!r.ok) {
          expect(r.error.code, c.name).toBe(c.code);
          if (c.text) expect(r.error.message, c.name).toBe(c.text);
        }
        expect(signer.signed, c.name).toHaveLength(0);
      }

      // A built transaction whose metadata was swapped afterwards is not signed.
      const { adapter: a } = adapter({ [host(A)]: node({ fa: { [USDC]: '9000000' } }) });
      const built = await a.buildTransaction({ from: ME, to: BOB, amount: '1', tokenId: 'usdc-aptos' });
      if (!built.ok) throw built.error;
      const signer = testSigner();
      const swapped = await a.signTransaction({ ...built.value, raw: { ...(built.value.raw as AptosTransferRaw), metadata: FOREIGN } }, signer, 0);
      expect(!swapped.ok && swapped.error.message).toBe(known);
      expect(signer.signed).toHaveLength(0);
      expect(aptosTokenOf({ tokenId: 'apt-aptos' })).toBeNull();
      expect(aptosTokenOf({ contractAddress: USDT.toUpperCase().replace('0X', '0x') })?.id).toBe('usdt-aptos');
    },
    SLOW,
  );

  it(
    'names what a Max send to a new account needs, so that it drops by the dearer fee of creating the account',
    async () => {
      ME = Account.fromDerivationPath({ path: APTOS_PATH, mnemonic: TEST_PHRASE }).accountAddress.toStringLong();
      const { adapter: a } = adapter({ [host(A)]: node({ balance: '100500000' }) });
      const fee = await a.estimateFee({ from: ME, to: NEWBIE, amount: '0' });
      if (!fee.ok) throw fee.error;
      // Max as the form computes it: the balance less the estimate, which assumes an existing recipient.
      const max = 100500000n - BigInt(fee.value.medium.feeRaw);
      const short = await a.buildTransaction({ from: ME, to: NEWBIE, amount: formatRawAmount(max, 8) });
      if (short.ok) throw new Error('built a send the balance cannot carry');
      expect(short.error.meta).toEqual({ required: (max + 1_000_000n).toString(), available: '100500000', symbol: 'APT' });
      const lower = max - (max + 1_000_000n - 100500000n);
      const built = await a.buildTransaction({ from: ME, to: NEWBIE, amount: formatRawAmount(lower, 8) });
      if (!built.ok) throw built.error;
      expect(BigInt((built.value.raw as AptosTransferRaw).amount) + BigInt(built.value.estimatedFeeRaw)).toBe(100500000n);
    },
    SLOW,
  );

  it('reads the balance and fees, failing over, and names every provider when none answers', async () => {
    const { adapter: a, requests } = adapter({ [host(A)]: down, [host(B)]: node({ balance: '123456789', fa: { [USDC]: '2500000' } }) });
    const b = await a.getBalances(ME);
    expect(b.ok && b.value).toEqual([
      { tokenId: 'apt-aptos', symbol: 'APT', balance: '1.23456789', balanceRaw: '123456789' },
      { tokenId: 'usdc-aptos', symbol: 'USDC', balance: '2.5', balanceRaw: '2500000', contractAddress: USDC },
      {
        tokenId: 'usdt-aptos',
        symbol: 'USDT',
        balance: '0',
        balanceRaw: '0',
        contractAddress: '0x357b0b74bc833e95a115ad22604854d6b0fca151cecd94111770e5d6ffc9dc2b',
      },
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

  it(
    'submits the signed JSON, classifies refusals, and keeps the outcome open with the local hash when the connection drops',
    async () => {
      const { adapter: a } = adapter({ [host(A)]: node() });
      const built = await a.buildTransaction({ from: ME, to: BOB, amount: '1' });
      if (!built.ok) throw built.error;
      const signed = await a.signTransaction(built.value, testSigner(), 0);
      if (!signed.ok) throw signed.error;
      let got: unknown = null;
      const sent = await adapter({
        [host(A)]: node({ submit: (b) => ((got = b), { status: 202, body: { hash: signed.value.txHash, type: 'pending_transaction' } }) }),
      }).adapter.broadcastTransaction(signed.value);
      expect(sent.ok && sent.value.txHash).toBe(signed.value.txHash);
      // A node naming the same hash in capitals, and one naming another (committed) transaction.
      const own = signed.value.txHash!;
      for (const hash of [`0x${own.slice(2).toUpperCase()}`, `0x${'ab'.repeat(32)}`]) {
        const r = await adapter({
          [host(A)]: node({ submit: () => ({ status: 202, body: { hash, type: 'pending_transaction' } }) }),
        }).adapter.broadcastTransaction(signed.value);
        expect(r.ok && [r.value.txHash, r.value.explorerUrl.includes(own)], hash).toEqual([own, true]);
      }
      expect(got).toMatchObject({ sender: ME, sequence_number: '7', payload: { function: '0x1::aptos_account::transfer', arguments: [BOB, '100000000'] } });

      const vm = (message: string) =>
        ({ status: 400, json: { message, error_code: 'vm_error', vm_error_code: 1 }, bodyText: message }) as Parameters<typeof classifyAptosBroadcast>[0];
      expect(classifyAptosBroadcast(vm('Invalid transaction: Type: Validation Code: SEQUENCE_NUMBER_TOO_OLD'), 'h')).toMatchObject({
        kind: 'rejected',
        reason: 'nonce_conflict',
      });
      expect(classifyAptosBroadcast(vm('Invalid transaction: Type: Validation Code: INSUFFICIENT_BALANCE_FOR_TRANSACTION_FEE'), 'h')).toMatchObject({
        kind: 'rejected',
        reason: 'insufficient_funds',
      });
      expect(classifyAptosBroadcast({ status: 503, json: undefined, bodyText: 'busy' } as Parameters<typeof classifyAptosBroadcast>[0], 'h')).toMatchObject({
        kind: 'ambiguous',
      });

      const lost = new AptosAdapter({ api: { endpoints: [A], fetchImpl: (() => Promise.reject(new TypeError('socket hang up'))) as typeof fetch } });
      const open = await lost.broadcastTransaction(signed.value);
      expect(open.ok).toBe(false);
      if (open.ok) return;
      expect(open.error.details.outcome).not.toBe('not_sent');
      expect(open.error.details.txHash ?? JSON.stringify(open.error)).toContain(signed.value.txHash);
    },
    SLOW,
  );
});

describe('Aptos assets outside the registry', () => {
  const FOUND = `0x${'5a'.repeat(32)}`;
  const discovered = (decimals: number) => discoveredToken('aptos', FOUND, decimals);
  clearDiscoveredTokensAfterEach();
  const refused = { status: 400, body: { message: 'Invalid input: failed to construct Object<Metadata>', error_code: 'invalid_input', vm_error_code: null } };
  const unavailable = { status: 503, body: 'Service Unavailable' };

  /** A fullnode where the discovered asset's metadata says 6 decimals and this account holds 2.5 of it and 9 USDC. */
  function foundNode(o: { decimals?: 'refused' | 'down'; found?: 'refused'; usdc?: 'down'; asked?: string[] } = {}): Route {
    const base = node({ fa: { [FOUND]: '2500000', [USDC]: '9000000' } });
    return (url, init) => {
      if (url.pathname === '/view') {
        const view = JSON.parse(String(init?.body)) as { function: string; arguments: string[] };
        if (view.function === '0x1::fungible_asset::decimals') {
          expect(view.arguments).toEqual([FOUND]);
          o.asked?.push(view.function);
          return o.decimals === 'refused' ? refused : o.decimals === 'down' ? unavailable : { status: 200, body: [6] };
        }
        if (view.arguments[1] === FOUND && o.found === 'refused') return refused;
        if (view.arguments[1] === USDC && o.usdc === 'down') return unavailable;
      }
      return base(url, init);
    };
  }

  it.each([18, 0, 2])('shows the balance and sends the amount in the metadata’s 6 decimals when the relay said %i', async (relayDecimals) => {
    ME = Account.fromDerivationPath({ path: APTOS_PATH, mnemonic: TEST_PHRASE }).accountAddress.toStringLong();
    setExtraTokens([discovered(relayDecimals)]);
    const asked: string[] = [];
    const { adapter: a } = adapter({ [host(A)]: foundNode({ asked }) });
    const r = await a.getBalances(ME);
    if (!r.ok) throw r.error;
    expect(r.value.find((e) => e.contractAddress === FOUND)).toEqual({
      tokenId: 'user-aptos-found',
      symbol: 'FND',
      balance: '2.5',
      balanceRaw: '2500000',
      contractAddress: FOUND,
    });
    // Everything else (the swap, the send form, activity) reads the token through the registry.
    expect(tokenRegistry.getById('user-aptos-found')?.decimals).toBe(6);
    const built = await a.buildTransaction({ from: ME, to: BOB, amount: '1.5', tokenId: 'user-aptos-found', contractAddress: FOUND });
    if (!built.ok) throw built.error;
    expect(built.value.raw).toMatchObject({ amount: '1500000', metadata: FOUND });
    expect(asked).toEqual(['0x1::fungible_asset::decimals']);
  });

  it('leaves out and refuses to send an asset whose metadata the node refuses, and fails the read when no provider answers', async () => {
    ME = Account.fromDerivationPath({ path: APTOS_PATH, mnemonic: TEST_PHRASE }).accountAddress.toStringLong();
    setExtraTokens([discovered(6)]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (const o of [{ decimals: 'refused' as const }, { found: 'refused' as const }]) {
      const r = await adapter({ [host(A)]: foundNode(o) }).adapter.getBalances(ME);
      expect(r.ok && r.value.map((e) => e.symbol), JSON.stringify(o)).toEqual(['APT', 'USDC', 'USDT']);
      // Only the metadata's answer confirms the figure; a balance the node refuses does not take it away.
      expect(tokenRegistry.withChainDecimals(discovered(6)) === null, JSON.stringify(o)).toBe('decimals' in o);
    }
    warn.mockRestore();
    const sent = await adapter({ [host(A)]: foundNode({ decimals: 'refused' }) }).adapter.buildTransaction({
      from: ME,
      to: BOB,
      amount: '1',
      contractAddress: FOUND,
    });
    expect(!sent.ok && [sent.error.code, sent.error.details.userMessage]).toEqual([
      WalletErrorCode.INVALID_CONFIGURATION,
      "FND can't be sent: its metadata on Aptos does not say how many decimals it has, so the amount can't be counted",
    ]);
    for (const o of [{ decimals: 'down' as const }, { usdc: 'down' as const }]) {
      const down = await adapter({ [host(A)]: foundNode(o) }).adapter.getBalances(ME);
      expect(!down.ok && down.error.code, JSON.stringify(o)).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    }
    const unsent = await adapter({ [host(A)]: foundNode({ decimals: 'down' }) }).adapter.buildTransaction({
      from: ME,
      to: BOB,
      amount: '1',
      contractAddress: FOUND,
    });
    expect(!unsent.ok && unsent.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
  });
});
