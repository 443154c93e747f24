// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { LiteSVM } from 'litesvm';
import { address, lamports } from '@solana/kit';
import { bytesToHex } from '@noble/hashes/utils.js';
import { setEndpointOverrides } from '../chains/registry';
import { EvmAdapter } from '../chains/evm/adapter';
import { startAnvil, type Anvil } from '../chains/evm/testing/anvil';
import { deployToken } from '../chains/evm/testing/erc20';
import { REFERENCE_ADDRESS } from '../chains/evm/testing/phraseSigner';
import { SolanaAdapter } from '../chains/solana/solanaAdapter';
import { runtimeRpc, setMint, setTokenAccount, TEST_WALLET } from '../chains/solana/litesvmRpc';
import { deriveAssociatedTokenAddress } from '../chains/solana/programs';
import { TronAdapter } from '../chains/tron/tronAdapter';
import { decodeTronAddress } from '../chains/tron/address';
import { fakeTronNode, tronEndpoint, type Call } from '../chains/tron/testing/fakeNode';
import type { ChainAdapter, TransferParams } from '../chains/chainAdapter';
import { WalletErrorCode } from '../core/errors/walletError';
import { buildSend } from './buildSend';

/*
 * A token send from a wallet that holds none of the network's coin, against
 * a local EVM node, an in-process Solana runtime and a TRON node stand-in:
 * where the confirmation offers a gas-less send of the token, the build hands
 * it a send without a transaction and the reason; elsewhere it is refused as
 * before, and a shortfall of the token itself is refused everywhere.
 */

const EVM_TO = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0';
const SOL_MINT = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
const SOL_TO = '7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU';
const TRON_OWN = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';
const TRON_NEW = 'TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7';
const TRON_USDT = 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t';

let anvil: Anvil;
let evmToken: string;

/** An activated TRON account with no TRX and 25 USDT (TRON_NEW was never activated); a transfer's dry run uses 64,285 energy. */
const tronNode: Record<string, Call> = {
  '/wallet/getaccount': (b) => ({ body: b.address === TRON_OWN ? { address: bytesToHex(decodeTronAddress(TRON_OWN)!), create_time: 1_600_000_000_000 } : {} }),
  '/wallet/getaccountresource': () => ({ body: { freeNetLimit: 600, freeNetUsed: 600, EnergyLimit: 0, EnergyUsed: 0 } }),
  '/wallet/getnowblock': () => ({
    body: { blockID: `0000000004a817c8${'ab'.repeat(24)}`, block_header: { raw_data: { number: 78124999, timestamp: 1_790_000_000_000 } } },
  }),
  '/wallet/getchainparameters': () => ({
    body: {
      chainParameter: [
        { key: 'getTransactionFee', value: 1000 },
        { key: 'getEnergyFee', value: 420 },
      ],
    },
  }),
  '/wallet/triggerconstantcontract': (b) =>
    b.function_selector === 'balanceOf(address)'
      ? { body: { result: { result: true }, energy_used: 935, constant_result: [25_000_000n.toString(16).padStart(64, '0')] } }
      : { body: { result: { result: true }, energy_used: 64_285, constant_result: ['1'.padStart(64, '0')] } },
};

function solanaWithoutSol(): SolanaAdapter {
  const svm = new LiteSVM();
  setMint(svm, SOL_MINT, 6);
  setTokenAccount(svm, deriveAssociatedTokenAddress(TEST_WALLET, SOL_MINT), SOL_MINT, TEST_WALLET, 50_000_000n);
  return new SolanaAdapter({ fetch: runtimeRpc(svm).fetch, mode: () => 'mainnet' });
}

beforeAll(async () => {
  anvil = await startAnvil({ chainId: 1 });
  evmToken = await deployToken(anvil.rpc, REFERENCE_ADDRESS, 10n ** 24n);
  await anvil.rpc('anvil_setBalance', [REFERENCE_ADDRESS, '0x0']);
  setEndpointOverrides({ ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: anvil.url }] });
}, 60_000);

afterAll(async () => {
  setEndpointOverrides({});
  await anvil?.stop();
});

type Road = {
  name: string;
  network: string;
  adapter: () => Pick<ChainAdapter, 'buildTransaction'>;
  params: () => TransferParams;
  decimals: number;
  reason: RegExp;
};

const roads: Road[] = [
  {
    name: 'an EVM token, no ETH',
    network: 'ethereum',
    adapter: () => new EvmAdapter('ethereum', { mode: 'mainnet' }),
    params: () => ({ from: REFERENCE_ADDRESS, to: EVM_TO, amount: '1', contractAddress: evmToken }),
    decimals: 18,
    reason: /^The ETH balance does not cover the network fee of up to \d+(\.\d+)? ETH$/,
  },
  {
    name: "a Solana token, no SOL (the recipient's token account is new)",
    network: 'solana',
    adapter: solanaWithoutSol,
    params: () => ({ from: TEST_WALLET, to: SOL_TO, amount: '1', contractAddress: SOL_MINT }),
    decimals: 6,
    reason: /^You don't have enough SOL to pay the network fee and open the recipient's token account: 0\.00149344 SOL is needed\.$/,
  },
  {
    name: 'a TRON token, no TRX',
    network: 'tron',
    adapter: () => new TronAdapter({ api: { endpoints: [tronEndpoint('n')], fetchImpl: fakeTronNode({ n: tronNode }).fetch }, now: () => 1_790_000_000_123 }),
    params: () => ({ from: TRON_OWN, to: TRON_NEW, amount: '1', contractAddress: TRON_USDT, tokenId: 'usdt-tron' }),
    decimals: 6,
    reason: /^TRON burns 27\.4127 TRX of energy and bandwidth for this USDT transfer, and the account holds 0 TRX$/,
  },
];

describe('a token send from a wallet without the network coin', { timeout: 30_000 }, () => {
  it.each(roads)('$name: reaches the confirmation without a transaction where a gas-less send is offered, else is refused', async (road) => {
    const offered = vi.fn(async () => true);
    const built = await buildSend(road.adapter(), road.params(), { decimals: road.decimals, max: false, gasless: offered });
    if (!built.ok) throw built.error;
    expect(built.value.unsigned).toBeNull();
    expect(built.value.amount).toBe('1');
    expect(BigInt(built.value.feeRaw)).toBeGreaterThan(0n);
    expect(built.value.feeCoinShort).toMatch(road.reason);
    expect(offered).toHaveBeenCalledWith(road.network, road.params().contractAddress);

    const refused = await buildSend(road.adapter(), road.params(), { decimals: road.decimals, max: true, gasless: async () => false });
    expect(refused.ok).toBe(false);
    if (!refused.ok) {
      expect(refused.error.code).toBe(WalletErrorCode.INSUFFICIENT_GAS);
      expect(refused.error.details.userMessage).toMatch(road.reason);
    }
  });

  it.each([
    [
      'more of the EVM token than is held',
      () => new EvmAdapter('ethereum', { mode: 'mainnet' }),
      () => ({ from: REFERENCE_ADDRESS, to: EVM_TO, amount: '2000000', contractAddress: evmToken }),
      'The token balance is lower than the amount',
    ],
    [
      'ETH itself, with no ETH',
      () => new EvmAdapter('ethereum', { mode: 'mainnet' }),
      () => ({ from: REFERENCE_ADDRESS, to: EVM_TO, amount: '0.1' }),
      'The ETH balance does not cover the amount and the network fee',
    ],
    [
      'more of the Solana token than is held',
      solanaWithoutSol,
      () => ({ from: TEST_WALLET, to: SOL_TO, amount: '51', contractAddress: SOL_MINT }),
      'Not enough USDC: this send needs 51 and the address holds 50.',
    ],
    [
      'a TRON token from an account never activated',
      () => new TronAdapter({ api: { endpoints: [tronEndpoint('n')], fetchImpl: fakeTronNode({ n: tronNode }).fetch } }),
      () => ({ from: TRON_NEW, to: TRON_OWN, amount: '1', contractAddress: TRON_USDT, tokenId: 'usdt-tron' }),
      'This TRON account is not activated yet: it must receive TRX before it can send',
    ],
  ] as const)('%s is refused even where a gas-less send is offered', async (_name, adapter, params, message) => {
    const offered = vi.fn(async () => true);
    const built = await buildSend(adapter(), params(), { decimals: 6, max: false, gasless: offered });
    expect(built.ok).toBe(false);
    if (!built.ok) expect(built.error.details.userMessage).toBe(message);
    expect(offered).not.toHaveBeenCalled();
  });
});
