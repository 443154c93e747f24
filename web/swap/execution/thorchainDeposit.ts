import { Interface } from 'ethers';
import type { ChainAdapter, TransferParams, UnsignedTransaction } from '../../chains/chainAdapter';
import type { InboundState } from '../../chains/thorchain/inbound';
import {
  buildAssetName,
  checkThorChainDeposit,
  THORCHAIN_DEPOSIT_TTL_SECONDS,
  THORCHAIN_ROUTER_ABI,
  thorChainCode,
  toThorUnits,
} from '../providers/thorchainSwap';
import type { SwapQuote } from '../types';

/*
 * A THORChain swap is a deposit: to the router contract on the EVM networks,
 * a deposit message from THORChain itself, and elsewhere an ordinary transfer
 * to the vault that carries the memo. The quote's memo and target are checked
 * against the user's addresses and the sell network's inbound state first.
 */

export const THORCHAIN_DEPOSIT_GAS_HINT = '200000';
const ZERO_ADDRESS = '0x0000000000000000000000000000000000000000';
const ROUTER = new Interface([...THORCHAIN_ROUTER_ABI]);

/** How a memo rides on a plain transfer, per sell network. */
export const MEMO_CARRIERS: Readonly<Record<string, 'opReturn' | 'memo' | 'note'>> = {
  bitcoin: 'opReturn',
  litecoin: 'opReturn',
  dogecoin: 'opReturn',
  cosmos: 'memo',
  xrp: 'memo',
  tron: 'note',
};

export type ThorProviderData = Extract<SwapQuote['providerData'], { type: 'thorchain' }>;

export function thorProviderData(quote: SwapQuote): ThorProviderData {
  const d = quote.providerData;
  if (d.type !== 'thorchain') throw new Error('Unsupported provider data for THORChain swap');
  return d;
}

/** The deposit check against fresh addresses and inbound state; throws "Swap rejected: …". */
export async function assertThorChainDepositSafe(
  quote: SwapQuote,
  reads: { address(networkId: string): Promise<string>; inboundState(chainCode: string): Promise<InboundState> },
): Promise<{ source: string; destination: string }> {
  const d = thorProviderData(quote);
  const sellNetwork = quote.fromToken.networkId;
  const code = thorChainCode(sellNetwork);
  const [source, destination, state] = await Promise.all([
    reads.address(sellNetwork),
    reads.address(quote.toToken.networkId),
    sellNetwork === 'thorchain' ? Promise.resolve(null) : reads.inboundState(code),
  ]);
  const check = checkThorChainDeposit({
    memo: d.memo,
    // The asset the person chose, not the one the quote's own data names.
    buyAsset: buildAssetName(quote.toToken),
    destination,
    sourceAddress: source,
    expectedOut: d.expectedAmountOut,
    slippageBps: d.slippageBps,
    sellAmountThorUnits: toThorUnits(quote.fromAmount),
    inboundAddress: d.inboundAddress,
    ...(d.router !== undefined ? { router: d.router } : {}),
    state,
  });
  if (!check.ok) throw new Error(`Swap rejected: ${check.error.detail}`);
  return { source, destination };
}

/** The router call data of a deposit: vault, asset (zero for the native coin), amount, memo, expiration. */
export function routerDepositData(quote: SwapQuote, nowSeconds: number): string {
  const d = thorProviderData(quote);
  return ROUTER.encodeFunctionData('depositWithExpiry', [
    d.inboundAddress,
    quote.fromToken.contractAddress ?? ZERO_ADDRESS,
    BigInt(quote.fromAmountRaw),
    d.memo,
    BigInt(nowSeconds + THORCHAIN_DEPOSIT_TTL_SECONDS),
  ]);
}

/** The transfer to the vault that carries the memo, on a network without router or deposit message. */
export function memoTransferParams(quote: SwapQuote, source: string): TransferParams & { opReturn?: string } {
  const d = thorProviderData(quote);
  const network = quote.fromToken.networkId;
  const carrier = MEMO_CARRIERS[network];
  if (carrier === undefined || !quote.fromToken.isNative) {
    throw new Error(`THORChain deposits of ${quote.fromToken.symbol} on ${network} are not supported`);
  }
  const base: TransferParams & { opReturn?: string } = { from: source, to: d.inboundAddress, amount: quote.fromAmount };
  if (carrier === 'opReturn') return { ...base, opReturn: d.memo, feeLevel: 'fast', minimalInputs: true };
  return { ...base, memo: d.memo };
}

/** Builds the memo transfer with the adapter; "Swap build failed: …" on failure. */
export async function buildMemoTransfer(adapter: ChainAdapter, params: TransferParams): Promise<UnsignedTransaction> {
  const built = await adapter.buildTransaction(params);
  if (!built.ok) throw new Error(`Swap build failed: ${built.error.message}`);
  return built.value;
}
