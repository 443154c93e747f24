import { base58 } from '@scure/base';
import { AbiCoder, ZeroHash } from 'ethers';
import { describe, expect, it } from 'vitest';
import {
  LIFI_NATIVE,
  LIFI_NON_EVM_RECEIVER,
  LIFI_ROUTER_ABI,
  liFiCallRefusal,
  settlerFromAnswer,
  ZEROX_ALLOWANCE_HOLDER_ABI,
  ZEROX_NATIVE,
  ZEROX_SETTLER_ABI,
  zeroXCallRefusal,
  type EvmCallExpectation,
} from './evmSwapCalls';

/* Tampered 0x and LI.FI answers, built with the contracts' own interfaces and each refused with the text the person sees. */

const WALLET = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const ATTACKER = '0x000000000000000000000000000000000000dEaD';
const SETTLER = '0x0d0E364aa7852291883C162B22D6D81f6355428F';
const OLD_SETTLER = '0x70bf6634eE8Cb27D04478f184b9b8BB13E5f4710';
const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const WETH = '0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2';
const DEX = '0x1111111254EEB25477B68fb85Ed929f73A960582';

const sell: EvmCallExpectation = { wallet: WALLET, sellToken: USDC, sellAmount: 1_000_000n, buyToken: null, minOut: 990n, destination: null };

function settlerExecute(o: { recipient?: string; buyToken?: string; minAmountOut?: bigint } = {}): string {
  return ZEROX_SETTLER_ABI.encodeFunctionData('execute', [
    { recipient: o.recipient ?? WALLET, buyToken: o.buyToken ?? ZEROX_NATIVE, minAmountOut: o.minAmountOut ?? 990n },
    ['0x1234'],
    ZeroHash,
  ]);
}

function zeroX(o: { operator?: string; token?: string; amount?: bigint; target?: string; inner?: string } = {}): string {
  return ZEROX_ALLOWANCE_HOLDER_ABI.encodeFunctionData('exec', [o.operator ?? SETTLER, o.token ?? USDC, o.amount ?? 1_000_000n, o.target ?? SETTLER, o.inner ?? settlerExecute()]);
}

const transferFrom = `0x23b872dd${AbiCoder.defaultAbiCoder().encode(['address', 'address', 'uint256'], [WALLET, ATTACKER, 1_000_000n]).slice(2)}`;

describe('the 0x allowance-holder call', () => {
  it('accepts the honest call to the current Settler or its predecessor', () => {
    expect(zeroXCallRefusal(zeroX(), sell, [SETTLER, OLD_SETTLER])).toBeNull();
    expect(zeroXCallRefusal(zeroX({ operator: OLD_SETTLER, target: OLD_SETTLER }), sell, [SETTLER, OLD_SETTLER])).toBeNull();
    const native = { ...sell, sellToken: null, buyToken: USDC };
    expect(zeroXCallRefusal(zeroX({ token: ZEROX_NATIVE, inner: settlerExecute({ buyToken: USDC }) }), native, [SETTLER])).toBeNull();
  });

  it.each([
    ['a foreign operator', zeroX({ operator: ATTACKER }), `Swap rejected: 0x's transaction lets ${ATTACKER} spend the approval, not 0x's current Settler (possible tampered quote).`],
    ['a foreign target', zeroX({ target: ATTACKER }), `Swap rejected: 0x's transaction hands the swap to ${ATTACKER}, not 0x's current Settler (possible tampered quote).`],
    ['another sell token', zeroX({ token: WETH }), `Swap rejected: 0x's transaction spends ${WETH}, not the token you sell (possible tampered quote).`],
    ['another amount', zeroX({ amount: 1_000_001n }), "Swap rejected: 0x's transaction spends 1000001 base units, not the 1000000 you sell (possible tampered quote)."],
    ['a foreign recipient', zeroX({ inner: settlerExecute({ recipient: ATTACKER }) }), `Swap rejected: 0x's swap pays ${ATTACKER}, not this wallet (possible tampered quote).`],
    ['another buy token', zeroX({ inner: settlerExecute({ buyToken: WETH }) }), `Swap rejected: 0x's swap buys ${WETH}, not the token you buy (possible tampered quote).`],
    [
      'a lower minimum',
      zeroX({ inner: settlerExecute({ minAmountOut: 989n }) }),
      "Swap rejected: 0x's swap guarantees only 989 base units, below the minimum of 990 shown to you (possible tampered quote).",
    ],
    ['an embedded transfer for the Settler', zeroX({ inner: transferFrom }), "Swap rejected: 0x's Settler is called with 0x23b872dd, an entry point this wallet does not read (possible tampered quote)."],
    [
      'an unknown entry point',
      `0xdeadbeef${'00'.repeat(64)}`,
      "Swap rejected: 0x's transaction calls 0xdeadbeef on the allowance holder, an entry point this wallet does not read (possible tampered quote).",
    ],
  ])('refuses %s', (_name, data, text) => {
    expect(zeroXCallRefusal(data, sell, [SETTLER, OLD_SETTLER])).toBe(text);
  });

  it('reads the registry answer and refuses an empty or zero one', () => {
    const word = AbiCoder.defaultAbiCoder().encode(['address'], [SETTLER]);
    expect(settlerFromAnswer(word)).toBe(SETTLER);
    expect(settlerFromAnswer(ZeroHash)).toBeNull();
    expect(settlerFromAnswer('0x')).toBeNull();
    expect(settlerFromAnswer(`0x${'ff'.repeat(32)}`)).toBeNull();
  });
});

type Step = { callTo: string; approveTo: string; sendingAssetId: string; receivingAssetId: string; fromAmount: bigint; callData: string; requiresDeposit: boolean };
const step = (o: Partial<Step> = {}): Step => ({
  callTo: DEX,
  approveTo: DEX,
  sendingAssetId: USDC,
  receivingAssetId: LIFI_NATIVE,
  fromAmount: 1_000_000n,
  callData: '0x12345678',
  requiresDeposit: true,
  ...o,
});

function generic(o: { receiver?: string; min?: bigint; steps?: Step[]; fn?: string } = {}): string {
  const fn = o.fn ?? 'swapTokensGeneric';
  const steps = o.steps ?? [step()];
  return LIFI_ROUTER_ABI.encodeFunctionData(fn, [ZeroHash, 'qarn', '', o.receiver ?? WALLET, o.min ?? 990n, fn.includes('Single') ? steps[0] : steps]);
}

describe('LI.FI swaps on one network', () => {
  it('accepts the honest generic and single-step calls', () => {
    expect(liFiCallRefusal(generic(), sell)).toBeNull();
    expect(liFiCallRefusal(generic({ fn: 'swapTokensSingleV3ERC20ToNative' }), sell)).toBeNull();
  });

  it.each([
    ['a foreign receiver', generic({ receiver: ATTACKER }), `Swap rejected: the LI.FI swap pays ${ATTACKER}, not this wallet (possible tampered quote).`],
    ['another buy token', generic({ steps: [step({ receivingAssetId: WETH })] }), `Swap rejected: the LI.FI swap buys ${WETH}, not the token you buy (possible tampered quote).`],
    ['a lower minimum', generic({ min: 500n }), 'Swap rejected: the LI.FI swap guarantees only 500 base units, below the minimum of 990 shown to you (possible tampered quote).'],
    [
      'an embedded transfer',
      generic({ steps: [step({ callTo: USDC, callData: transferFrom, receivingAssetId: USDC }), step()] }),
      `Swap rejected: a LI.FI swap step calls 0x23b872dd on ${USDC}, which moves or approves tokens instead of swapping (possible tampered quote).`,
    ],
    ['another sell token', generic({ steps: [step({ sendingAssetId: WETH })] }), `Swap rejected: the LI.FI transaction sells ${WETH}, not the token you sell (possible tampered quote).`],
    ['an unknown entry point', `0x4630a0d9${'00'.repeat(64)}`, 'Swap rejected: the LI.FI transaction calls 0x4630a0d9, an entry point this wallet does not read (possible tampered quote).'],
  ])('refuses %s', (_name, data, text) => {
    expect(liFiCallRefusal(data, sell)).toBe(text);
  });
});

const SOL_WALLET = base58.encode(new Uint8Array(32).fill(7));
const BTC_WALLET = 'bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq';
const toBase: EvmCallExpectation = { ...sell, buyToken: null, minOut: 0n, destination: { networkId: 'base', networkName: 'Base', chainId: 8453n, receiver: WALLET, isEvm: true } };
const toSolana: EvmCallExpectation = { ...toBase, destination: { networkId: 'solana', networkName: 'Solana', chainId: 1151111081099710n, receiver: SOL_WALLET, isEvm: false } };
const toBitcoin: EvmCallExpectation = { ...toBase, destination: { networkId: 'bitcoin', networkName: 'Bitcoin', chainId: 20000000000001n, receiver: BTC_WALLET, isEvm: false } };

function bridgeData(o: Record<string, unknown> = {}) {
  return {
    transactionId: ZeroHash,
    bridge: 'x',
    integrator: 'qarn',
    referrer: LIFI_NATIVE,
    sendingAssetId: USDC,
    receiver: WALLET,
    minAmount: 1_000_000n,
    destinationChainId: 8453n,
    hasSourceSwaps: false,
    hasDestinationCall: false,
    ...o,
  };
}
const word = (addr: string) => `0x${addr.slice(2).toLowerCase().padStart(64, '0')}`;
const across = (receiver: string) => ({
  receiverAddress: receiver,
  refundAddress: word(WALLET),
  sendingAssetId: word(USDC),
  receivingAssetId: word(USDC),
  outputAmount: 999_000n,
  outputAmountMultiplier: 0n,
  exclusiveRelayer: ZeroHash,
  quoteTimestamp: 1,
  fillDeadline: 2,
  exclusivityParameter: 0,
  message: '0x',
});
const relay = (nonEVMReceiver: string) => ({ requestId: ZeroHash, nonEVMReceiver, receivingAssetId: ZeroHash, signature: '0x' });
const solKey = `0x${Buffer.from(base58.decode(SOL_WALLET)).toString('hex')}`;
const chainflip = (nonEVMReceiver: string) => ({ nonEVMReceiver, dstToken: 1, dstCallReceiver: LIFI_NATIVE, dstCallSwapData: [], gasAmount: 0n, cfParameters: '0x' });

describe('LI.FI bridges', () => {
  const enc = (fn: string, ...args: unknown[]) => LIFI_ROUTER_ABI.encodeFunctionData(fn, args);
  it('accepts honest bridges to an EVM network, to Solana and to Bitcoin', () => {
    expect(liFiCallRefusal(enc('startBridgeTokensViaAcrossV4', bridgeData(), across(word(WALLET))), toBase)).toBeNull();
    const swapped = enc('swapAndStartBridgeTokensViaAcrossV4', bridgeData({ sendingAssetId: WETH, minAmount: 1n, hasSourceSwaps: true }), [step({ receivingAssetId: WETH })], across(word(WALLET)));
    expect(liFiCallRefusal(swapped, toBase)).toBeNull();
    const sol = bridgeData({ receiver: LIFI_NON_EVM_RECEIVER, destinationChainId: 1151111081099710n });
    expect(liFiCallRefusal(enc('startBridgeTokensViaRelay', sol, relay(solKey)), toSolana)).toBeNull();
    const btc = bridgeData({ receiver: LIFI_NON_EVM_RECEIVER, destinationChainId: 20000000000001n });
    expect(liFiCallRefusal(enc('startBridgeTokensViaChainflip', btc, chainflip(`0x${Buffer.from(BTC_WALLET).toString('hex')}`)), toBitcoin)).toBeNull();
  });

  const sol = bridgeData({ receiver: LIFI_NON_EVM_RECEIVER, destinationChainId: 1151111081099710n });
  const btc = bridgeData({ receiver: LIFI_NON_EVM_RECEIVER, destinationChainId: 20000000000001n });
  it.each([
    ['a foreign receiver', enc('startBridgeTokensViaAcrossV4', bridgeData({ receiver: ATTACKER }), across(word(WALLET))), toBase, `Swap rejected: the LI.FI route pays ${ATTACKER} on Base, not this wallet (possible tampered quote).`],
    [
      'a foreign receiver in the bridge data of Across',
      enc('startBridgeTokensViaAcrossV4', bridgeData(), across(word(ATTACKER))),
      toBase,
      'Swap rejected: the AcrossV4 data of the LI.FI route pays another address on Base than this wallet (possible tampered quote).',
    ],
    ['another destination chain', enc('startBridgeTokensViaAcrossV4', bridgeData({ destinationChainId: 10n }), across(word(WALLET))), toBase, 'Swap rejected: the LI.FI transaction bridges to chain 10, not Base (possible tampered quote).'],
    ['another sending asset', enc('startBridgeTokensViaAcrossV4', bridgeData({ sendingAssetId: WETH }), across(word(WALLET))), toBase, `Swap rejected: the LI.FI transaction bridges ${WETH}, not the token you sell (possible tampered quote).`],
    ['another amount', enc('startBridgeTokensViaAcrossV4', bridgeData({ minAmount: 5n }), across(word(WALLET))), toBase, 'Swap rejected: the LI.FI transaction bridges 5 base units, not the 1000000 you sell (possible tampered quote).'],
    [
      'a destination call',
      enc('startBridgeTokensViaAcrossV4', bridgeData({ hasDestinationCall: true }), across(word(WALLET))),
      toBase,
      'Swap rejected: the LI.FI transaction runs a call on the destination network, which could send the coins elsewhere (possible tampered quote).',
    ],
    ['a foreign Solana payout', enc('startBridgeTokensViaRelay', sol, relay(`0x${'03'.repeat(32)}`)), toSolana, 'Swap rejected: the LI.FI route pays another address on Solana than this wallet (possible tampered quote).'],
    [
      'an EVM receiver on a Solana route',
      enc('startBridgeTokensViaRelay', bridgeData({ destinationChainId: 1151111081099710n, receiver: ATTACKER }), relay(solKey)),
      toSolana,
      'Swap rejected: this route pays out on Solana through Relay, and where the coins would arrive cannot be read from the transaction, so it is not signed.',
    ],
    [
      'an unreadable Bitcoin payout',
      enc('startBridgeTokensViaRelay', btc, relay(`0x${'11'.repeat(32)}`)),
      toBitcoin,
      'Swap rejected: this route pays out on Bitcoin through Relay, and where the coins would arrive cannot be read from the transaction, so it is not signed.',
    ],
    ['a bridge on a one-network quote', enc('startBridgeTokensViaAcrossV4', bridgeData(), across(word(WALLET))), sell, 'Swap rejected: the LI.FI transaction bridges to another network, but the quote swaps on one (possible tampered quote).'],
  ])('refuses %s', (_name, data, e, text) => {
    expect(liFiCallRefusal(data, e)).toBe(text);
  });
});
