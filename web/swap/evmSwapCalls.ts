import { base58 } from '@scure/base';
import { AbiCoder, getAddress, getBytes, Interface, type Result } from 'ethers';
import { DANGEROUS_SELECTORS } from './evmCalldataGuard';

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
 * destination chain, sending asset and amount; no destination call). A
 * payout on a network that is not EVM is read from the bridge's own data;
 * where it cannot be read the route is refused with a plain sentence.
 */

/** 0x's native-coin address, as the allowance holder and the Settler take it. */
export const ZEROX_NATIVE = '0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee';
/** 0x's deployer registry, at the same address on every chain; its token 2 is the Settler of taker-sent swaps. */
export const ZEROX_DEPLOYER = '0x00000000000004533Fe15556B1E086BB1A72cEae';
export const ZEROX_TAKER_SETTLER_FEATURE = 2n;
/** LI.FI's native-coin address and its stand-in receiver for payouts on networks that are not EVM. */
export const LIFI_NATIVE = '0x0000000000000000000000000000000000000000';
export const LIFI_NON_EVM_RECEIVER = '0x11f111f111f111f111f111f111f111f111f111f1';

const SWAP_DATA = 'tuple(address callTo, address approveTo, address sendingAssetId, address receivingAssetId, uint256 fromAmount, bytes callData, bool requiresDeposit)';
const BRIDGE_DATA =
  'tuple(bytes32 transactionId, string bridge, string integrator, address referrer, address sendingAssetId, address receiver, uint256 minAmount, uint256 destinationChainId, bool hasSourceSwaps, bool hasDestinationCall)';

export const ZEROX_ALLOWANCE_HOLDER_ABI = new Interface([
  'function exec(address operator, address token, uint256 amount, address target, bytes data) payable returns (bytes)',
]);
export const ZEROX_SETTLER_ABI = new Interface([
  'function execute(tuple(address recipient, address buyToken, uint256 minAmountOut) slippage, bytes[] actions, bytes32 zid) payable returns (bool)',
]);
export const ZEROX_DEPLOYER_ABI = new Interface(['function ownerOf(uint256 tokenId) view returns (address)', 'function prev(uint128 tokenId) view returns (address)']);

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

interface BridgeFacet {
  name: string;
  dataType: string;
  /** Where the payout of a non-EVM destination is read; networks not listed cannot be read back. */
  nonEvmPayout: PayoutField & { networks: readonly string[] };
  /** A field that must also name the EVM receiver, when the bridge pays from its own data. */
  evmReceiverField?: string;
}

/** The LI.FI bridge facets this wallet reads (LI.FI's published facet interfaces). */
export const LIFI_BRIDGE_FACETS: readonly BridgeFacet[] = [
  {
    name: 'Relay',
    dataType: 'tuple(bytes32 requestId, bytes32 nonEVMReceiver, bytes32 receivingAssetId, bytes signature)',
    nonEvmPayout: { field: 'nonEVMReceiver', form: 'bytes32', networks: ['solana', 'sui'] },
  },
  {
    name: 'Mayan',
    dataType: 'tuple(bytes32 nonEVMReceiver, address mayanProtocol, bytes protocolData)',
    nonEvmPayout: { field: 'nonEVMReceiver', form: 'bytes32', networks: ['solana', 'sui'] },
  },
  {
    name: 'Chainflip',
    dataType: `tuple(bytes nonEVMReceiver, uint32 dstToken, address dstCallReceiver, ${SWAP_DATA}[] dstCallSwapData, uint256 gasAmount, bytes cfParameters)`,
    nonEvmPayout: { field: 'nonEVMReceiver', form: 'bytes', networks: ['bitcoin', 'solana'] },
  },
  {
    name: 'AcrossV4',
    dataType:
      'tuple(bytes32 receiverAddress, bytes32 refundAddress, bytes32 sendingAssetId, bytes32 receivingAssetId, uint256 outputAmount, uint128 outputAmountMultiplier, bytes32 exclusiveRelayer, uint32 quoteTimestamp, uint32 fillDeadline, uint32 exclusivityParameter, bytes message)',
    nonEvmPayout: { field: 'receiverAddress', form: 'bytes32', networks: ['solana'] },
    evmReceiverField: 'receiverAddress',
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
  /** A swap on one network: the buy token's contract (null for the native coin) and the minimum shown. */
  buyToken: string | null;
  minOut: bigint;
  /** A route to another network: its id, LI.FI's chain id for it, and the wallet's address there. */
  destination: null | { networkId: string; networkName: string; chainId: bigint; receiver: string; isEvm: boolean };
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
}

/** Source swaps: they start with the sell token and amount and call nothing that moves tokens directly. */
function stepsRefusal(steps: readonly SwapStep[], e: EvmCallExpectation): string | null {
  const first = steps[0];
  if (!first) return tampered('the LI.FI transaction has no swap steps');
  if (!same(first.sendingAssetId, e.sellToken ?? LIFI_NATIVE)) return tampered(`the LI.FI transaction sells ${first.sendingAssetId}, not the token you sell`);
  if (first.fromAmount !== e.sellAmount) return tampered(`the LI.FI transaction sells ${first.fromAmount} base units, not the ${e.sellAmount} you sell`);
  for (const s of steps) {
    const sel = selectorOf(s.callData);
    if (DANGEROUS_SELECTORS.has(sel)) return tampered(`a LI.FI swap step calls ${sel} on ${s.callTo}, which moves or approves tokens instead of swapping`);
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
  const dest = e.destination;
  if (!dest) return tampered('the LI.FI transaction bridges to another network, but the quote swaps on one');
  if (bridge.destinationChainId !== dest.chainId) return tampered(`the LI.FI transaction bridges to chain ${bridge.destinationChainId}, not ${dest.networkName}`);
  if (bridge.hasDestinationCall) return tampered('the LI.FI transaction runs a call on the destination network, which could send the coins elsewhere');
  if (withSwaps) {
    const steps = [...(a[1] as unknown as SwapStep[])];
    const refused = stepsRefusal(steps, e);
    if (refused) return refused;
    if (!same(steps[steps.length - 1]!.receivingAssetId, bridge.sendingAssetId)) return tampered('the LI.FI source swaps end in another token than the one bridged');
  } else {
    if (!same(bridge.sendingAssetId, e.sellToken ?? LIFI_NATIVE)) return tampered(`the LI.FI transaction bridges ${bridge.sendingAssetId}, not the token you sell`);
    if (bridge.minAmount !== e.sellAmount) return tampered(`the LI.FI transaction bridges ${bridge.minAmount} base units, not the ${e.sellAmount} you sell`);
  }
  if (dest.isEvm) {
    if (!same(bridge.receiver, dest.receiver)) return tampered(`the LI.FI route pays ${bridge.receiver} on ${dest.networkName}, not this wallet`);
    if (facet.evmReceiverField && facetData[facet.evmReceiverField]!.toLowerCase() !== evmWord(dest.receiver)) {
      return tampered(`the ${facet.name} data of the LI.FI route pays another address on ${dest.networkName} than this wallet`);
    }
    return null;
  }
  const unreadable = `Swap rejected: this route pays out on ${dest.networkName} through ${facet.name}, and where the coins would arrive cannot be read from the transaction, so it is not signed.`;
  if (!same(bridge.receiver, LIFI_NON_EVM_RECEIVER) || !facet.nonEvmPayout.networks.includes(dest.networkId)) return unreadable;
  const raw = facetData[facet.nonEvmPayout.field];
  if (typeof raw !== 'string') return unreadable;
  if (!payoutMatches(facet.nonEvmPayout.form, raw, dest.networkId, dest.receiver)) {
    return tampered(`the LI.FI route pays another address on ${dest.networkName} than this wallet`);
  }
  return null;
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

