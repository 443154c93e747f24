import { encodeCoin, protoWriter, type Coin } from '../cosmosSdk/proto';

/** cosmos.bank.v1beta1.MsgSend: from and to as bech32 text. */
export function encodeBankMsgSend(from: string, to: string, amount: Coin[]): Uint8Array {
  const m = protoWriter().string(1, from).string(2, to);
  for (const c of amount) m.message(3, encodeCoin(c));
  return m.finish();
}
