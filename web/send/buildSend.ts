import type { ChainAdapter, TransferParams, UnsignedTransaction } from '../core/chains/chainAdapter';
import { err, ok, type Result } from '../core/errors/result';
import { WalletError, WalletErrorCode } from '../core/errors/walletError';
import { formatRawAmount } from '../chains/amounts';
import { maxAfterShortfall, toRaw } from './sendMath';

/*
 * Building the transaction of a send. A "Max" amount is an estimate made
 * before the transaction exists; when the builder finds it short by the fee
 * of the coins it must spend, and names what it needs and what the address
 * can spend, the amount drops by exactly that difference and the build runs
 * once more.
 */

export interface BuiltSend {
  unsigned: UnsignedTransaction;
  /** The amount the transaction sends (lower than asked only after a Max shortfall). */
  amount: string;
}

function bigintMeta(e: WalletError, key: string): bigint | null {
  const v = e.meta?.[key];
  return typeof v === 'string' && /^\d+$/.test(v) ? BigInt(v) : null;
}

export async function buildSend(
  adapter: Pick<ChainAdapter, 'buildTransaction'>,
  params: TransferParams,
  { decimals, max }: { decimals: number; max: boolean },
): Promise<Result<BuiltSend, WalletError>> {
  const first = await adapter.buildTransaction(params);
  if (first.ok) return ok({ unsigned: first.value, amount: params.amount });
  const e = first.error;
  if (!max || e.code !== WalletErrorCode.INSUFFICIENT_FUNDS) return first;
  const required = bigintMeta(e, 'required');
  const available = bigintMeta(e, 'available');
  const asked = toRaw(params.amount, decimals);
  if (required === null || available === null || asked === null) return first;
  const lower = maxAfterShortfall(asked, required, available);
  if (lower === null) return err(e);
  const amount = formatRawAmount(lower, decimals);
  const second = await adapter.buildTransaction({ ...params, amount });
  return second.ok ? ok({ unsigned: second.value, amount }) : second;
}
