// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { keccak256 } from 'ethers';
import { setEndpointOverrides } from '../../chains/registry';
import type { TokenRecord } from '../../chains/tokens';
import { EvmAdapter } from '../../chains/evm/adapter';
import { approveData } from '../../chains/evm/encoding';
import { startAnvil, type Anvil } from '../../chains/evm/testing/anvil';
import { deployToken, minedReceipt } from '../../chains/evm/testing/erc20';
import { phraseSigner, REFERENCE_ADDRESS, testPrivateKey } from '../../chains/evm/testing/phraseSigner';
import { loopbackFetch } from '../../../tests/support/fake-relay/loopbackFetch.mjs';
import { startFakeRelay, type FakeRelay } from '../../../tests/support/fake-relay/relay.mjs';
import { installationSigner } from '../../relay/installationKey';
import { setRelayClientDeps } from '../../relay/relayClient';
import { createSwapRecord } from '../swapHistory';
import { SwapExecutor, type EvmSwapAdapter, type SwapExecutionDeps } from './swapExecution';
import { ZEROX_ALLOWANCE_HOLDER_ABI, ZEROX_DEPLOYER, ZEROX_NATIVE, ZEROX_SETTLER_ABI } from '../safety/evmSwapCalls';
import { TEST_SEED, tok, useRelay } from '../swapTestTokens';
import type { SwapQuote } from '../types';
import pkg from '../../package.json';

/*
 * EVM swap execution against a real local node: anvil with the standard test
 * phrase, a token assembled from opcodes, a stand-in swap contract placed at
 * the allow-listed 0x address and a stand-in of 0x's deployer registry that
 * names the Settler; history records go to the fake relay.
 */

const SPENDER = '0x0000000000001fF3684f28c67538d4D072C22734';
const SETTLER = '0x0d0E364aa7852291883C162B22D6D81f6355428F';
const ATTACKER = '0x000000000000000000000000000000000000dEaD';
/** The allowance-holder call 0x answers: the Settler spends and swaps, paying the wallet at least the minimum. */
function zeroXCall(o: { token: string; amount: bigint; buyToken: string; operator?: string }): string {
  const inner = ZEROX_SETTLER_ABI.encodeFunctionData('execute', [
    { recipient: REFERENCE_ADDRESS, buyToken: o.buyToken, minAmountOut: 8n },
    [],
    `0x${'00'.repeat(32)}`,
  ]);
  return ZEROX_ALLOWANCE_HOLDER_ABI.encodeFunctionData('exec', [o.operator ?? SETTLER, o.token, o.amount, SETTLER, inner]);
}
let SWAP_CALLDATA = '';
let anvil: Anvil;
let relay: FakeRelay;
let token: TokenRecord;

beforeAll(async () => {
  testPrivateKey();
  anvil = await startAnvil({ chainId: 1 });
  const address = await deployToken(anvil.rpc, REFERENCE_ADDRESS, 10n ** 24n);
  // A contract that accepts every call: stands in for the aggregator.
  await anvil.rpc('anvil_setCode', [SPENDER, '0x00']);
  // The registry answers every read with the Settler's address (ownerOf and prev alike).
  await anvil.rpc('anvil_setCode', [ZEROX_DEPLOYER, `0x73${SETTLER.slice(2).toLowerCase()}60005260206000f3`]);
  token = {
    id: 'tst-ethereum',
    symbol: 'TST',
    name: 'Test',
    networkId: 'ethereum',
    decimals: 18,
    isNative: false,
    contractAddress: address,
    category: 'token',
  };
  SWAP_CALLDATA = zeroXCall({ token: address, amount: 10n, buyToken: ZEROX_NATIVE });
  relay = await startFakeRelay({ bases: ['primary'] });
  const signer = installationSigner(TEST_SEED);
  if (signer.scheme === 'ed25519') relay.enrolled.set(signer.installation, Date.now());
}, 60_000);

afterAll(async () => {
  setEndpointOverrides({});
  setRelayClientDeps(null);
  await anvil?.stop();
  await relay?.close();
});

function quote(over: Partial<SwapQuote> & { data?: string; value?: string } = {}): SwapQuote {
  const { data = SWAP_CALLDATA, value = '0', ...rest } = over;
  return {
    provider: 'zerox',
    fromToken: token,
    toToken: tok('eth-ethereum'),
    fromAmount: '0.00000000000000001',
    toAmount: '0.000000000000000009',
    fromAmountRaw: '10',
    toAmountRaw: '9',
    exchangeRate: '0.9',
    priceImpact: 0,
    networkFee: '',
    platformFee: '0%',
    minimumReceived: '0.000000000000000008',
    estimatedTimeSeconds: 30,
    route: 'TST → ETH via 0x',
    providerData: { type: 'zerox', to: SPENDER, data, value, gasPrice: '0', gas: '0', allowanceTarget: SPENDER },
    expiry: Date.now() + 60_000,
    ...rest,
  };
}

/** The adapter over anvil, noting every approval amount and optionally throwing on the swap's broadcast. */
function recordingAdapter(o: { throwOnSwap?: boolean } = {}) {
  const a = new EvmAdapter('ethereum', { mode: 'mainnet' });
  const approvals: bigint[] = [];
  let broadcasts = 0;
  const wrapped: EvmSwapAdapter = {
    getErc20BalanceOf: (t, w) => a.getErc20BalanceOf(t, w),
    getErc20Allowance: (t, w, s) => a.getErc20Allowance(t, w, s),
    buildApproveTransaction: (c) => {
      approvals.push(c.amount);
      return a.buildApproveTransaction(c);
    },
    buildRawTransaction: (c) => a.buildRawTransaction(c),
    signTransaction: (tx, s, i) => a.signTransaction(tx as never, s, i),
    broadcastTransaction: async (tx) => {
      broadcasts++;
      if (o.throwOnSwap && broadcasts > approvals.length) throw new Error('socket hang up');
      return a.broadcastTransaction(tx as never);
    },
    waitForConfirmation: (h, w) => a.waitForConfirmation(h, w),
  };
  return { adapter: wrapped, approvals };
}

function executor(adapter: EvmSwapAdapter, over: Partial<SwapExecutionDeps> = {}): SwapExecutor {
  return new SwapExecutor({
    isTestnet: () => false,
    now: () => Date.now(),
    evmAdapter: async () => adapter,
    signer: () => phraseSigner(),
    getUserAddress: async () => REFERENCE_ADDRESS,
    providerQuote: async () => {
      throw new Error('no renewal expected');
    },
    createRecord: (input, signal) => createSwapRecord(input, signal),
    newSwapId: () => 'swp_0123456789abcdef01234567',
    sleep: () => new Promise(() => {}),
    warn: () => {},
    ...over,
  });
}

const LIFI_ROUTER = '0x1231deb6f5749ef6ce6943a275a1d3e7486f4eae';

const allowance = () => new EvmAdapter('ethereum', { mode: 'mainnet' }).getErc20Allowance(token.contractAddress!, REFERENCE_ADDRESS, SPENDER);

describe('EVM swap execution on anvil', { timeout: 30_000 }, () => {
  beforeAll(() => setEndpointOverrides({ ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: anvil.url }] }));

  it('refuses an empty-calldata quote before any approval', async () => {
    const { adapter, approvals } = recordingAdapter();
    for (const data of ['', '0x']) {
      await expect(executor(adapter).executeSwap(quote({ data }))).rejects.toThrow(/^SECURITY: .*no call data/);
    }
    expect(approvals).toEqual([]);
  });

  it.each([
    [
      "a Settler other than 0x's",
      () => quote({ data: zeroXCall({ token: token.contractAddress!, amount: 10n, buyToken: ZEROX_NATIVE, operator: ATTACKER }) }),
      `Swap rejected: 0x's transaction lets ${ATTACKER} spend the approval, not 0x's current Settler (possible tampered quote).`,
    ],
    [
      "an approval for LI.FI's router",
      () => ({ ...quote(), providerData: { ...(quote().providerData as object), allowanceTarget: LIFI_ROUTER } }) as SwapQuote,
      `Swap rejected: approval spender ${LIFI_ROUTER} is not 0x's allowance holder (possible tampered quote).`,
    ],
  ])('refuses a tampered allowance-holder call (%s) before any approval', async (_what, q, message) => {
    const { adapter, approvals } = recordingAdapter();
    await expect(executor(adapter).executeSwap(q())).rejects.toThrow(message);
    expect(approvals).toEqual([]);
  });

  it('with an allowance of 5 for 10: approves 0, then exactly 10, then swaps, and the record reaches the relay', async () => {
    const approved = await anvil.rpc('eth_sendTransaction', [{ from: REFERENCE_ADDRESS, to: token.contractAddress, data: approveData(SPENDER, 5n) }]);
    await minedReceipt(anvil.rpc, approved);
    expect(await allowance()).toBe(5n);
    useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
    relay.received.length = 0;
    const { adapter, approvals } = recordingAdapter();
    const leg = await executor(adapter).executeSwap(quote(), { app: 'desktop', appVersion: pkg.version });
    expect(approvals).toEqual([0n, 10n]);
    expect(await allowance()).toBe(10n);
    expect(leg.broadcast).toBe('accepted');
    const receipt = (await minedReceipt(anvil.rpc, leg.txHash)) as { status: string; to: string };
    expect(receipt.status).toBe('0x1');
    expect(receipt.to.toLowerCase()).toBe(SPENDER.toLowerCase());
    expect(leg.history?.recorded).toBe(true);
    const posted = relay.serviceRequests().filter((r) => r.method === 'POST' && r.path.startsWith('/v1/swaps'));
    expect(posted).toHaveLength(1);
    const body = JSON.parse(posted[0]!.text) as { txHash: string; details: { broadcast: string } };
    expect(body.txHash).toBe(leg.txHash);
    expect(body.details.broadcast).toBe('accepted');
  });

  it('an allowance that covers the amount sends no approval; a thrown broadcast settles unconfirmed with the local hash', async () => {
    const { adapter, approvals } = recordingAdapter({ throwOnSwap: true });
    const signed: string[] = [];
    const spy: EvmSwapAdapter = {
      ...adapter,
      signTransaction: async (tx, s, i) => {
        const r = await adapter.signTransaction(tx, s, i);
        if (r.ok) signed.push(r.value.serialized as string);
        return r;
      },
    };
    const leg = await executor(spy).executeSwap(quote());
    expect(approvals).toEqual([]);
    expect(leg.broadcast).toBe('unconfirmed');
    expect(leg.txHash).toBe(keccak256(signed[0]!));
  });

  it('a native sell sends exactly the amount as value to the swap contract, without approvals', async () => {
    const before = BigInt((await anvil.rpc('eth_getBalance', [SPENDER, 'latest'])) as string);
    const { adapter, approvals } = recordingAdapter();
    const eth = tok('eth-ethereum');
    const data = zeroXCall({ token: ZEROX_NATIVE, amount: 1000n, buyToken: token.contractAddress! });
    const leg = await executor(adapter).executeSwap(quote({ fromToken: eth, toToken: token, fromAmountRaw: '1000', value: '1000', data }));
    expect([leg.broadcast, approvals]).toEqual(['accepted', []]);
    expect(await minedReceipt(anvil.rpc, leg.txHash)).toMatchObject({ status: '0x1' });
    expect(BigInt((await anvil.rpc('eth_getBalance', [SPENDER, 'latest'])) as string) - before).toBe(1000n);
  });

  it('a token sell beyond the balance sends nothing', async () => {
    const { adapter, approvals } = recordingAdapter();
    const data = zeroXCall({ token: token.contractAddress!, amount: 10n ** 25n, buyToken: ZEROX_NATIVE });
    await expect(executor(adapter).executeSwap(quote({ fromAmountRaw: (10n ** 25n).toString(), data }))).rejects.toThrow(
      /^Swap rejected: not enough TST .* Nothing was sent\.$/,
    );
    expect(approvals).toEqual([]);
  });
});
