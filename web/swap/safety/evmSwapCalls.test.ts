import { base58 } from '@scure/base';
import { AbiCoder, ZeroHash } from 'ethers';
import { describe, expect, it } from 'vitest';
import {
  LIFI_NATIVE,
  LIFI_NON_EVM_RECEIVER,
  LIFI_ROUTER_ABI,
  MAYAN_SWIFT_ABI,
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
  return ZEROX_ALLOWANCE_HOLDER_ABI.encodeFunctionData('exec', [
    o.operator ?? SETTLER,
    o.token ?? USDC,
    o.amount ?? 1_000_000n,
    o.target ?? SETTLER,
    o.inner ?? settlerExecute(),
  ]);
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
    [
      'a foreign operator',
      zeroX({ operator: ATTACKER }),
      `Swap rejected: 0x's transaction lets ${ATTACKER} spend the approval, not 0x's current Settler (possible tampered quote).`,
    ],
    [
      'a foreign target',
      zeroX({ target: ATTACKER }),
      `Swap rejected: 0x's transaction hands the swap to ${ATTACKER}, not 0x's current Settler (possible tampered quote).`,
    ],
    ['another sell token', zeroX({ token: WETH }), `Swap rejected: 0x's transaction spends ${WETH}, not the token you sell (possible tampered quote).`],
    [
      'another amount',
      zeroX({ amount: 1_000_001n }),
      "Swap rejected: 0x's transaction spends 1000001 base units, not the 1000000 you sell (possible tampered quote).",
    ],
    [
      'a foreign recipient',
      zeroX({ inner: settlerExecute({ recipient: ATTACKER }) }),
      `Swap rejected: 0x's swap pays ${ATTACKER}, not this wallet (possible tampered quote).`,
    ],
    [
      'another buy token',
      zeroX({ inner: settlerExecute({ buyToken: WETH }) }),
      `Swap rejected: 0x's swap buys ${WETH}, not the token you buy (possible tampered quote).`,
    ],
    [
      'a lower minimum',
      zeroX({ inner: settlerExecute({ minAmountOut: 989n }) }),
      "Swap rejected: 0x's swap guarantees only 989 base units, below the minimum of 990 shown to you (possible tampered quote).",
    ],
    [
      'an embedded transfer for the Settler',
      zeroX({ inner: transferFrom }),
      "Swap rejected: 0x's Settler is called with 0x23b872dd, an entry point this wallet does not read (possible tampered quote).",
    ],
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

type Step = {
  callTo: string;
  approveTo: string;
  sendingAssetId: string;
  receivingAssetId: string;
  fromAmount: bigint;
  callData: string;
  requiresDeposit: boolean;
};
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
  it('accepts the honest generic and single-step calls, and a multi-hop route paid from the router', () => {
    expect(liFiCallRefusal(generic(), sell)).toBeNull();
    expect(liFiCallRefusal(generic({ fn: 'swapTokensSingleV3ERC20ToNative' }), sell)).toBeNull();
    const hops = [step({ receivingAssetId: WETH }), step({ sendingAssetId: WETH, fromAmount: 5n, requiresDeposit: false })];
    expect(liFiCallRefusal(generic({ steps: hops }), sell)).toBeNull();
  });

  it.each([
    ['a foreign receiver', generic({ receiver: ATTACKER }), `Swap rejected: the LI.FI swap pays ${ATTACKER}, not this wallet (possible tampered quote).`],
    [
      'another buy token',
      generic({ steps: [step({ receivingAssetId: WETH })] }),
      `Swap rejected: the LI.FI swap buys ${WETH}, not the token you buy (possible tampered quote).`,
    ],
    [
      'a lower minimum',
      generic({ min: 500n }),
      'Swap rejected: the LI.FI swap guarantees only 500 base units, below the minimum of 990 shown to you (possible tampered quote).',
    ],
    [
      'an embedded transfer',
      generic({ steps: [step({ callTo: USDC, callData: transferFrom, receivingAssetId: USDC }), step()] }),
      `Swap rejected: a LI.FI swap step calls 0x23b872dd on ${USDC}, which moves or approves tokens instead of swapping (possible tampered quote).`,
    ],
    [
      'another sell token',
      generic({ steps: [step({ sendingAssetId: WETH })] }),
      `Swap rejected: the LI.FI transaction sells ${WETH}, not the token you sell (possible tampered quote).`,
    ],
    [
      'a later step pulling another token the router may spend',
      generic({ steps: [step({ receivingAssetId: WETH }), step({ sendingAssetId: WETH, fromAmount: 7n })] }),
      `Swap rejected: a later LI.FI swap step takes 7 base units of ${WETH} from this wallet, beyond the 1000000 you sell (possible tampered quote).`,
    ],
    [
      'a later step pulling the sold token a second time',
      generic({ fn: 'swapTokensMultipleV3ERC20ToNative', steps: [step(), step()] }),
      `Swap rejected: a later LI.FI swap step takes 1000000 base units of ${USDC} from this wallet, beyond the 1000000 you sell (possible tampered quote).`,
    ],
    [
      'an unknown entry point',
      `0x4630a0d9${'00'.repeat(64)}`,
      'Swap rejected: the LI.FI transaction calls 0x4630a0d9, an entry point this wallet does not read (possible tampered quote).',
    ],
  ])('refuses %s', (_name, data, text) => {
    expect(liFiCallRefusal(data, sell)).toBe(text);
  });
});

const SOL_WALLET = base58.encode(new Uint8Array(32).fill(7));
const BTC_WALLET = 'bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq';
const BASE_USDC = '0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913';
const SOL_USDC = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
const SOL_CHAIN = 1151111081099710n;
const BTC_CHAIN = 20000000000001n;
const dest = (networkId: string, networkName: string, chainId: bigint, receiver: string, buyToken: string | null, buyDecimals: number) => ({
  networkId,
  networkName,
  chainId,
  receiver,
  isEvm: networkId === 'base',
  buyToken,
  buyDecimals,
});
const toBase: EvmCallExpectation = { ...sell, buyToken: BASE_USDC, minOut: 990_000n, destination: dest('base', 'Base', 8453n, WALLET, BASE_USDC, 6) };
const toBaseEth: EvmCallExpectation = {
  ...toBase,
  sellToken: null,
  buyToken: null,
  minOut: 400_000_000_000_000_000n,
  destination: dest('base', 'Base', 8453n, WALLET, null, 18),
};
const toSolana: EvmCallExpectation = { ...toBase, buyToken: SOL_USDC, destination: dest('solana', 'Solana', SOL_CHAIN, SOL_WALLET, SOL_USDC, 6) };
const toBitcoin: EvmCallExpectation = { ...toBase, buyToken: null, minOut: 1_500n, destination: dest('bitcoin', 'Bitcoin', BTC_CHAIN, BTC_WALLET, null, 8) };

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
const hexOf = (b: Uint8Array) => `0x${Buffer.from(b).toString('hex')}`;
const solKey = hexOf(base58.decode(SOL_WALLET));
const solUsdc = hexOf(base58.decode(SOL_USDC));
const toSol = bridgeData({ receiver: LIFI_NON_EVM_RECEIVER, destinationChainId: SOL_CHAIN });
const toBtc = bridgeData({ receiver: LIFI_NON_EVM_RECEIVER, destinationChainId: BTC_CHAIN });

const across = (o: Record<string, unknown> = {}) => ({
  receiverAddress: word(WALLET),
  refundAddress: word(WALLET),
  sendingAssetId: word(USDC),
  receivingAssetId: word(BASE_USDC),
  outputAmount: 999_000n,
  outputAmountMultiplier: 0n,
  exclusiveRelayer: ZeroHash,
  quoteTimestamp: 1,
  fillDeadline: 2,
  exclusivityDeadline: 0,
  message: '0x',
  ...o,
});
const relay = (o: Record<string, unknown> = {}) => ({ requestId: ZeroHash, nonEVMReceiver: solKey, receivingAssetId: solUsdc, signature: '0x', ...o });

type Order = { trader: string; tokenOut: string; minAmountOut: bigint; destAddr: string; destChainId: number };
function mayanOrder(o: Partial<Order> = {}, eth = false, tokenIn = USDC, amountIn = 1_000_000n): string {
  const p = {
    trader: word(WALLET),
    tokenOut: solUsdc,
    minAmountOut: 990_000n,
    gasDrop: 0n,
    cancelFee: 0n,
    refundFee: 0n,
    deadline: 9n,
    destAddr: solKey,
    destChainId: 1,
    referrerAddr: ZeroHash,
    referrerBps: 0,
    auctionMode: 2,
    random: ZeroHash,
    ...o,
  };
  return eth
    ? MAYAN_SWIFT_ABI.encodeFunctionData('createOrderWithEth', [p])
    : MAYAN_SWIFT_ABI.encodeFunctionData('createOrderWithToken', [tokenIn, amountIn, p]);
}
const mayan = (protocolData = mayanOrder()) => ({ nonEVMReceiver: solKey, mayanProtocol: DEX, protocolData });

/** Chainflip's vault parameters: version, retry duration, refund address, minimum price (X128, little-endian), then the rest. */
function cfParameters(o: { refund?: string; minPriceX128?: bigint; version?: number } = {}): string {
  const b = new Uint8Array(57 + 4);
  b[0] = o.version ?? 1;
  b.set(Buffer.from((o.refund ?? WALLET).slice(2), 'hex'), 5);
  let price = o.minPriceX128 ?? (15n << 128n) / 10_000n + 1n; // 0.0015 sat per USDC base unit: 1500 sats for 1 USDC
  for (let i = 25; i < 57; i++, price >>= 8n) b[i] = Number(price & 0xffn);
  return hexOf(b);
}
const chainflip = (o: Record<string, unknown> = {}) => ({
  nonEVMReceiver: hexOf(new TextEncoder().encode(BTC_WALLET)),
  dstToken: 5,
  dstCallReceiver: LIFI_NATIVE,
  dstCallSwapData: [],
  gasAmount: 0n,
  cfParameters: cfParameters(),
  ...o,
});

const enc = (fn: string, ...args: unknown[]) => LIFI_ROUTER_ABI.encodeFunctionData(fn, args);
const sent = (text: string) => `Swap rejected: ${text} (possible tampered quote).`;
const unread = (net: string, facet: string) =>
  `Swap rejected: this route pays out on ${net} through ${facet}, and what it would pay cannot be read from the transaction in full, so it is not signed.`;

describe('LI.FI bridges', () => {
  it('reads Mayan Swift orders through their published selectors', () => {
    expect(MAYAN_SWIFT_ABI.getFunction('createOrderWithEth')!.selector).toBe('0xb866e173');
    expect(MAYAN_SWIFT_ABI.getFunction('createOrderWithToken')!.selector).toBe('0x8e8d142b');
  });

  it.each([
    ['Across to an EVM network', enc('startBridgeTokensViaAcrossV4', bridgeData(), across()), toBase],
    [
      'Across after a source swap, its output rescaled from the bridged minimum',
      enc(
        'swapAndStartBridgeTokensViaAcrossV4',
        bridgeData({ sendingAssetId: WETH, hasSourceSwaps: true }),
        [step({ receivingAssetId: WETH })],
        across({ sendingAssetId: word(WETH), outputAmountMultiplier: 990_000_000_000_000_000n }),
      ),
      toBase,
    ],
    [
      'Across paying native ETH out of the wrapped coin',
      enc(
        'startBridgeTokensViaAcrossV4',
        bridgeData({ sendingAssetId: LIFI_NATIVE }),
        across({ sendingAssetId: ZeroHash, receivingAssetId: word('0x4200000000000000000000000000000000000006'), outputAmount: 400_000_000_000_000_000n }),
      ),
      toBaseEth,
    ],
    ['Relay to Solana', enc('startBridgeTokensViaRelay', toSol, relay()), toSolana],
    ['Mayan to Solana', enc('startBridgeTokensViaMayan', toSol, mayan()), toSolana],
    [
      'Mayan to an EVM network, its minimum in 8 decimals',
      enc(
        'startBridgeTokensViaMayan',
        bridgeData({ sendingAssetId: LIFI_NATIVE }),
        mayan(mayanOrder({ tokenOut: ZeroHash, destAddr: word(WALLET), destChainId: 30, minAmountOut: 40_000_000n }, true)),
      ),
      toBaseEth,
    ],
    ['Chainflip to Bitcoin', enc('startBridgeTokensViaChainflip', toBtc, chainflip()), toBitcoin],
    [
      'Chainflip to Bitcoin with version-0 parameters',
      enc('startBridgeTokensViaChainflip', toBtc, chainflip({ cfParameters: cfParameters({ version: 0 }) })),
      toBitcoin,
    ],
  ])('accepts the honest route: %s', (_name, data, e) => {
    expect(liFiCallRefusal(data, e)).toBeNull();
  });

  it.each([
    // bridge data every facet shares
    [
      'a foreign receiver',
      enc('startBridgeTokensViaAcrossV4', bridgeData({ receiver: ATTACKER }), across()),
      toBase,
      sent(`the LI.FI route pays ${ATTACKER} on Base, not this wallet`),
    ],
    [
      'a foreign receiver in the Across data',
      enc('startBridgeTokensViaAcrossV4', bridgeData(), across({ receiverAddress: word(ATTACKER) })),
      toBase,
      sent('the AcrossV4 data of the LI.FI route pays another address on Base than this wallet'),
    ],
    [
      'another destination chain',
      enc('startBridgeTokensViaAcrossV4', bridgeData({ destinationChainId: 10n }), across()),
      toBase,
      sent('the LI.FI transaction bridges to chain 10, not Base'),
    ],
    [
      'another sending asset',
      enc('startBridgeTokensViaAcrossV4', bridgeData({ sendingAssetId: WETH }), across()),
      toBase,
      sent(`the LI.FI transaction bridges ${WETH}, not the token you sell`),
    ],
    [
      'another amount',
      enc('startBridgeTokensViaAcrossV4', bridgeData({ minAmount: 5n }), across()),
      toBase,
      sent('the LI.FI transaction bridges 5 base units, not the 1000000 you sell'),
    ],
    [
      'a bridge on a one-network quote',
      enc('startBridgeTokensViaAcrossV4', bridgeData(), across()),
      sell,
      sent('the LI.FI transaction bridges to another network, but the quote swaps on one'),
    ],
    // Across
    [
      'an Across refund to a stranger',
      enc('startBridgeTokensViaAcrossV4', bridgeData(), across({ refundAddress: word(ATTACKER) })),
      toBase,
      sent(`the Across refund of the LI.FI route goes to ${ATTACKER}, not this wallet`),
    ],
    [
      'an Across deposit of another token',
      enc('startBridgeTokensViaAcrossV4', bridgeData(), across({ sendingAssetId: word(WETH) })),
      toBase,
      sent(`the Across deposit of the LI.FI route takes ${WETH}, not the token bridged`),
    ],
    [
      'Across delivering another token',
      enc('startBridgeTokensViaAcrossV4', bridgeData(), across({ receivingAssetId: word(ATTACKER) })),
      toBase,
      sent(`the LI.FI route delivers ${ATTACKER} on Base, not the token you buy`),
    ],
    [
      'Across promising 1 base unit',
      enc('startBridgeTokensViaAcrossV4', bridgeData(), across({ outputAmount: 1n })),
      toBase,
      sent('the LI.FI route promises only 1 base units on Base, below the minimum of 990000 shown to you'),
    ],
    [
      'Across rescaling below the minimum after a source swap',
      enc(
        'swapAndStartBridgeTokensViaAcrossV4',
        bridgeData({ sendingAssetId: WETH, hasSourceSwaps: true }),
        [step({ receivingAssetId: WETH })],
        across({ sendingAssetId: word(WETH), outputAmountMultiplier: 10n ** 17n }),
      ),
      toBase,
      sent('the LI.FI route promises only 100000 base units on Base, below the minimum of 990000 shown to you'),
    ],
    [
      'a source swap that pulls another token besides the one sold',
      enc(
        'swapAndStartBridgeTokensViaAcrossV4',
        bridgeData({ sendingAssetId: WETH, hasSourceSwaps: true }),
        [step({ receivingAssetId: WETH }), step({ sendingAssetId: BASE_USDC, receivingAssetId: WETH, fromAmount: 9n })],
        across({ sendingAssetId: word(WETH), outputAmountMultiplier: 990_000_000_000_000_000n }),
      ),
      toBase,
      sent(`a later LI.FI swap step takes 9 base units of ${BASE_USDC} from this wallet, beyond the 1000000 you sell`),
    ],
    [
      'an Across message for the destination',
      enc('startBridgeTokensViaAcrossV4', bridgeData(), across({ message: '0x01' })),
      toBase,
      sent('the LI.FI transaction runs a call on the destination network, which could send the coins elsewhere'),
    ],
    // Relay
    [
      'Relay delivering another token',
      enc('startBridgeTokensViaRelay', toSol, relay({ receivingAssetId: `0x${'05'.repeat(32)}` })),
      toSolana,
      sent(`the LI.FI route delivers ${base58.encode(new Uint8Array(32).fill(5))} on Solana, not the token you buy`),
    ],
    [
      'a Relay destination call',
      enc('startBridgeTokensViaRelay', { ...toSol, hasDestinationCall: true }, relay()),
      toSolana,
      sent('the LI.FI transaction runs a call on the destination network, which could send the coins elsewhere'),
    ],
    [
      'a foreign Solana payout',
      enc('startBridgeTokensViaRelay', toSol, relay({ nonEVMReceiver: `0x${'03'.repeat(32)}` })),
      toSolana,
      sent('the LI.FI route pays another address on Solana than this wallet'),
    ],
    [
      'an EVM receiver on a Solana route',
      enc('startBridgeTokensViaRelay', bridgeData({ destinationChainId: SOL_CHAIN, receiver: ATTACKER }), relay()),
      toSolana,
      'Swap rejected: this route pays out on Solana through Relay, and where the coins would arrive cannot be read from the transaction, so it is not signed.',
    ],
    [
      'an unreadable Bitcoin payout',
      enc('startBridgeTokensViaRelay', toBtc, relay({ nonEVMReceiver: `0x${'11'.repeat(32)}` })),
      toBitcoin,
      'Swap rejected: this route pays out on Bitcoin through Relay, and where the coins would arrive cannot be read from the transaction, so it is not signed.',
    ],
    // Mayan
    [
      'a Mayan refund to a stranger',
      enc('startBridgeTokensViaMayan', toSol, mayan(mayanOrder({ trader: word(ATTACKER) }))),
      toSolana,
      sent(`the Mayan refund of the LI.FI route goes to ${ATTACKER}, not this wallet`),
    ],
    [
      'Mayan delivering another token',
      enc('startBridgeTokensViaMayan', toSol, mayan(mayanOrder({ tokenOut: `0x${'05'.repeat(32)}` }))),
      toSolana,
      sent(`the LI.FI route delivers ${base58.encode(new Uint8Array(32).fill(5))} on Solana, not the token you buy`),
    ],
    [
      'a Mayan order selling another token',
      enc('startBridgeTokensViaMayan', toSol, mayan(mayanOrder({}, false, WETH))),
      toSolana,
      sent(`the Mayan order of the LI.FI route sells ${WETH}, not the token bridged`),
    ],
    [
      'a Mayan order taking less than is bridged',
      enc('startBridgeTokensViaMayan', toSol, mayan(mayanOrder({}, false, USDC, 1n))),
      toSolana,
      sent('the Mayan order of the LI.FI route takes 1 base units, not the 1000000 bridged'),
    ],
    [
      'a Mayan minimum of 1',
      enc('startBridgeTokensViaMayan', toSol, mayan(mayanOrder({ minAmountOut: 1n }))),
      toSolana,
      sent('the LI.FI route promises only 1 base units on Solana, below the minimum of 990000 shown to you'),
    ],
    [
      'a Mayan minimum below, in 8 decimals',
      enc(
        'startBridgeTokensViaMayan',
        bridgeData({ sendingAssetId: LIFI_NATIVE }),
        mayan(mayanOrder({ tokenOut: ZeroHash, destAddr: word(WALLET), destChainId: 30, minAmountOut: 39_999_999n }, true)),
      ),
      toBaseEth,
      sent('the LI.FI route promises only 399999990000000000 base units on Base, below the minimum of 400000000000000000 shown to you'),
    ],
    [
      'a Mayan order to another chain',
      enc('startBridgeTokensViaMayan', toSol, mayan(mayanOrder({ destChainId: 21 }))),
      toSolana,
      sent('the Mayan order of the LI.FI route pays out on Wormhole chain 21, not Solana'),
    ],
    [
      'a Mayan order paying a stranger',
      enc('startBridgeTokensViaMayan', toSol, mayan(mayanOrder({ destAddr: `0x${'03'.repeat(32)}` }))),
      toSolana,
      sent('the Mayan order of the LI.FI route pays another address on Solana than this wallet'),
    ],
    [
      'a Mayan destination call',
      enc('startBridgeTokensViaMayan', { ...toSol, hasDestinationCall: true }, mayan()),
      toSolana,
      sent('the LI.FI transaction runs a call on the destination network, which could send the coins elsewhere'),
    ],
    [
      'a Mayan protocol call this wallet does not read',
      enc('startBridgeTokensViaMayan', toSol, mayan(`0x6111ad25${'00'.repeat(64)}`)),
      toSolana,
      unread('Solana', 'Mayan'),
    ],
    // Chainflip
    [
      'a Chainflip refund to a stranger',
      enc('startBridgeTokensViaChainflip', toBtc, chainflip({ cfParameters: cfParameters({ refund: ATTACKER }) })),
      toBitcoin,
      sent(`the Chainflip refund of the LI.FI route goes to ${ATTACKER}, not this wallet`),
    ],
    [
      'Chainflip delivering another asset',
      enc('startBridgeTokensViaChainflip', toBtc, chainflip({ dstToken: 3 })),
      toBitcoin,
      sent('the LI.FI route delivers Chainflip asset 3 on Bitcoin, not the token you buy'),
    ],
    [
      'a Chainflip minimum price of nothing',
      enc('startBridgeTokensViaChainflip', toBtc, chainflip({ cfParameters: cfParameters({ minPriceX128: 0n }) })),
      toBitcoin,
      sent('the LI.FI route promises only 0 base units on Bitcoin, below the minimum of 1500 shown to you'),
    ],
    [
      'a Chainflip destination swap',
      enc('startBridgeTokensViaChainflip', toBtc, chainflip({ dstCallSwapData: [step()] })),
      toBitcoin,
      sent('the LI.FI transaction runs a call on the destination network, which could send the coins elsewhere'),
    ],
    [
      'Chainflip parameters that cannot be read',
      enc('startBridgeTokensViaChainflip', toBtc, chainflip({ cfParameters: '0x' })),
      toBitcoin,
      unread('Bitcoin', 'Chainflip'),
    ],
    [
      'Chainflip parameters of an unknown version',
      enc('startBridgeTokensViaChainflip', toBtc, chainflip({ cfParameters: cfParameters({ version: 2 }) })),
      toBitcoin,
      unread('Bitcoin', 'Chainflip'),
    ],
  ])('refuses %s', (_name, data, e, text) => {
    expect(liFiCallRefusal(data, e)).toBe(text);
  });
});
