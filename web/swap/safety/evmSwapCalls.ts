import { base58 } from '@scure/base';
import { AbiCoder, getAddress, getBytes, Interface, type Result } from 'ethers';
import { DANGEROUS_SELECTORS } from './evmCalldataGuard';
import { WSOL_MINT } from '../../chains/solana/programs';

/*
 * Reads where an EVM swap from 0x or LI.FI sends the money before it is
 * signed. The target allow-list alone is not enough: the 0x allowance holder
 * executes whatever operator and target the calldata names, and the LI.FI
 * router pays whatever receiver the calldata names. So the calls these two
 * contracts take are decoded with their published interfaces and compared
 * with the quote and the wallet; an entry point not listed here is refused,
 * never signed blind.
 *
 * 0x: `exec(operator, token, amount, target, data)` on the allowance holder,
 * with operator and target the chain's current Settler (read from 0x's
 * deployer registry by the caller), token and amount the sell side, and
 * inside, the Settler's `execute` slippage record: recipient the wallet, buy
 * token the quoted one, minimum out at least the minimum shown.
 *
 * LI.FI: the generic swap entry points (receiver, assets, minimum) and the
 * bridge entry points of the facets below (bridge data: receiver,
 * destination chain, sending asset and amount; no destination call), and
 * each facet's own data read whole: its refund address is this wallet, it
 * delivers the quoted buy token, it promises at least the minimum shown and
 * runs nothing at the destination, as far as the facet carries each of them.
 * A payout on a network that is not EVM is read from the bridge's own data;
 * where any of it cannot be read the route is refused with a plain sentence.
 */

/** 0x's native-coin address, as the allowance holder and the Settler take it. */
export const ZEROX_NATIVE = '0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee';
/** 0x's deployer registry, at the same address on every chain; its token 2 is the Settler of taker-sent swaps. */
export const ZEROX_DEPLOYER = '0x00000000000004533Fe15556B1E086BB1A72cEae';
export const ZEROX_TAKER_SETTLER_FEATURE = 2n;
/** LI.FI's native-coin address and its stand-in receiver for payouts on networks that are not EVM. */
export const LIFI_NATIVE = '0x0000000000000000000000000000000000000000';
export const LIFI_NON_EVM_RECEIVER = '0x11f111f111f111f111f111f111f111f111f111f1';

const SWAP_DATA =
  'tuple(address callTo, address approveTo, address sendingAssetId, address receivingAssetId, uint256 fromAmount, bytes callData, bool requiresDeposit)';
const BRIDGE_DATA =
  'tuple(bytes32 transactionId, string bridge, string integrator, address referrer, address sendingAssetId, address receiver, uint256 minAmount, uint256 destinationChainId, bool hasSourceSwaps, bool hasDestinationCall)';

export const ZEROX_ALLOWANCE_HOLDER_ABI = new Interface([
  'function exec(address operator, address token, uint256 amount, address target, bytes data) payable returns (bytes)',
]);
export const ZEROX_SETTLER_ABI = new Interface([
  'function execute(tuple(address recipient, address buyToken, uint256 minAmountOut) slippage, bytes[] actions, bytes32 zid) payable returns (bool)',
]);
export const ZEROX_DEPLOYER_ABI = new Interface([
  'function ownerOf(uint256 tokenId) view returns (address)',
  'function prev(uint128 tokenId) view returns (address)',
]);

const GENERIC_SWAPS = [
  `function swapTokensGeneric(bytes32 transactionId, string integrator, string referrer, address receiver, uint256 minAmount, ${SWAP_DATA}[] swapData) payable`,
  `function swapTokensSingleV3ERC20ToERC20(bytes32 transactionId, string integrator, string referrer, address receiver, uint256 minAmountOut, ${SWAP_DATA} swapData)`,
  `function swapTokensSingleV3ERC20ToNative(bytes32 transactionId, string integrator, string referrer, address receiver, uint256 minAmountOut, ${SWAP_DATA} swapData)`,
  `function swapTokensSingleV3NativeToERC20(bytes32 transactionId, string integrator, string referrer, address receiver, uint256 minAmountOut, ${SWAP_DATA} swapData) payable`,
  `function swapTokensMultipleV3ERC20ToERC20(bytes32 transactionId, string integrator, string referrer, address receiver, uint256 minAmountOut, ${SWAP_DATA}[] swapData)`,
  `function swapTokensMultipleV3ERC20ToNative(bytes32 transactionId, string integrator, string referrer, address receiver, uint256 minAmountOut, ${SWAP_DATA}[] swapData)`,
  `function swapTokensMultipleV3NativeToERC20(bytes32 transactionId, string integrator, string referrer, address receiver, uint256 minAmountOut, ${SWAP_DATA}[] swapData) payable`,
];

/** How a bridge's own data names the payout on a network that is not EVM. */
type PayoutField = { field: string; form: 'bytes32' | 'bytes' };

/** What one bridge call says, as the facet reads are given it. */
interface BridgeCall {
  bridge: { sendingAssetId: string; receiver: string; minAmount: bigint; hasDestinationCall: boolean };
  facetData: Record<string, unknown>;
  withSwaps: boolean;
  e: EvmCallExpectation;
  dest: NonNullable<EvmCallExpectation['destination']>;
}

interface BridgeFacet {
  name: string;
  dataType: string;
  /** Where the payout of a non-EVM destination is read; networks not listed cannot be read back. */
  nonEvmPayout: PayoutField & { networks: readonly string[] };
  /** A field that must also name the EVM receiver, when the bridge pays from its own data. */
  evmReceiverField?: string;
  /** Refund address, delivered token, promised output and destination call, as far as the facet carries them. */
  reads: (c: BridgeCall) => string | null;
}

/** The LI.FI bridge facets this wallet reads (LI.FI's published facet interfaces). */
export const LIFI_BRIDGE_FACETS: readonly BridgeFacet[] = [
  {
    // Carries the receiver and the delivered token; the amount and any refund are bound by Relay's signed request.
    name: 'Relay',
    dataType: 'tuple(bytes32 requestId, bytes32 nonEVMReceiver, bytes32 receivingAssetId, bytes signature)',
    nonEvmPayout: { field: 'nonEVMReceiver', form: 'bytes32', networks: ['solana', 'sui'] },
    reads: (c) => deliveredRefusal(c, 'Relay', c.facetData.receivingAssetId as string, false),
  },
  {
    // The payout is the Mayan protocol call inside; only Mayan Swift orders are read.
    name: 'Mayan',
    dataType: 'tuple(bytes32 nonEVMReceiver, address mayanProtocol, bytes protocolData)',
    nonEvmPayout: { field: 'nonEVMReceiver', form: 'bytes32', networks: ['solana', 'sui'] },
    reads: mayanReads,
  },
  {
    // Refund address and minimum price are in Chainflip's own vault-swap parameters (cfParameters).
    name: 'Chainflip',
    dataType: `tuple(bytes nonEVMReceiver, uint32 dstToken, address dstCallReceiver, ${SWAP_DATA}[] dstCallSwapData, uint256 gasAmount, bytes cfParameters)`,
    nonEvmPayout: { field: 'nonEVMReceiver', form: 'bytes', networks: ['bitcoin', 'solana'] },
    reads: chainflipReads,
  },
  {
    name: 'AcrossV4',
    dataType:
      'tuple(bytes32 receiverAddress, bytes32 refundAddress, bytes32 sendingAssetId, bytes32 receivingAssetId, uint256 outputAmount, uint128 outputAmountMultiplier, bytes32 exclusiveRelayer, uint32 quoteTimestamp, uint32 fillDeadline, uint32 exclusivityDeadline, bytes message)',
    nonEvmPayout: { field: 'receiverAddress', form: 'bytes32', networks: ['solana'] },
    evmReceiverField: 'receiverAddress',
    reads: acrossReads,
  },
];

const bridgeFragments = LIFI_BRIDGE_FACETS.flatMap((f) => [
  `function startBridgeTokensVia${f.name}(${BRIDGE_DATA} bridgeData, ${f.dataType} facetData) payable`,
  `function swapAndStartBridgeTokensVia${f.name}(${BRIDGE_DATA} bridgeData, ${SWAP_DATA}[] swapData, ${f.dataType} facetData) payable`,
]);

export const LIFI_ROUTER_ABI = new Interface([...GENERIC_SWAPS, ...bridgeFragments]);

/** What the quote and the wallet say the call must do. */
export interface EvmCallExpectation {
  /** The wallet's address on the sell network: the payer, and the receiver of a swap on one network. */
  wallet: string;
  /** The sell token's contract, or null for the native coin. */
  sellToken: string | null;
  sellAmount: bigint;
  /** A swap on one network: the buy token's contract (null for the native coin). The minimum shown, on either kind. */
  buyToken: string | null;
  minOut: bigint;
  /** A route to another network: its id, LI.FI's chain id for it, and the wallet's address there. */
  destination: null | {
    networkId: string;
    networkName: string;
    chainId: bigint;
    receiver: string;
    isEvm: boolean;
    /** The buy token there: its contract or mint, or null for the native coin; and its decimals. */
    buyToken: string | null;
    buyDecimals: number;
  };
}

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();
const tampered = (detail: string) => `Swap rejected: ${detail} (possible tampered quote).`;

function selectorOf(data: string): string {
  return data.slice(0, 10).toLowerCase();
}

function decode(abi: Interface, data: string): { name: string; args: Result } | null {
  try {
    const parsed = abi.parseTransaction({ data });
    return parsed ? { name: parsed.name, args: parsed.args } : null;
  } catch {
    return null;
  }
}

/**
 * The refusal of a 0x allowance-holder call, or null when it does what the
 * quote says. `settlers` are the chain's current Settler and its predecessor,
 * as 0x's deployer registry names them.
 */
export function zeroXCallRefusal(data: string, e: EvmCallExpectation, settlers: readonly string[]): string | null {
  const exec = decode(ZEROX_ALLOWANCE_HOLDER_ABI, data);
  if (!exec) return tampered(`0x's transaction calls ${selectorOf(data)} on the allowance holder, an entry point this wallet does not read`);
  const [operator, token, amount, target, inner] = exec.args as unknown as [string, string, bigint, string, string];
  const isSettler = (a: string) => settlers.some((s) => same(s, a));
  if (!isSettler(operator)) return tampered(`0x's transaction lets ${operator} spend the approval, not 0x's current Settler`);
  if (!isSettler(target)) return tampered(`0x's transaction hands the swap to ${target}, not 0x's current Settler`);
  if (!same(token, e.sellToken ?? ZEROX_NATIVE)) return tampered(`0x's transaction spends ${token}, not the token you sell`);
  if (amount !== e.sellAmount) return tampered(`0x's transaction spends ${amount} base units, not the ${e.sellAmount} you sell`);
  const execute = decode(ZEROX_SETTLER_ABI, inner);
  if (!execute) return tampered(`0x's Settler is called with ${selectorOf(inner)}, an entry point this wallet does not read`);
  const slippage = execute.args[0] as unknown as { recipient: string; buyToken: string; minAmountOut: bigint };
  if (!same(slippage.recipient, e.wallet)) return tampered(`0x's swap pays ${slippage.recipient}, not this wallet`);
  if (!same(slippage.buyToken, e.buyToken ?? ZEROX_NATIVE)) return tampered(`0x's swap buys ${slippage.buyToken}, not the token you buy`);
  if (slippage.minAmountOut < e.minOut) {
    return tampered(`0x's swap guarantees only ${slippage.minAmountOut} base units, below the minimum of ${e.minOut} shown to you`);
  }
  return null;
}

interface SwapStep {
  callTo: string;
  sendingAssetId: string;
  receivingAssetId: string;
  fromAmount: bigint;
  callData: string;
  requiresDeposit: boolean;
}

/**
 * Source swaps: they start with the sell token and amount and call nothing
 * that moves tokens directly. The router pulls `fromAmount` of
 * `sendingAssetId` from the caller for every step that requires a deposit,
 * so only the first step may take tokens from the wallet: a later one would
 * spend any allowance the wallet still grants the router, beyond the amount
 * sold.
 */
function stepsRefusal(steps: readonly SwapStep[], e: EvmCallExpectation): string | null {
  const first = steps[0];
  if (!first) return tampered('the LI.FI transaction has no swap steps');
  if (!same(first.sendingAssetId, e.sellToken ?? LIFI_NATIVE)) return tampered(`the LI.FI transaction sells ${first.sendingAssetId}, not the token you sell`);
  if (first.fromAmount !== e.sellAmount) return tampered(`the LI.FI transaction sells ${first.fromAmount} base units, not the ${e.sellAmount} you sell`);
  for (const [i, s] of steps.entries()) {
    const sel = selectorOf(s.callData);
    if (DANGEROUS_SELECTORS.has(sel)) return tampered(`a LI.FI swap step calls ${sel} on ${s.callTo}, which moves or approves tokens instead of swapping`);
    // A native coin is never pulled: a deposit of it only checks the value sent.
    if (i > 0 && s.requiresDeposit && !same(s.sendingAssetId, LIFI_NATIVE)) {
      return tampered(`a later LI.FI swap step takes ${s.fromAmount} base units of ${s.sendingAssetId} from this wallet, beyond the ${e.sellAmount} you sell`);
    }
  }
  return null;
}

function payoutMatches(form: 'bytes32' | 'bytes', raw: string, networkId: string, receiver: string): boolean {
  const bytes = getBytes(raw);
  let want: Uint8Array;
  try {
    if (networkId === 'solana') want = base58.decode(receiver);
    else if (networkId === 'sui') want = getBytes(`0x${receiver.replace(/^0x/, '').padStart(64, '0')}`);
    else if (networkId === 'bitcoin') want = new TextEncoder().encode(receiver);
    else return false;
  } catch {
    return false;
  }
  if (form === 'bytes32' && want.length !== 32) return false;
  return bytes.length === want.length && bytes.every((b, i) => b === want[i]);
}

function evmWord(address: string): string {
  return `0x${address.replace(/^0x/, '').toLowerCase().padStart(64, '0')}`;
}

const ZERO_WORD = `0x${'00'.repeat(32)}`;
const DESTINATION_CALL = 'the LI.FI transaction runs a call on the destination network, which could send the coins elsewhere';

/** Wrapped native coins by network: Across takes these as the output token and pays a wallet the native coin. */
const WRAPPED_NATIVE: Readonly<Record<string, string>> = {
  ethereum: '0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2',
  arbitrum: '0x82aF49447D8a07e3bd95BD0d56f35241523fBab1',
  optimism: '0x4200000000000000000000000000000000000006',
  base: '0x4200000000000000000000000000000000000006',
  polygon: '0x0d500B1d8E8eF31E21C99d1Db9A6444d3ADf1270',
  bsc: '0xbb4CdB9CBd36B01bD1cBaEBF2De08d9173bc095c',
  avalanche: '0xB31f66AA3C1e785363F0875A1B74E27b85FD66c7',
};

/** Wormhole's chain numbers, which Mayan orders name their destination by. */
const WORMHOLE_CHAIN_IDS: Readonly<Record<string, number>> = {
  solana: 1,
  ethereum: 2,
  bsc: 4,
  polygon: 5,
  avalanche: 6,
  sui: 21,
  arbitrum: 23,
  optimism: 24,
  base: 30,
};

/** Chainflip's asset numbers, by network and token contract ("native" for the coin). */
const CHAINFLIP_ASSETS: Readonly<Record<string, number>> = {
  'ethereum:native': 1,
  'ethereum:0x826180541412d574cf1336d22c0c0a287822678a': 2,
  'ethereum:0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48': 3,
  'bitcoin:native': 5,
  'arbitrum:native': 6,
  'arbitrum:0xaf88d065e77c8cc2239327c5edb3a432268e5831': 7,
  'ethereum:0xdac17f958d2ee523a2206206994597c13d831ec7': 8,
  'solana:native': 9,
  'solana:EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v': 10,
};

const MAYAN_ORDER =
  'tuple(bytes32 trader, bytes32 tokenOut, uint64 minAmountOut, uint64 gasDrop, uint64 cancelFee, uint64 refundFee, uint64 deadline, bytes32 destAddr, uint16 destChainId, bytes32 referrerAddr, uint8 referrerBps, uint8 auctionMode, bytes32 random)';
/** Mayan Swift's order entry points, the protocol calls a Mayan route hands to Mayan's forwarder. */
export const MAYAN_SWIFT_ABI = new Interface([
  `function createOrderWithEth(${MAYAN_ORDER} params) payable returns (bytes32)`,
  `function createOrderWithToken(address tokenIn, uint256 amountIn, ${MAYAN_ORDER} params) returns (bytes32)`,
]);

function cannotRead(c: BridgeCall, facet: string): string {
  return `Swap rejected: this route pays out on ${c.dest.networkName} through ${facet}, and what it would pay cannot be read from the transaction in full, so it is not signed.`;
}

/** A 32-byte word as the person can recognise it: an address, a Solana key, else hex. */
function showWord(raw: string, dest: BridgeCall['dest']): string {
  const w = raw.toLowerCase();
  if (dest.networkId === 'solana' && !dest.isEvm) return base58.encode(getBytes(w));
  return /^0x0{24}/.test(w) ? getAddress(`0x${w.slice(26)}`) : w;
}

/** The 32-byte forms the buy token may take in a facet's data, or null where it has none. */
function buyTokenWords(dest: BridgeCall['dest'], wrappedNative: boolean): string[] | null {
  if (dest.isEvm) {
    if (dest.buyToken !== null) return [evmWord(dest.buyToken)];
    const wrapped = WRAPPED_NATIVE[dest.networkId];
    return wrappedNative && wrapped ? [ZERO_WORD, evmWord(wrapped)] : [ZERO_WORD];
  }
  if (dest.networkId !== 'solana') return null;
  const mint = dest.buyToken ?? (wrappedNative ? WSOL_MINT : null);
  const words = dest.buyToken === null ? [ZERO_WORD] : [];
  if (mint !== null) {
    let key: Uint8Array;
    try {
      key = base58.decode(mint);
    } catch {
      return null;
    }
    if (key.length !== 32) return null;
    words.push(`0x${Buffer.from(key).toString('hex')}`);
  }
  return words;
}

function deliveredRefusal(c: BridgeCall, facet: string, raw: string, wrappedNative: boolean): string | null {
  const words = buyTokenWords(c.dest, wrappedNative);
  if (words === null) return cannotRead(c, facet);
  if (!words.includes(raw.toLowerCase())) return tampered(`the LI.FI route delivers ${showWord(raw, c.dest)} on ${c.dest.networkName}, not the token you buy`);
  return null;
}

function outputRefusal(c: BridgeCall, promised: bigint): string | null {
  if (promised >= c.e.minOut) return null;
  return tampered(`the LI.FI route promises only ${promised} base units on ${c.dest.networkName}, below the minimum of ${c.e.minOut} shown to you`);
}

function refundRefusal(c: BridgeCall, facet: string, raw: string): string | null {
  const word = raw.length === 42 ? evmWord(raw) : raw.toLowerCase();
  if (word === evmWord(c.e.wallet)) return null;
  return tampered(`the ${facet} refund of the LI.FI route goes to ${showWord(word, { ...c.dest, isEvm: true })}, not this wallet`);
}

function acrossReads(c: BridgeCall): string | null {
  const d = c.facetData as {
    refundAddress: string;
    sendingAssetId: string;
    receivingAssetId: string;
    outputAmount: bigint;
    outputAmountMultiplier: bigint;
    message: string;
  };
  if (getBytes(d.message).length > 0) return tampered(DESTINATION_CALL);
  const refund = refundRefusal(c, 'Across', d.refundAddress);
  if (refund) return refund;
  // A native deposit is made in the facet's own wrapped coin; a token deposit names its token here.
  if (!same(c.bridge.sendingAssetId, LIFI_NATIVE) && d.sendingAssetId.toLowerCase() !== evmWord(c.bridge.sendingAssetId)) {
    return tampered(`the Across deposit of the LI.FI route takes ${showWord(d.sendingAssetId, { ...c.dest, isEvm: true })}, not the token bridged`);
  }
  const delivered = deliveredRefusal(c, 'Across', d.receivingAssetId, true);
  if (delivered) return delivered;
  // After source swaps the facet rescales the output from the amount the swaps yield, at least minAmount.
  const promised = c.withSwaps ? (c.bridge.minAmount * d.outputAmountMultiplier) / 10n ** 18n : d.outputAmount;
  return outputRefusal(c, promised);
}

function mayanReads(c: BridgeCall): string | null {
  const d = c.facetData as { protocolData: string };
  const order = decode(MAYAN_SWIFT_ABI, d.protocolData);
  if (!order) return cannotRead(c, 'Mayan');
  const p = (order.name === 'createOrderWithToken' ? order.args[2] : order.args[0]) as unknown as {
    trader: string;
    tokenOut: string;
    minAmountOut: bigint;
    destAddr: string;
    destChainId: bigint;
  };
  if (order.name === 'createOrderWithToken') {
    const [tokenIn, amountIn] = order.args as unknown as [string, bigint];
    if (!same(tokenIn, c.bridge.sendingAssetId)) return tampered(`the Mayan order of the LI.FI route sells ${tokenIn}, not the token bridged`);
    // After source swaps the amount is the swaps' yield, known only on chain.
    if (!c.withSwaps && amountIn !== c.bridge.minAmount)
      return tampered(`the Mayan order of the LI.FI route takes ${amountIn} base units, not the ${c.bridge.minAmount} bridged`);
  }
  // An order that is not filled is refunded to its trader.
  const refund = refundRefusal(c, 'Mayan', p.trader);
  if (refund) return refund;
  const chain = WORMHOLE_CHAIN_IDS[c.dest.networkId];
  if (chain === undefined) return cannotRead(c, 'Mayan');
  if (Number(p.destChainId) !== chain)
    return tampered(`the Mayan order of the LI.FI route pays out on Wormhole chain ${p.destChainId}, not ${c.dest.networkName}`);
  const paysWallet = c.dest.isEvm
    ? p.destAddr.toLowerCase() === evmWord(c.dest.receiver)
    : payoutMatches('bytes32', p.destAddr, c.dest.networkId, c.dest.receiver);
  if (!paysWallet) return tampered(`the Mayan order of the LI.FI route pays another address on ${c.dest.networkName} than this wallet`);
  const delivered = deliveredRefusal(c, 'Mayan', p.tokenOut, false);
  if (delivered) return delivered;
  // Mayan writes amounts with at most 8 decimals.
  const scale = c.dest.buyDecimals > 8 ? 10n ** BigInt(c.dest.buyDecimals - 8) : 1n;
  if (p.minAmountOut >= c.e.minOut / scale) return null;
  return outputRefusal(c, p.minAmountOut * scale);
}

/**
 * Chainflip's vault-swap parameters (versions 0 and 1 begin alike): the
 * version byte, then the refund parameters: a retry duration (4 bytes), the
 * refund address on the source network (20 bytes) and the minimum price, a
 * 256-bit little-endian number of output base units per input base unit with
 * 128 fractional bits. A swap without a destination call carries no CCM data
 * before them.
 */
function readCfParameters(raw: string): { refund: string; minPriceX128: bigint } | null {
  const b = getBytes(raw);
  if (b.length < 57 || (b[0] !== 0 && b[0] !== 1)) return null;
  let price = 0n;
  for (let i = 56; i >= 25; i--) price = (price << 8n) | BigInt(b[i]!);
  return { refund: `0x${Buffer.from(b.slice(5, 25)).toString('hex')}`, minPriceX128: price };
}

function chainflipReads(c: BridgeCall): string | null {
  const d = c.facetData as { dstToken: bigint; dstCallSwapData: unknown[]; cfParameters: string };
  if (d.dstCallSwapData.length > 0) return tampered(DESTINATION_CALL);
  const token = c.dest.buyToken === null ? 'native' : c.dest.isEvm ? c.dest.buyToken.toLowerCase() : c.dest.buyToken;
  const want = CHAINFLIP_ASSETS[`${c.dest.networkId}:${token}`];
  if (want === undefined) return cannotRead(c, 'Chainflip');
  if (Number(d.dstToken) !== want) return tampered(`the LI.FI route delivers Chainflip asset ${d.dstToken} on ${c.dest.networkName}, not the token you buy`);
  const params = readCfParameters(d.cfParameters);
  if (!params) return cannotRead(c, 'Chainflip');
  const refund = refundRefusal(c, 'Chainflip', params.refund);
  if (refund) return refund;
  return outputRefusal(c, (c.bridge.minAmount * params.minPriceX128) >> 128n);
}

/** The refusal of a call to the LI.FI router, or null when it does what the quote says. */
export function liFiCallRefusal(data: string, e: EvmCallExpectation): string | null {
  const call = decode(LIFI_ROUTER_ABI, data);
  if (!call) return tampered(`the LI.FI transaction calls ${selectorOf(data)}, an entry point this wallet does not read`);
  const a = call.args;
  if (call.name.startsWith('swapTokens')) {
    if (e.destination) return tampered('the LI.FI transaction swaps on one network, but the route goes to another');
    const receiver = a[3] as string;
    const minOut = a[4] as bigint;
    const steps: SwapStep[] = call.name.includes('Single') ? [a[5] as unknown as SwapStep] : [...(a[5] as unknown as SwapStep[])];
    if (!same(receiver, e.wallet)) return tampered(`the LI.FI swap pays ${receiver}, not this wallet`);
    const refused = stepsRefusal(steps, e);
    if (refused) return refused;
    const last = steps[steps.length - 1]!;
    if (!same(last.receivingAssetId, e.buyToken ?? LIFI_NATIVE)) return tampered(`the LI.FI swap buys ${last.receivingAssetId}, not the token you buy`);
    if (minOut < e.minOut) return tampered(`the LI.FI swap guarantees only ${minOut} base units, below the minimum of ${e.minOut} shown to you`);
    return null;
  }
  const facet = LIFI_BRIDGE_FACETS.find((f) => call.name === `startBridgeTokensVia${f.name}` || call.name === `swapAndStartBridgeTokensVia${f.name}`)!;
  const bridge = a[0] as unknown as {
    sendingAssetId: string;
    receiver: string;
    minAmount: bigint;
    destinationChainId: bigint;
    hasSourceSwaps: boolean;
    hasDestinationCall: boolean;
  };
  const withSwaps = call.name.startsWith('swapAndStart');
  const facetData = (withSwaps ? a[2] : a[1]) as unknown as Record<string, string>;
  const reads = (dest: BridgeCall['dest']) => facet.reads({ bridge, facetData, withSwaps, e, dest });
  const dest = e.destination;
  if (!dest) return tampered('the LI.FI transaction bridges to another network, but the quote swaps on one');
  if (bridge.destinationChainId !== dest.chainId)
    return tampered(`the LI.FI transaction bridges to chain ${bridge.destinationChainId}, not ${dest.networkName}`);
  if (bridge.hasDestinationCall) return tampered(DESTINATION_CALL);
  if (withSwaps) {
    const steps = [...(a[1] as unknown as SwapStep[])];
    const refused = stepsRefusal(steps, e);
    if (refused) return refused;
    if (!same(steps[steps.length - 1]!.receivingAssetId, bridge.sendingAssetId))
      return tampered('the LI.FI source swaps end in another token than the one bridged');
  } else {
    if (!same(bridge.sendingAssetId, e.sellToken ?? LIFI_NATIVE))
      return tampered(`the LI.FI transaction bridges ${bridge.sendingAssetId}, not the token you sell`);
    if (bridge.minAmount !== e.sellAmount) return tampered(`the LI.FI transaction bridges ${bridge.minAmount} base units, not the ${e.sellAmount} you sell`);
  }
  if (dest.isEvm) {
    if (!same(bridge.receiver, dest.receiver)) return tampered(`the LI.FI route pays ${bridge.receiver} on ${dest.networkName}, not this wallet`);
    if (facet.evmReceiverField && facetData[facet.evmReceiverField]!.toLowerCase() !== evmWord(dest.receiver)) {
      return tampered(`the ${facet.name} data of the LI.FI route pays another address on ${dest.networkName} than this wallet`);
    }
    return reads(dest);
  }
  const unreadable = `Swap rejected: this route pays out on ${dest.networkName} through ${facet.name}, and where the coins would arrive cannot be read from the transaction, so it is not signed.`;
  if (!same(bridge.receiver, LIFI_NON_EVM_RECEIVER) || !facet.nonEvmPayout.networks.includes(dest.networkId)) return unreadable;
  const raw = facetData[facet.nonEvmPayout.field];
  if (typeof raw !== 'string') return unreadable;
  if (!payoutMatches(facet.nonEvmPayout.form, raw, dest.networkId, dest.receiver)) {
    return tampered(`the LI.FI route pays another address on ${dest.networkName} than this wallet`);
  }
  return reads(dest);
}

/** The registry reads that name 0x's current Settler and the one before it. */
export function zeroXSettlerReads(): { to: string; data: string }[] {
  return [
    { to: ZEROX_DEPLOYER, data: ZEROX_DEPLOYER_ABI.encodeFunctionData('ownerOf', [ZEROX_TAKER_SETTLER_FEATURE]) },
    { to: ZEROX_DEPLOYER, data: ZEROX_DEPLOYER_ABI.encodeFunctionData('prev', [ZEROX_TAKER_SETTLER_FEATURE]) },
  ];
}

/** An address out of a registry answer, or null for an empty, zero or malformed one. */
export function settlerFromAnswer(answer: unknown): string | null {
  if (typeof answer !== 'string' || !/^0x[0-9a-fA-F]{64}$/.test(answer)) return null;
  if (!/^0x0{24}/.test(answer)) return null;
  const [address] = AbiCoder.defaultAbiCoder().decode(['address'], answer) as unknown as [string];
  return BigInt(address) === 0n ? null : getAddress(address);
}
