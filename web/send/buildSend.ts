import type { ChainAdapter, TransferParams, UnsignedTransaction } from '../chains/chainAdapter';
import { err, ok, type Result } from '../core/errors/result';
import { WalletError, WalletErrorCode } from '../core/errors/walletError';
import { formatRawAmount } from '../core/amount/amounts';
import { maxAfterShortfall, toRaw } from './sendMath';
import { offersGasless } from './tokenHasPermit';

/*
 * Building the transaction of a send. A "Max" amount is an estimate made
 * before the transaction exists; when the builder finds it short by the fee
 * of the coins it must spend, and names what it needs and what the address
 * can spend, the amount drops by exactly that difference and the build runs
 * once more. A token send that only the fee coin is short for still goes to
 * the confirmation when a gas-less send of that token is offered there: it
 * carries no transaction, so it can go only gas-less, and the reason is shown.
 */

export interface BuiltSend {
  /** Null when this wallet cannot pay the network fee: then only the gas-less send can go. */
  unsigned: UnsignedTransaction | null;
  /** The amount the transaction sends (lower than asked only after a Max shortfall). */
  amount: string;
  /** The network fee of the transaction, base units of the network's coin (what the fee coin is short for, when there is none). */
  feeRaw: string;
  /** Why the transaction could not be built, when `unsigned` is null. */
  feeCoinShort?: string;
}

function bigintMeta(e: WalletError, key: string): bigint | null {
  const v = e.meta?.[key];
  return typeof v === 'string' && /^\d+$/.test(v) ? BigInt(v) : null;
}

export async function buildSend(
  adapter: Pick<ChainAdapter, 'buildTransaction'>,
  params: TransferParams,
  {
    decimals,
    max,
    gasless = offersGasless,
  }: { decimals: number; max: boolean; gasless?: (network: string, tokenAddress: string | null | undefined) => Promise<boolean> },
): Promise<Result<BuiltSend, WalletError>> {
  const first = await adapter.buildTransaction(params);
  if (first.ok) return ok({ unsigned: first.value, amount: params.amount, feeRaw: first.value.estimatedFeeRaw });
  const e = first.error;
  if (e.code === WalletErrorCode.INSUFFICIENT_GAS && params.contractAddress) {
    const fee = bigintMeta(e, 'required');
    if (fee !== null && (await gasless(e.chain, params.contractAddress))) {
      return ok({ unsigned: null, amount: params.amount, feeRaw: fee.toString(), feeCoinShort: e.details.userMessage });
    }
    return first;
  }
  if (!max || e.code !== WalletErrorCode.INSUFFICIENT_FUNDS) return first;
  const required = bigintMeta(e, 'required');
  const available = bigintMeta(e, 'available');
  const asked = toRaw(params.amount, decimals);
  if (required === null || available === null || asked === null) return first;
  const lower = maxAfterShortfall(asked, required, available);
  if (lower === null) return err(e);
  const amount = formatRawAmount(lower, decimals);
  const second = await adapter.buildTransaction({ ...params, amount });
  return second.ok ? ok({ unsigned: second.value, amount, feeRaw: second.value.estimatedFeeRaw }) : second;
}
