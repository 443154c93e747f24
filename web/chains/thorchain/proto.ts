/*
 * THORChain's own protobuf messages (its MsgSend over raw account bytes and
 * MsgDeposit); the transaction envelope is the Cosmos SDK's.
 */

import { encodeCoin, protoWriter as w, type Coin } from '../cosmosSdk/proto';

export {
  encodeAny,
  encodeAuthInfo,
  encodeCoin,
  encodeSignDoc,
  encodeTxBody,
  encodeTxRaw,
  SECP256K1_PUBKEY_TYPE_URL,
  SIGN_MODE_DIRECT,
} from '../cosmosSdk/proto';
export type { Coin } from '../cosmosSdk/proto';

export interface ThorAsset {
  chain: string;
  symbol: string;
  ticker: string;
}

export const RUNE_ASSET: ThorAsset = Object.freeze({ chain: 'THOR', symbol: 'RUNE', ticker: 'RUNE' });

export const MSG_SEND_TYPE_URL = '/types.MsgSend';
export const MSG_DEPOSIT_TYPE_URL = '/types.MsgDeposit';

/** types.MsgSend: from and to as raw 20-byte account addresses. */
export function encodeMsgSend(from: Uint8Array, to: Uint8Array, amount: Coin[]): Uint8Array {
  const m = w().bytes(1, from).bytes(2, to);
  for (const c of amount) m.message(3, encodeCoin(c));
  return m.finish();
}

function encodeAsset(a: ThorAsset): Uint8Array {
  return w().string(1, a.chain).string(2, a.symbol).string(3, a.ticker).finish();
}

/** types.MsgDeposit: coins of common.Coin {asset, amount, decimals}, the memo, and the signer's raw address. */
export function encodeMsgDeposit(coins: Array<{ asset: ThorAsset; amount: string }>, memo: string, signer: Uint8Array): Uint8Array {
  const m = w();
  for (const c of coins) m.message(1, w().message(1, encodeAsset(c.asset)).string(2, c.amount).finish());
  return m.string(2, memo).bytes(3, signer).finish();
}
