// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bcs } from '@mysten/sui/bcs';
import { Ed25519Keypair } from '@mysten/sui/keypairs/ed25519';
import { Transaction } from '@mysten/sui/transactions';
import { fromBase64 } from '@mysten/sui/utils';
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58 } from '@scure/base';
import { SUI_DRY_RUN_FAILED, SUI_DRY_RUN_MISMATCH, SuiAdapter, suiTokenOf, type SuiTransferRaw } from './suiAdapter';
import { SUI_FOREIGN_COINS } from './api';
import { fakeThornode as fakeRpc, thornodeEndpoint as rpcEndpoint, type Route } from '../thorchain/testing/fakeThornode';
import { slip10Ed25519, TEST_PHRASE } from '../stellar/testing/slip10';
import type { ChainSigner } from '../chainAdapter';
import { WalletErrorCode } from '../../core/errors/walletError';
import { resetChainDecimalsForTests, setExtraTokens, tokenRegistry, type TokenRecord } from '../tokens';
import { clearDiscoveredTokensAfterEach, discoveredToken } from '../../test/discoveredToken';

const SLOW = 30_000;
const SUI_PATH = "m/44'/784'/0'/0'/0'";
const A = rpcEndpoint('sui-a');
const BOB = `0x${'b0'.repeat(32)}`;
const EVE = `0x${'e0'.repeat(32)}`;
const SUI_TYPE = '0x2::sui::SUI';
const USDC = '0xdba34672e30cb065b1f93e3ab55318768fd6fef66c15942c9f7cb846e2f900e7::usdc::USDC';
const OTHER_TYPE = '0x5d4b302506645c37ff133b98c4b50a5ae14841659738d6d733d59d0d217a93bf::coin::COIN';
const ME = Ed25519Keypair.deriveKeypair(TEST_PHRASE, SUI_PATH).toSuiAddress();

function testSigner(): ChainSigner & { signed: Uint8Array[] } {
  const k = slip10Ed25519(SUI_PATH);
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
function coin(i: number, balance: bigint, coinType = USDC) {
  return {
    coinType,
    coinObjectId: `0x${i.toString(16).padStart(64, '0')}`,
    version: String(100 + i),
    digest: base58.encode(sha256(new Uint8Array([i]))),
    balance: balance.toString(),
    previousTransaction: base58.encode(sha256(new Uint8Array([0, i]))),
  };
}
type CoinRow = ReturnType<typeof coin>;
const ref = (c: CoinRow) => ({ objectId: c.coinObjectId, version: c.version, digest: c.digest });

/** The documented dry-run answer of a USDC transfer of `amount` from ME to `to`, gas paid by ME. */
function dryRun(amount: bigint, { from = ME, to = BOB, coinType = USDC, extra = [] as unknown[], status = 'success' } = {}) {
  return {
    effects: {
      messageVersion: 'v1',
      status: status === 'success' ? { status } : { status, error: 'InsufficientCoinBalance in command 1' },
      executedEpoch: '610',
      gasUsed: { computationCost: '750000', storageCost: '2964000', storageRebate: '1956240', nonRefundableStorageFee: '19760' },
    },
    events: [],
    objectChanges: [],
    balanceChanges: [
      { owner: { AddressOwner: ME }, coinType: SUI_TYPE, amount: '-1757760' },
      { owner: { AddressOwner: from }, coinType, amount: (-amount).toString() },
      { owner: { AddressOwner: to }, coinType, amount: amount.toString() },
      ...extra,
    ],
    input: {},
  };
}

type Call = { method: string; params: unknown[] };

/** A fullnode answering like its documented JSON-RPC: coins per type in pages of 50, the gas price, a dry run, an execution. */
function node(o: { gas?: CoinRow[]; tokens?: CoinRow[]; gasPrice?: string; dry?: (c: Call) => { result?: unknown; error?: unknown }; calls?: Call[] }): Route {
  return (_url, init) => {
    const req = JSON.parse(String(init?.body)) as { id: unknown } & Call;
    o.calls?.push({ method: req.method, params: req.params });
    const reply = (a: { result?: unknown; error?: unknown }) => ({ status: 200, body: { jsonrpc: '2.0', id: req.id, ...a } });
    if (req.method === 'suix_getReferenceGasPrice') return reply({ result: o.gasPrice ?? '750' });
    if (req.method === 'suix_getCoins') {
      const all = req.params[1] === SUI_TYPE ? (o.gas ?? [coin(900, 1_000_000_000n, SUI_TYPE)]) : (o.tokens ?? []);
      const start = req.params[2] === null ? 0 : Number(req.params[2]);
      const more = start + 50 < all.length;
      return reply({ result: { data: all.slice(start, start + 50), nextCursor: more ? String(start + 50) : null, hasNextPage: more } });
    }
    if (req.method === 'sui_dryRunTransactionBlock') return reply(o.dry ? o.dry(req) : { result: dryRun(2_500_000n) });
    if (req.method === 'sui_executeTransactionBlock') return reply({ result: { digest: 'set-by-test', effects: { status: { status: 'success' } } } });
    return undefined;
  };
}

function adapter(route: Route) {
  const rpc = fakeRpc({ [new URL(A.url).host]: route });
  return new SuiAdapter({ api: { endpoints: [A], fetchImpl: rpc.fetch, mode: 'mainnet' } });
}

describe('Sui token transfers', () => {
  it(
    'builds the reference library’s bytes for USDC, merging coins when one is not enough, and the send goes through',
    async () => {
      const kp = Ed25519Keypair.deriveKeypair(TEST_PHRASE, SUI_PATH);
      const gasCoin = coin(900, 1_000_000_000n, SUI_TYPE);
      const cases = [
        { name: 'two coins merged', tokens: [coin(1, 1_000_000n), coin(2, 2_000_000n), coin(3, 500_000n)], uses: [2, 1] },
        { name: 'three coins merged', tokens: [coin(5, 100_000n), coin(1, 1_000_000n), coin(3, 600_000n), coin(2, 1_000_000n)], uses: [1, 2, 3] },
        { name: 'one coin', tokens: [coin(1, 1_000_000n), coin(4, 3_000_000n)], uses: [4] },
      ];
      for (const c of cases) {
        const calls: Call[] = [];
        const a = adapter(node({ gas: [gasCoin], tokens: c.tokens, calls }));
        const built = await a.buildTransaction({ from: ME, to: BOB, amount: '2.5', tokenId: 'usdc-sui', contractAddress: USDC });
        if (!built.ok) throw built.error;
        expect(built.value.estimatedFee, c.name).toBe('0.005');
        const signer = testSigner();
        const signed = await a.signTransaction(built.value, signer, 0);
        if (!signed.ok) throw signed.error;
        expect(signer.signed, c.name).toHaveLength(1);

        const tx = new Transaction();
        tx.setSender(ME);
        tx.setGasPrice(750);
        tx.setGasBudget(5_000_000);
        tx.setGasPayment([ref(gasCoin)]);
        const byId = (i: number) => c.tokens.find((t) => t.coinObjectId === coin(i, 0n).coinObjectId)!;
        const [primary, ...rest] = c.uses.map((i) => tx.objectRef(ref(byId(i))));
        if (rest.length > 0) tx.mergeCoins(primary!, rest);
        tx.moveCall({
          target: '0x2::pay::split_and_transfer',
          typeArguments: [USDC],
          arguments: [primary!, tx.pure.u64(2_500_000n), tx.pure.address(BOB)],
        });
        const bytes = await tx.build();
        const { signature } = await kp.signTransaction(bytes);
        const mine = JSON.parse(String(signed.value.serialized)) as { txBytes: string; signature: string };
        expect(mine.txBytes, c.name).toBe(Buffer.from(bytes).toString('base64'));
        expect(mine.signature, c.name).toBe(signature);
        expect(signed.value.txHash, c.name).toBe(await tx.getDigest());
        // The dry run ran on exactly the bytes that were signed.
        expect(calls.find((x) => x.method === 'sui_dryRunTransactionBlock')?.params[0], c.name).toBe(mine.txBytes);

        // Decoded by the reference library: the USDC coins, the amount and the recipient.
        const data = Transaction.from(fromBase64(mine.txBytes)).getData();
        expect(data.sender).toBe(ME);
        expect(data.gasData.payment?.map((p) => p.objectId)).toEqual([gasCoin.coinObjectId]);
        expect(data.inputs.slice(0, c.uses.length).map((i) => i.Object?.ImmOrOwnedObject?.objectId)).toEqual(c.uses.map((i) => byId(i).coinObjectId));
        expect(data.commands.map((k) => k.$kind)).toEqual([...(rest.length > 0 ? ['MergeCoins'] : []), 'MoveCall']);
        const pure = (n: number) => fromBase64(data.inputs[n]!.Pure!.bytes);
        expect(bcs.u64().parse(pure(c.uses.length))).toBe('2500000');
        expect(bcs.Address.parse(pure(c.uses.length + 1))).toBe(BOB);
        const call = data.commands.at(-1)?.MoveCall;
        expect(call && [call.function, call.typeArguments], c.name).toEqual(['split_and_transfer', [USDC]]);
      }

      // Broadcast through the fake fullnode.
      const a = adapter(node({ tokens: [coin(4, 3_000_000n)] }));
      const built = await a.buildTransaction({ from: ME, to: BOB, amount: '2.5', tokenId: 'usdc-sui' });
      if (!built.ok) throw built.error;
      const signed = await a.signTransaction(built.value, testSigner(), 0);
      if (!signed.ok) throw signed.error;
      const exec = node({ tokens: [] });
      const sent = await adapter((url, init) => {
        const r = exec(url, init);
        const body = JSON.parse(String(init?.body)) as { method: string };
        return body.method === 'sui_executeTransactionBlock'
          ? { status: 200, body: { jsonrpc: '2.0', id: 1, result: { digest: signed.value.txHash, effects: { status: { status: 'success' } } } } }
          : r;
      }).broadcastTransaction(signed.value);
      expect(sent.ok && sent.value.txHash).toBe(signed.value.txHash);
    },
    SLOW,
  );

  it(
    'refuses hostile or short answers before any signature, with the sentence the person sees',
    async () => {
      const rpcError = { error: { code: -32602, message: 'Error checking transaction input objects: IncorrectUserSignature' } };
      const known = "This token can't be sent on Sui: its coin type is not the one this wallet knows for it";
      const enough = [coin(1, 3_000_000n)];
      const cases: Array<{
        name: string;
        route: Parameters<typeof node>[0];
        tokenId?: string;
        contractAddress?: string;
        amount?: string;
        code: WalletErrorCode;
        sentence: string;
      }> = [
        {
          name: 'coins of another type listed as USDC',
          route: { tokens: [coin(1, 3_000_000n, OTHER_TYPE)] },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_FOREIGN_COINS,
        },
        {
          name: 'SUI coins listed as USDC',
          route: { tokens: [coin(1, 3_000_000n), coin(2, 9n, SUI_TYPE)] },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_FOREIGN_COINS,
        },
        {
          name: 'coins of another owner (the node refuses the dry run)',
          route: { tokens: enough, dry: () => rpcError },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_DRY_RUN_FAILED,
        },
        {
          name: 'a dry run that fails',
          route: { tokens: enough, dry: () => ({ result: dryRun(2_500_000n, { status: 'failure' }) }) },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_DRY_RUN_FAILED,
        },
        {
          name: 'a dry run taking the USDC from another owner',
          route: { tokens: enough, dry: () => ({ result: dryRun(2_500_000n, { from: EVE }) }) },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_DRY_RUN_MISMATCH,
        },
        {
          name: 'a dry run paying another recipient',
          route: { tokens: enough, dry: () => ({ result: dryRun(2_500_000n, { to: EVE }) }) },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_DRY_RUN_MISMATCH,
        },
        {
          name: 'a dry run moving another amount',
          route: { tokens: enough, dry: () => ({ result: dryRun(3_000_000n) }) },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_DRY_RUN_MISMATCH,
        },
        {
          name: 'a dry run moving another coin type',
          route: { tokens: enough, dry: () => ({ result: dryRun(2_500_000n, { coinType: OTHER_TYPE }) }) },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_DRY_RUN_MISMATCH,
        },
        {
          name: 'a dry run that also drains another coin',
          route: {
            tokens: enough,
            dry: () => ({ result: dryRun(2_500_000n, { extra: [{ owner: { AddressOwner: ME }, coinType: OTHER_TYPE, amount: '-1' }] }) }),
          },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_DRY_RUN_MISMATCH,
        },
        {
          name: 'a dry run whose gas is above the budget',
          route: {
            tokens: enough,
            dry: () => ({
              result: {
                ...dryRun(2_500_000n),
                balanceChanges: [...dryRun(2_500_000n).balanceChanges.slice(1), { owner: { AddressOwner: ME }, coinType: SUI_TYPE, amount: '-5000001' }],
              },
            }),
          },
          code: WalletErrorCode.INVALID_RPC_RESPONSE,
          sentence: SUI_DRY_RUN_MISMATCH,
        },
        {
          name: 'a node asking a gas price above the bound',
          route: { tokens: enough, gasPrice: '1000000' },
          code: WalletErrorCode.FEE_TOO_HIGH,
          sentence: 'The Sui network fee could be up to 2 SUI, which is unusually high, so the transfer was stopped before signing.',
        },
        {
          name: 'not enough USDC',
          route: { tokens: [coin(1, 1_000_000n), coin(2, 500_000n)] },
          code: WalletErrorCode.INSUFFICIENT_FUNDS,
          sentence: 'Not enough USDC: this sends 2.5 USDC and the account holds 1.5 USDC',
        },
        {
          name: 'no SUI for the gas',
          route: { tokens: enough, gas: [coin(900, 4_000_000n, SUI_TYPE)] },
          code: WalletErrorCode.INSUFFICIENT_FUNDS,
          sentence: 'Not enough SUI for the network fee: it can be up to 0.005 SUI and the account holds 0.004 SUI',
        },
        {
          name: 'a foreign coin type under the USDC id',
          route: { tokens: enough },
          tokenId: 'usdc-sui',
          contractAddress: OTHER_TYPE,
          code: WalletErrorCode.INVALID_CONFIGURATION,
          sentence: known,
        },
        {
          name: 'a token the registry does not list',
          route: { tokens: enough },
          tokenId: 'wal-sui',
          contractAddress: '',
          code: WalletErrorCode.INVALID_CONFIGURATION,
          sentence: 'Sending tokens on Sui is supported for USDC only.',
        },
        {
          name: 'more fraction digits than USDC has',
          route: { tokens: enough },
          amount: '1.0000001',
          code: WalletErrorCode.INVALID_AMOUNT,
          sentence: 'USDC has 6 decimal places: enter at most 6 digits after the point.',
        },
      ];
      for (const c of cases) {
        const signer = testSigner();
        const a = adapter(node(c.route));
        const r = await a.buildTransaction({
          from: ME,
          to: BOB,
          amount: c.amount ?? '2.5',
          tokenId: c.tokenId ?? 'usdc-sui',
          contractAddress: c.contractAddress ?? USDC,
        });
        expect(r.ok, c.name).toBe(false);
        if (!r.ok) {
          expect(r.error.code, c.name).toBe(c.code);
          expect(r.error.details.userMessage, c.name).toBe(c.sentence);
        }
        expect(signer.signed, c.name).toHaveLength(0);
      }

      // A built transfer whose coin type was swapped afterwards is not signed.
      const built = await adapter(node({ tokens: enough })).buildTransaction({ from: ME, to: BOB, amount: '2.5', tokenId: 'usdc-sui' });
      if (!built.ok) throw built.error;
      const signer = testSigner();
      const swapped = await adapter(node({})).signTransaction(
        { ...built.value, raw: { ...(built.value.raw as SuiTransferRaw), coinType: OTHER_TYPE } },
        signer,
        0,
      );
      expect(!swapped.ok && swapped.error.message).toBe(known);
      expect(signer.signed).toHaveLength(0);
      expect(suiTokenOf({ tokenId: 'sui-sui' })).toBeNull();
      expect(suiTokenOf({ contractAddress: USDC.replace('0xdba3', '0xDBA3') })?.token.id).toBe('usdc-sui');
    },
    SLOW,
  );
});

describe('Sui token transfers typed by the coin type', () => {
  afterEach(() => {
    setExtraTokens([]);
    resetChainDecimalsForTests();
  });

  it('names the token’s coin type, not the node’s label, as the type argument of the one call that moves value', async () => {
    // The node lists the owner's coins of another type under the token's label and fakes the
    // dry run to match; only the chain can tell the objects apart, and the signed call makes it check.
    setExtraTokens([
      {
        id: 'user-sui-found',
        symbol: 'FND',
        name: 'Found',
        networkId: 'sui',
        decimals: 6,
        isNative: false,
        contractAddress: OTHER_TYPE,
        category: 'token',
        origin: 'discovered',
      },
    ]);
    const tokens = [
      { tokenId: 'usdc-sui', coinType: USDC },
      { tokenId: 'user-sui-found', coinType: OTHER_TYPE },
    ];
    for (const t of tokens) {
      const disguised = [coin(1, 1_000_000n, t.coinType), coin(2, 2_000_000n, t.coinType)];
      const route = node({ tokens: disguised, dry: () => ({ result: dryRun(2_500_000n, { coinType: t.coinType }) }) });
      const a = adapter((url, init) => {
        const req = JSON.parse(String(init?.body)) as { id: unknown; method: string };
        if (req.method === 'suix_getCoinMetadata') return { status: 200, body: { jsonrpc: '2.0', id: req.id, result: { decimals: 6 } } };
        return route(url, init);
      });
      const built = await a.buildTransaction({ from: ME, to: BOB, amount: '2.5', tokenId: t.tokenId, contractAddress: t.coinType });
      if (!built.ok) throw built.error;
      const signed = await a.signTransaction(built.value, testSigner(), 0);
      if (!signed.ok) throw signed.error;
      const { txBytes } = JSON.parse(String(signed.value.serialized)) as { txBytes: string };
      const data = Transaction.from(fromBase64(txBytes)).getData();
      expect(
        data.commands.map((k) => k.$kind),
        t.tokenId,
      ).toEqual(['MergeCoins', 'MoveCall']);
      const call = data.commands[1]!.MoveCall!;
      expect([call.package, call.module, call.function], t.tokenId).toEqual([`0x${'0'.repeat(63)}2`, 'pay', 'split_and_transfer']);
      expect(call.typeArguments, t.tokenId).toEqual([t.coinType]);
    }
  });
});

describe('Sui tokens outside the registry', () => {
  const discovered = (decimals: number) => discoveredToken('sui', OTHER_TYPE, decimals);
  clearDiscoveredTokensAfterEach();
  const unavailable = { status: 503, body: 'Service Unavailable' };

  /** A fullnode where the discovered coin type's metadata says 6 decimals and this account holds 7.5 of it; no USDC. */
  function foundNode(o: { metadata?: 'none' | 'down'; usdc?: 'down'; asked?: string[] } = {}): Route {
    const base = node({ tokens: [coin(1, 7_500_000n, OTHER_TYPE)], dry: () => ({ result: dryRun(2_500_000n, { coinType: OTHER_TYPE }) }) });
    return (url, init) => {
      const req = JSON.parse(String(init?.body)) as { id: unknown } & Call;
      const reply = (result: unknown) => ({ status: 200, body: { jsonrpc: '2.0', id: req.id, result } });
      if (req.method === 'suix_getCoinMetadata') {
        expect(req.params).toEqual([OTHER_TYPE]);
        o.asked?.push(req.method);
        if (o.metadata === 'down') return unavailable;
        return reply(o.metadata === 'none' ? null : { decimals: 6, name: 'Found', symbol: 'FND', description: '', iconUrl: null, id: null });
      }
      if (req.method === 'suix_getBalance') {
        const type = String(req.params[1]);
        if (type === USDC && o.usdc === 'down') return unavailable;
        const total = type === OTHER_TYPE ? '7500000' : type === SUI_TYPE ? '1000000000' : '0';
        return reply({ coinType: type, coinObjectCount: 1, totalBalance: total, lockedBalance: {} });
      }
      return base(url, init);
    };
  }

  it.each([18, 0, 2])('shows the balance and sends the amount in the metadata’s 6 decimals when the relay said %i', async (relayDecimals) => {
    setExtraTokens([discovered(relayDecimals)]);
    const asked: string[] = [];
    const a = adapter(foundNode({ asked }));
    const r = await a.getBalances(ME);
    if (!r.ok) throw r.error;
    expect(r.value.find((e) => e.contractAddress === OTHER_TYPE)).toEqual({
      tokenId: 'user-sui-found',
      symbol: 'FND',
      balance: '7.5',
      balanceRaw: '7500000',
      contractAddress: OTHER_TYPE,
    });
    // Everything else (the swap, the send form, activity) reads the token through the registry.
    expect(tokenRegistry.getById('user-sui-found')?.decimals).toBe(6);
    const built = await a.buildTransaction({ from: ME, to: BOB, amount: '2.5', tokenId: 'user-sui-found', contractAddress: OTHER_TYPE });
    if (!built.ok) throw built.error;
    expect((built.value.raw as SuiTransferRaw).amount).toBe('2500000');
    expect(asked).toEqual(['suix_getCoinMetadata']);
  });

  it('leaves out and refuses to send a coin without metadata, and fails the read when no provider answers', async () => {
    setExtraTokens([discovered(6)]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const none = adapter(foundNode({ metadata: 'none' }));
    const r = await none.getBalances(ME);
    warn.mockRestore();
    expect(r.ok && r.value.map((e) => e.symbol)).toEqual(['SUI', 'USDC']);
    expect(tokenRegistry.withChainDecimals(discovered(6))).toBeNull();
    const sent = await none.buildTransaction({ from: ME, to: BOB, amount: '1', contractAddress: OTHER_TYPE });
    expect(!sent.ok && [sent.error.code, sent.error.details.userMessage]).toEqual([
      WalletErrorCode.INVALID_CONFIGURATION,
      "FND can't be sent: its coin type on Sui does not say how many decimals it has, so the amount can't be counted",
    ]);
    for (const o of [{ metadata: 'down' as const }, { usdc: 'down' as const }]) {
      const down = await adapter(foundNode(o)).getBalances(ME);
      expect(!down.ok && down.error.code, JSON.stringify(o)).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
    }
    const refused = await adapter(foundNode({ metadata: 'down' })).buildTransaction({ from: ME, to: BOB, amount: '1', contractAddress: OTHER_TYPE });
    expect(!refused.ok && refused.error.code).toBe(WalletErrorCode.PROVIDER_UNAVAILABLE);
  });
});
