import { buildValue } from '../core/config/build';

/*
 * The page's public configuration, fixed at build time. Keys and ids come
 * from the build environment only; this file holds no secret value.
 */

export interface PublicConfig {
  bundlerUrlEth: string;
  paymasterUrlEth: string;
  paymasterAddress: string;
  entrypointAddress: string;
  swapFeeRecipient: string;
  transakEnvironment: 'production' | 'staging';
  configUrl: string;
  proxyUrl: string;
  proxyFallbackUrls: string[];
  proxyHmacKey: string;
  wcProjectId: string;
  /** The WalletConnect relay's address; empty means WalletConnect's public relay. */
  wcRelayUrl: string;
  nftApiUrl: string;
  appSecret: string;
}

let config: PublicConfig | null = null;

export function setPublicConfig(c: PublicConfig): void {
  config = c;
}

export function getPublicConfig(): PublicConfig {
  if (!config) throw new Error('PublicConfig not set — call setPublicConfig() at app bootstrap before any core service.');
  return config;
}

function or(value: string, fallback: string): string {
  return value === '' ? fallback : value;
}

/**
 * The configuration from the build's VITE_* values (the CMake settings
 * QARN_RELAY_URL and the others, see cmake/web_assets.cmake). The relay bases,
 * the bundler, the keys and the ids have no built-in value: a build without
 * them has no relay and no bundler, and says so where a feature needs one.
 */
export function buildPublicConfig(read: (name: string) => string = buildValue): PublicConfig {
  const bundler = read('VITE_BUNDLER_URL_ETH');
  const fallbacks = read('VITE_PROXY_FALLBACK_URLS')
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
  return {
    bundlerUrlEth: bundler,
    paymasterUrlEth: or(read('VITE_PAYMASTER_URL_ETH'), bundler),
    paymasterAddress: or(read('VITE_PAYMASTER_ADDRESS'), '0x8b1f6cb5d062aa2ce8d581942bbb960420d875ba'),
    entrypointAddress: or(read('VITE_ENTRYPOINT_ADDRESS'), '0x0000000071727De22E5E9d8BAf0edAc6f37da032'),
    swapFeeRecipient: read('VITE_SWAP_FEE_RECIPIENT'),
    transakEnvironment: read('VITE_TRANSAK_ENVIRONMENT') === 'production' ? 'production' : 'staging',
    configUrl: read('VITE_CONFIG_URL'),
    proxyUrl: read('VITE_PROXY_URL'),
    proxyFallbackUrls: fallbacks,
    proxyHmacKey: read('VITE_PROXY_HMAC_KEY'),
    wcProjectId: read('VITE_WC_PROJECT_ID'),
    wcRelayUrl: read('VITE_WC_RELAY_URL'),
    nftApiUrl: read('VITE_NFT_API_URL'),
    appSecret: read('VITE_APP_SECRET'),
  };
}
