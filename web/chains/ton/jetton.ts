import { beginCell, type Address, type Cell } from '@ton/core';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { failureReason, runGetMethod, sliceEntry, stackCell, stackNum, TON_NETWORK, type TonApiOptions } from './api';
import { parseTonAddress, rawOf } from './address';
import { JETTON_FORWARD_NANOTONS, JETTON_TRANSFER_OP } from './constants';
import { commentCell } from './comment';

/*
 * Jettons (TEP-74): each owner holds a token in a jetton wallet of its own,
 * whose address the token's master contract tells (get_wallet_address). A
 * transfer is a message to the sender's own jetton wallet, which passes the
 * amount on to the recipient's.
 */

function readable(text: string, what: string): Address {
  const p = parseTonAddress(text);
  if (!p)
    throw new WalletError(
      `TON get_wallet_address: the ${what} address ${String(text).slice(0, 80)} is not a TON address`,
      WalletErrorCode.INVALID_ADDRESS,
      TON_NETWORK,
    );
  return p.address;
}

/** The owner's jetton wallet of a jetton master (raw form), read from the master. */
export async function fetchJettonWalletAddress(master: string, owner: string, opts?: TonApiOptions): Promise<string> {
  const m = readable(master, 'jetton master');
  const o = readable(owner, 'owner');
  let cell: Cell;
  try {
    const r = await runGetMethod(m, 'get_wallet_address', [sliceEntry(o)], opts);
    if (r.exitCode !== 0 && r.exitCode !== 1) throw new Error(`get-method exit code ${r.exitCode}`);
    cell = stackCell(r.stack[0]);
  } catch (e) {
    throw new WalletError(`TON get_wallet_address: ${failureReason(e)}`, WalletErrorCode.PROVIDER_UNAVAILABLE, TON_NETWORK, e);
  }
  try {
    return rawOf(cell.beginParse().loadAddress());
  } catch (e) {
    throw new WalletError(`TON get_wallet_address: the master answered no address`, WalletErrorCode.PROVIDER_UNAVAILABLE, TON_NETWORK, e);
  }
}

/** The jetton balance of a jetton wallet; 0 for a wallet that does not exist yet. */
export async function fetchJettonBalance(jettonWallet: Address, opts?: TonApiOptions): Promise<bigint> {
  const r = await runGetMethod(jettonWallet, 'get_wallet_data', [], opts);
  // A jetton wallet that was never deployed has no code: its get-methods fail.
  if (r.exitCode !== 0 && r.exitCode !== 1) return 0n;
  return stackNum(r.stack[0]);
}

export interface JettonTransferFields {
  queryId: bigint;
  amount: bigint;
  destination: Address;
  responseDestination: Address;
  memo?: string;
}

/** The TEP-74 transfer body; a memo travels as a text comment in the forward payload. */
export function jettonTransferBody(f: JettonTransferFields): Cell {
  const b = beginCell()
    .storeUint(JETTON_TRANSFER_OP, 32)
    .storeUint(f.queryId, 64)
    .storeCoins(f.amount)
    .storeAddress(f.destination)
    .storeAddress(f.responseDestination)
    .storeBit(false)
    .storeCoins(JETTON_FORWARD_NANOTONS);
  if (f.memo !== undefined && f.memo !== '') return b.storeBit(true).storeRef(commentCell(f.memo)).endCell();
  return b.storeBit(false).endCell();
}
