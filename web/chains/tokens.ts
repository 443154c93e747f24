import type { NetworkMode } from './chainAdapter';
import { getAllNetworks, getNativeCurrency } from './registry';
import { currentNetworkMode } from '../core/stores/networkMode';
import { MAX_DECIMALS } from '../core/amount/amounts';

/*
 * The token registry: every network's native coin and the tokens the wallet
 * lists, swaps and prices. A token's id is its lower-case symbol, a hyphen and
 * the network id ("usdt-ethereum"). A native coin's record follows the
 * network mode (its decimals are those of the mode's chain); its id is the
 * mainnet one in both modes.
 */

export type TokenCategory = 'native' | 'stablecoin-primary' | 'stablecoin' | 'token';

export interface TokenRecord {
  id: string;
  symbol: string;
  name: string;
  networkId: string;
  decimals: number;
  isNative: boolean;
  /** ERC-20 contract, SPL mint, jetton master, TRC-20 contract or coin type; absent for a native coin. */
  contractAddress?: string;
  category: TokenCategory;
  swappable?: boolean;
  coingeckoId?: string;
  isStablecoin?: boolean;
  /** Set on tokens outside the registry: added by the person, or discovered arriving by the relay. */
  origin?: 'added' | 'discovered';
  /** The symbol of the listed token this one looks like ("possible imitation"). */
  imitates?: string;
  /** A discovered token the relay marked suspicious, with its reason ('' when it gave none). */
  suspiciousReason?: string;
}

/** Price ids of the native coins, by network. */
const NATIVE_PRICE_IDS: Readonly<Record<string, string>> = {
  bitcoin: 'bitcoin',
  spark: 'bitcoin',
  litecoin: 'litecoin',
  dogecoin: 'dogecoin',
  ethereum: 'ethereum',
  polygon: 'polygon-ecosystem-token',
  arbitrum: 'ethereum',
  bsc: 'binancecoin',
  optimism: 'ethereum',
  avalanche: 'avalanche-2',
  base: 'ethereum',
  solana: 'solana',
  ton: 'the-open-network',
  tron: 'tron',
  xrp: 'ripple',
  cardano: 'cardano',
  stellar: 'stellar',
  polkadot: 'polkadot',
  cosmos: 'cosmos',
  thorchain: 'thorchain',
  near: 'near',
  sui: 'sui',
  aptos: 'aptos',
};

function natives(mode: NetworkMode): TokenRecord[] {
  return getAllNetworks().map((n) => {
    const coin = getNativeCurrency(n.id, mode);
    const t: TokenRecord = {
      id: `${n.nativeCurrency.symbol.toLowerCase()}-${n.id}`,
      symbol: coin.symbol,
      name: coin.name,
      networkId: n.id,
      decimals: coin.decimals,
      isNative: true,
      category: 'native',
      swappable: !n.hidden,
    };
    const price = NATIVE_PRICE_IDS[n.id];
    if (price) t.coingeckoId = price;
    return t;
  });
}

type Row = [symbol: string, name: string, decimals: number, contract: string, coingeckoId: string, category?: TokenCategory];

const USDT: [string, string, string] = ['USDT', 'Tether USD', 'tether'];
const USDC: [string, string, string] = ['USDC', 'USD Coin', 'usd-coin'];

function usdt(decimals: number, contract: string): Row {
  return [USDT[0], USDT[1], decimals, contract, USDT[2], 'stablecoin-primary'];
}
function usdc(decimals: number, contract: string): Row {
  return [USDC[0], USDC[1], decimals, contract, USDC[2], 'stablecoin-primary'];
}

/** Tokens other than native coins, by network. */
const TOKENS: Readonly<Record<string, readonly Row[]>> = {
  ethereum: [
    usdt(6, '0xdAC17F958D2ee523a2206206994597C13D831ec7'),
    usdc(6, '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48'),
    ['DAI', 'Dai Stablecoin', 18, '0x6B175474E89094C44Da98b954EedeAC495271d0F', 'dai', 'stablecoin'],
    ['WBTC', 'Wrapped BTC', 8, '0x2260FAC5E5542a773Aa44fBCfeDf7C193bc2C599', 'wrapped-bitcoin'],
    ['LINK', 'Chainlink', 18, '0x514910771AF9Ca656af840dff83E8264EcF986CA', 'chainlink'],
    ['UNI', 'Uniswap', 18, '0x1f9840a85d5aF5bf1D1762F925BDADdC4201F984', 'uniswap'],
    ['AAVE', 'Aave', 18, '0x7Fc66500c84A76Ad7e9c93437bFc5Ac33E2DDaE9', 'aave'],
    ['SHIB', 'Shiba Inu', 18, '0x95aD61b0a150d79219dCF64E1E6Cc01f0B64C4cE', 'shiba-inu'],
    ['PEPE', 'Pepe', 18, '0x6982508145454Ce325dDbE47a25d4ec3d2311933', 'pepe'],
    ['XAUT', 'Tether Gold', 6, '0x68749665FF8D2d112Fa859AA293F07A622782F38', 'tether-gold'],
  ],
  polygon: [
    usdt(6, '0xc2132D05D31c914a87C6611C10748AEb04B58e8F'),
    usdc(6, '0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359'),
    ['WETH', 'Wrapped Ether', 18, '0x7ceB23fD6bC0adD59E62ac25578270cFf1b9f619', 'weth'],
  ],
  arbitrum: [
    usdt(6, '0xFd086bC7CD5C481DCC9C85ebE478A1C0b69FCbb9'),
    usdc(6, '0xaf88d065e77c8cC2239327C5EDb3A432268e5831'),
    ['ARB', 'Arbitrum', 18, '0x912CE59144191C1204E64559FE8253a0e49E6548', 'arbitrum'],
    ['GMX', 'GMX', 18, '0xfc5A1A6EB076a2C7aD06eD22C90d7E710E35ad0a', 'gmx'],
    ['WETH', 'Wrapped Ether', 18, '0x82aF49447D8a07e3bd95BD0d56f35241523fBab1', 'weth'],
  ],
  bsc: [
    usdt(18, '0x55d398326f99059fF775485246999027B3197955'),
    usdc(18, '0x8AC76a51cc950d9822D68b83fE1Ad97B32Cd580d'),
    ['ETH', 'Ethereum (BNB Smart Chain)', 18, '0x2170Ed0880ac9A755fd29B2688956BD959F933F8', 'ethereum'],
    ['BTCB', 'Bitcoin BEP2', 18, '0x7130d2A12B9BCbFAe4f2634d864A1Ee1Ce3Ead9c', 'binance-bitcoin'],
  ],
  optimism: [
    usdt(6, '0x94b008aA00579c1307B0EF2c499aD98a8ce58e58'),
    usdc(6, '0x0b2C639c533813f4Aa9D7837CAf62653d097Ff85'),
    ['OP', 'Optimism', 18, '0x4200000000000000000000000000000000000042', 'optimism'],
    ['WETH', 'Wrapped Ether', 18, '0x4200000000000000000000000000000000000006', 'weth'],
  ],
  avalanche: [usdt(6, '0x9702230A8Ea53601f5cD2dc00fDBc13d4dF4A8c7'), usdc(6, '0xB97EF9Ef8734C71904D8002F8b6Bc66Dd9c48a6E')],
  base: [
    usdc(6, '0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913'),
    usdt(6, '0xfde4C96c8593536E31F229EA8f37b2ADa2699bb2'),
    ['BRETT', 'Brett', 18, '0x532f27101965dd16442E59d40670FaF5eBB142E4', 'based-brett'],
    ['WETH', 'Wrapped Ether', 18, '0x4200000000000000000000000000000000000006', 'weth'],
  ],
  solana: [
    usdc(6, 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v'),
    usdt(6, 'Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB'),
    ['WIF', 'dogwifhat', 6, 'EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm', 'dogwifcoin'],
    ['BOME', 'BOOK OF MEME', 6, 'ukHH6c7mMyiWCf1b9pnWe25TSpkDDt3H5pQZgZ74J82', 'book-of-meme'],
  ],
  ton: [usdt(6, 'EQCxE6mUtQJKFnGfaROTKOt1lZbDiiX1kCixRv7Nw2Id_sDs')],
  tron: [usdt(6, 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t')],
  sui: [usdc(6, '0xdba34672e30cb065b1f93e3ab55318768fd6fef66c15942c9f7cb846e2f900e7::usdc::USDC')],
  aptos: [
    usdc(6, '0xbae207659db88bea0cbead6da0ed00aac12edcdda169e591cd41c94180b46f3b'),
    usdt(6, '0x357b0b74bc833e95a115ad22604854d6b0fca151cecd94111770e5d6ffc9dc2b'),
  ],
};

function tokens(): TokenRecord[] {
  const out: TokenRecord[] = [];
  for (const [networkId, rows] of Object.entries(TOKENS)) {
    for (const [symbol, name, decimals, contractAddress, coingeckoId, category = 'token'] of rows) {
      const stable = category === 'stablecoin-primary' || category === 'stablecoin';
      out.push({
        id: `${symbol.toLowerCase()}-${networkId}`,
        symbol,
        name,
        networkId,
        decimals,
        isNative: false,
        contractAddress,
        category,
        swappable: true,
        coingeckoId,
        ...(stable ? { isStablecoin: true } : {}),
      });
    }
  }
  return out;
}

const freezeAll = (list: TokenRecord[]): readonly TokenRecord[] => Object.freeze(list.map((t) => Object.freeze(t)));
const MAINNET = freezeAll([...natives('mainnet'), ...tokens()]);
const TESTNET_NATIVES = new Map(natives('testnet').map((t) => [t.id, t]));
/** The testnet list shares every record whose coin is the same as on mainnet. */
const TESTNET = freezeAll(
  MAINNET.map((t) => {
    const n = TESTNET_NATIVES.get(t.id);
    return n && (n.symbol !== t.symbol || n.name !== t.name || n.decimals !== t.decimals) ? n : t;
  }),
);
const LISTED: Readonly<Record<NetworkMode, readonly TokenRecord[]>> = { mainnet: MAINNET, testnet: TESTNET };
const LISTED_BY_ID: Readonly<Record<NetworkMode, ReadonlyMap<string, TokenRecord>>> = {
  mainnet: new Map(MAINNET.map((t) => [t.id, t])),
  testnet: new Map(TESTNET.map((t) => [t.id, t])),
};

/** A token's network and contract as one key; hex contracts are compared in lower case. */
export function tokenContractKey(networkId: string, contractAddress: string): string {
  const a = contractAddress.trim();
  return `${networkId}:${/^0x[0-9a-fA-F]+$/.test(a) ? a.toLowerCase() : a}`;
}

/*
 * Decimals the adapters read from the chain for tokens outside the registry,
 * by network mode and token key. An added or discovered token's record came
 * with the relay's (or the add form's) figure; once its adapter has read the
 * contract, mint, jetton content or coin metadata, that figure is the one the
 * registry answers. Kept for the session: the chain is asked again after a
 * restart.
 */
const CHAIN_DECIMALS: Record<NetworkMode, Map<string, number>> = { mainnet: new Map(), testnet: new Map() };

/*
 * Tokens outside the registry (the active wallet's added and discovered
 * tokens, less the hidden ones) are laid over it, so that balances, the token
 * page, the send list and the swap picker find them by id and contract. A
 * registry token always wins over an extra of the same id. Each mode's copy
 * carries the decimals the chain gave in that mode, where it has answered.
 */
let RELAYED: readonly TokenRecord[] = [];
const NO_EXTRA: Readonly<Record<NetworkMode, readonly TokenRecord[]>> = { mainnet: [], testnet: [] };
let EXTRA = NO_EXTRA;
let EXTRA_BY_ID: Readonly<Record<NetworkMode, ReadonlyMap<string, TokenRecord>>> = { mainnet: new Map(), testnet: new Map() };
let WITH_EXTRA: Readonly<Record<NetworkMode, readonly TokenRecord[]>> = LISTED;

function chainDecimals(t: TokenRecord, mode: NetworkMode): number | undefined {
  return t.contractAddress === undefined ? undefined : CHAIN_DECIMALS[mode].get(tokenContractKey(t.networkId, t.contractAddress));
}

function layExtras(): void {
  const inMode = (mode: NetworkMode): readonly TokenRecord[] =>
    Object.freeze(
      RELAYED.map((t) => {
        const d = chainDecimals(t, mode);
        return Object.freeze(d === undefined || d === t.decimals ? { ...t } : { ...t, decimals: d });
      }),
    );
  EXTRA = RELAYED.length === 0 ? NO_EXTRA : { mainnet: inMode('mainnet'), testnet: inMode('testnet') };
  EXTRA_BY_ID = { mainnet: new Map(EXTRA.mainnet.map((t) => [t.id, t])), testnet: new Map(EXTRA.testnet.map((t) => [t.id, t])) };
  WITH_EXTRA =
    RELAYED.length === 0 ? LISTED : { mainnet: Object.freeze([...MAINNET, ...EXTRA.mainnet]), testnet: Object.freeze([...TESTNET, ...EXTRA.testnet]) };
}

/** Replaces the tokens laid over the registry. */
export function setExtraTokens(list: readonly TokenRecord[]): void {
  RELAYED = list.filter((t) => !LISTED_BY_ID.mainnet.has(t.id) && !t.isNative);
  layExtras();
}

/**
 * Records the decimals an adapter read from the chain for a token contract
 * (an ERC-20 or TRC-20 contract, SPL mint, jetton master, coin type or
 * fungible-asset metadata address), in the network mode the read was made in.
 * Only tokens outside the registry take the figure: a listed token keeps the
 * registry's. A figure above `MAX_DECIMALS` is ignored.
 */
export function reportChainDecimals(networkId: string, contractAddress: string, decimals: number, mode: NetworkMode = currentNetworkMode()): void {
  // A figure no amount can be written in is not taken: the token stays unconfirmed.
  if (!Number.isInteger(decimals) || decimals < 0 || decimals > MAX_DECIMALS) return;
  const key = tokenContractKey(networkId, contractAddress);
  const known = CHAIN_DECIMALS[mode];
  if (known.get(key) === decimals) return;
  known.set(key, decimals);
  if (RELAYED.some((t) => t.contractAddress !== undefined && t.networkId === networkId && tokenContractKey(networkId, t.contractAddress) === key)) layExtras();
}

/**
 * An adapter's reads of token decimals from its chain: each token is read
 * once (a failed read is asked again next time), and every figure read is
 * reported to the registry (`reportChainDecimals`) for the token's contract in
 * the mode it was read in.
 */
export class ChainDecimalsReads {
  private readonly reads = new Map<string, Promise<number>>();
  constructor(private readonly networkId: string) {}

  /** The decimals of the token under `key` (how the adapter names it), read by `read` unless already read. */
  of(key: string, contract: string, mode: NetworkMode, read: () => Promise<number>): Promise<number> {
    let pending = this.reads.get(key);
    if (!pending) {
      pending = read();
      this.reads.set(key, pending);
      pending.catch(() => this.reads.delete(key));
    }
    // The registry counts the token in this figure wherever else it is shown or swapped.
    return pending.then((d) => {
      reportChainDecimals(this.networkId, contract, d, mode);
      return d;
    });
  }
}

/** Records outside the laid extras answered in their chain's decimals, by the record asked about. */
const RECOUNTED = new WeakMap<TokenRecord, TokenRecord>();

/** Forgets the decimals read from the chain; only tests start a second session in one process. */
export function resetChainDecimalsForTests(): void {
  CHAIN_DECIMALS.mainnet.clear();
  CHAIN_DECIMALS.testnet.clear();
  layExtras();
}

/** The registry's own tokens in the current network mode. */
const listed = (): readonly TokenRecord[] => LISTED[currentNetworkMode()];

const sameContract = (networkId: string, contractAddress: string) => {
  const evm = contractAddress.startsWith('0x');
  const want = evm ? contractAddress.toLowerCase() : contractAddress;
  return (t: TokenRecord) =>
    t.networkId === networkId && t.contractAddress !== undefined && (evm ? t.contractAddress.toLowerCase() : t.contractAddress) === want;
};

export const tokenRegistry = {
  /** The token record, or undefined; a token outside the registry in the decimals the chain gave, once it has. */
  getById(id: string): TokenRecord | undefined {
    const mode = currentNetworkMode();
    return LISTED_BY_ID[mode].get(id) ?? EXTRA_BY_ID[mode].get(id);
  },
  /** The registry's tokens and the extras laid over it. */
  getAll(): readonly TokenRecord[] {
    return WITH_EXTRA[currentNetworkMode()];
  },
  /** The registry's own tokens only. */
  getListed(): readonly TokenRecord[] {
    return listed();
  },
  /** The network's tokens flagged as stablecoins. */
  getStablecoinsByNetwork(networkId: string): TokenRecord[] {
    return listed().filter((t) => t.networkId === networkId && t.isStablecoin === true);
  },
  /** The network's primary stablecoins (its USDT and USDC). */
  getDefaultStablecoins(networkId: string): TokenRecord[] {
    return listed().filter((t) => t.networkId === networkId && t.category === 'stablecoin-primary');
  },
  getNativeToken(networkId: string): TokenRecord | undefined {
    return listed().find((t) => t.networkId === networkId && t.isNative);
  },
  /** A network's token by contract address (EVM addresses compared ignoring case). */
  getByContract(networkId: string, contractAddress: string): TokenRecord | undefined {
    const match = sameContract(networkId, contractAddress);
    return listed().find(match) ?? EXTRA[currentNetworkMode()].find(match);
  },
  /** A registry token (never an extra) by contract address. */
  getListedByContract(networkId: string, contractAddress: string): TokenRecord | undefined {
    return listed().find(sameContract(networkId, contractAddress));
  },
  /**
   * The record in decimals the wallet can count in: a native coin or listed
   * token as it is; a token outside the registry (one with an `origin`) in the
   * decimals its chain gave (the record laid over the registry when it is
   * there), or null while the chain has not answered for it in this session.
   */
  withChainDecimals(t: TokenRecord): TokenRecord | null {
    if (t.origin === undefined || t.isNative || t.contractAddress === undefined) return t;
    const mode = currentNetworkMode();
    const d = chainDecimals(t, mode);
    if (d === undefined) return null;
    const laid = EXTRA_BY_ID[mode].get(t.id);
    if (laid && laid.decimals === d && laid.networkId === t.networkId && laid.contractAddress === t.contractAddress) return laid;
    if (d === t.decimals) return t;
    // One record asked about again gets the same answer, so that a page holding it does not see a new token each time.
    const before = RECOUNTED.get(t);
    if (before?.decimals === d) return before;
    const recounted = Object.freeze({ ...t, decimals: d });
    RECOUNTED.set(t, recounted);
    return recounted;
  },
};
