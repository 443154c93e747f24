/*
 * Network and stablecoin logos among the page's assets, by short file key.
 * The small "base" image is inlined into the page as a data URL (see the
 * build's asset-inline rule); the others are files of the page.
 */

const files = import.meta.glob<string>('./logos/*.png', { eager: true, import: 'default' });

function url(key: string): string | undefined {
  return files[`./logos/${key}.png`];
}

const NETWORK_LOGO_KEYS: Readonly<Record<string, string>> = Object.freeze({
  bitcoin: 'btc',
  litecoin: 'ltc',
  dogecoin: 'doge',
  ethereum: 'eth',
  polygon: 'matic',
  arbitrum: 'arb',
  bsc: 'bnb',
  optimism: 'op',
  avalanche: 'avax',
  base: 'base',
  ton: 'ton',
  tron: 'trx',
  solana: 'sol',
  xrp: 'xrp',
  cardano: 'ada',
  stellar: 'xlm',
  polkadot: 'dot',
  cosmos: 'atom',
  thorchain: 'thorchain',
  near: 'near',
  sui: 'sui',
  aptos: 'apt',
});

const STABLECOIN_LOGO_KEYS: Readonly<Record<string, string>> = Object.freeze({
  USDT: 'usdt',
  USDC: 'usdc',
  DAI: 'dai',
  USDS: 'usds',
  USDE: 'usde',
  PYUSD: 'pyusd',
  FDUSD: 'fdusd',
});

export function networkLogo(networkId: string): string | undefined {
  const key = Object.hasOwn(NETWORK_LOGO_KEYS, networkId) ? NETWORK_LOGO_KEYS[networkId] : undefined;
  return key ? url(key) : undefined;
}

export function stablecoinLogo(symbol: string): string | undefined {
  const s = symbol.toUpperCase();
  const key = Object.hasOwn(STABLECOIN_LOGO_KEYS, s) ? STABLECOIN_LOGO_KEYS[s] : undefined;
  return key ? url(key) : undefined;
}

/** The product mark beside the product name. */
export const PRODUCT_MARK: string | undefined = url('qarn');
