/** A balance as an adapter reads it: decimal text in the token's units, integer text in base units. */

export interface BalanceReserve {
  reserved: string;
  reservedRaw: string;
  spendable: string;
  spendableRaw: string;
}

export interface BalanceEntry {
  tokenId: string;
  symbol: string;
  balance: string;
  balanceRaw: string;
  contractAddress?: string;
  reserve?: BalanceReserve;
}
