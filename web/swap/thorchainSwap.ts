import type { TokenRecord } from '../chains/tokens';

/*
 * THORChain swaps: the networks and tokens THORChain trades, and the swap
 * memo as the app reads it. Amounts in memos count 1e8 units for every asset.
 */

/** THORChain's chain code of each network it serves. */
export const THORCHAIN_CHAINS: Readonly<Record<string, string>> = {
  bitcoin: 'BTC',
  litecoin: 'LTC',
  dogecoin: 'DOGE',
  ethereum: 'ETH',
  bsc: 'BSC',
  avalanche: 'AVAX',
  base: 'BASE',
  thorchain: 'THOR',
  tron: 'TRON',
  xrp: 'XRP',
  cosmos: 'GAIA',
};

/** The networks a THORChain swap may be sent from. */
export const EXECUTABLE_SOURCES: ReadonlySet<string> = new Set(Object.keys(THORCHAIN_CHAINS));

/** Listed tokens other than native coins, contracts in upper case. */
export const THORCHAIN_TOKENS: Readonly<Record<string, ReadonlySet<string>>> = {
  ethereum: new Set([
    '0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48',
    '0xDAC17F958D2EE523A2206206994597C13D831EC7',
    '0x6B175474E89094C44DA98B954EEDEAC495271D0F',
    '0x2260FAC5E5542A773AA44FBCFEDF7C193BC2C599',
    '0x7FC66500C84A76AD7E9C93437BFC5AC33E2DDAE9',
    '0x056FD409E1D7A124BD7017459DFEA2F387B6D5CD',
    '0x5F98805A4E8BE255A32880FDEC7F6728C6568BA0',
    '0x8E870D67F660D95D5BE530380D0EC0BD388289E1',
    '0xA5F2211B9B8170F694421F2046281775E8468044',
  ]),
  bsc: new Set(['0x2170ED0880AC9A755FD29B2688956BD959F933F8', '0x7130D2A12B9BCBFAE4F2634D864A1EE1CE3EAD9C']),
  avalanche: new Set(['0xB97EF9EF8734C71904D8002F8B6BC66DD9C48A6E', '0x9702230A8EA53601F5CD2DC00FDBC13D4DF4A8C7']),
  base: new Set(['0x833589FCD6EDB6E08F4C7C32D4F71B54BDA02913']),
  tron: new Set(['TR7NHQJEKQXGTCI8Q8ZY4PL8OTSZGJLJ6T']),
};

export function isThorChainToken(token: TokenRecord): boolean {
  if (THORCHAIN_CHAINS[token.networkId] === undefined) return false;
  if (token.isNative) return true;
  const listed = THORCHAIN_TOKENS[token.networkId];
  if (listed === undefined || token.contractAddress === undefined) return false;
  const want = token.contractAddress.toUpperCase();
  for (const c of listed) if (c.toUpperCase() === want) return true;
  return false;
}

/** Different networks, both served by THORChain. */
export function isThorChainSupported(fromNetwork: string, toNetwork: string): boolean {
  return fromNetwork !== toNetwork && THORCHAIN_CHAINS[fromNetwork] !== undefined && THORCHAIN_CHAINS[toNetwork] !== undefined;
}

/** A THORChain token on a network swaps may start from; on TRON only TRX (USDT there can be bought, not sold). */
export function isThorChainSellable(token: TokenRecord): boolean {
  if (!EXECUTABLE_SOURCES.has(token.networkId) || !isThorChainToken(token)) return false;
  return token.networkId !== 'tron' || token.isNative;
}

export function canExecuteThorChainSwap(from: TokenRecord, to: TokenRecord): boolean {
  return isThorChainSupported(from.networkId, to.networkId) && isThorChainSellable(from) && isThorChainToken(to);
}

/** The chain code, or the error "THORChain does not support <network id>". */
export function thorChainCode(networkId: string): string {
  const code = THORCHAIN_CHAINS[networkId];
  if (code === undefined) throw new Error(`THORChain does not support ${networkId}`);
  return code;
}

export const SWAP_FUNCTIONS: ReadonlySet<string> = new Set(['=', 's', 'swap']);

export interface ParsedSwapMemo {
  asset: string;
  destination: string;
  refundAddress: string | null;
  /** Least amount out in 1e8 units; 0 when the memo names none. */
  limit: bigint;
  affiliateBps: number;
}

/** Reads a swap memo "FUNCTION:ASSET:DEST[/REFUND]:LIMIT:AFFILIATE:SHARES"; null when it is not one. */
export function parseSwapMemo(memo: string): ParsedSwapMemo | null {
  const f = memo.split(':');
  const fn = (f[0] ?? '').toLowerCase();
  const asset = f[1] ?? '';
  const destField = f[2] ?? '';
  if (!SWAP_FUNCTIONS.has(fn) || asset === '' || destField === '') return null;
  const [destination = '', refund] = destField.split('/');
  if (destination === '') return null;
  const limitText = (f[3] ?? '').split('/')[0] ?? '';
  let limit = 0n;
  if (limitText !== '') {
    const m = /^([0-9]+)(?:[eE]([0-9]+))?$/.exec(limitText);
    if (!m) return null;
    const exp = m[2] === undefined ? 0 : Number(m[2]);
    if (exp > 30) return null;
    limit = BigInt(m[1]!) * 10n ** BigInt(exp);
  }
  const sharesText = f[5] ?? '';
  let affiliateBps = 0;
  if (sharesText !== '') {
    for (const piece of sharesText.split('/')) {
      if (!/^[0-9]+$/.test(piece)) return null;
      affiliateBps += Number(piece);
    }
  }
  return { asset, destination, refundAddress: refund !== undefined && refund !== '' ? refund : null, limit, affiliateBps };
}
