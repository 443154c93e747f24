import { QARN_RELAY_DOMAIN } from '../config/build';

export const QARN_RELAY_LABEL = 'Qarn relay';
export const UNKNOWN_PROVIDER = 'unknown provider';

/**
 * Relay chain-api provider id (third segment of /v1/chain-api/<id>/...) to the
 * public host behind it. Mainnet and testnet ids of one explorer share a host,
 * and so do the relay routes that reach the same node; the broadcast model
 * counts routes with one host as one backend.
 */
export const CHAIN_API_UPSTREAM_HOSTS: Readonly<Record<string, string>> = Object.freeze({
  'btc-mempool': 'mempool.space',
  'btc-mempool-testnet': 'mempool.space',
  'btc-blockstream': 'blockstream.info',
  'ltc-space': 'litecoinspace.org',
  'ltc-space-testnet': 'litecoinspace.org',
  'doge-blockchair': 'api.blockchair.com',
  'doge-chain': 'dogechain.info',
  'xrp-cluster': 'xrplcluster.com',
  'xrp-ripple-s1': 's1.ripple.com',
  'xrp-testnet': 's.altnet.rippletest.net',
  'cardano-blockfrost': 'blockfrost.io',
  'cardano-blockfrost-testnet': 'blockfrost.io',
  'cardano-koios': 'koios.rest',
  'cardano-koios-testnet': 'koios.rest',
  'stellar-horizon': 'horizon.stellar.org',
  'stellar-horizon-testnet': 'horizon.stellar.org',
  'polkadot-subscan': 'api.subscan.io',
  'polkadot-subscan-testnet': 'api.subscan.io',
  'polkadot-rpc': 'polkadot-asset-hub-rpc.polkadot.io',
  'polkadot-publicnode': 'asset-hub-polkadot-rpc.publicnode.com',
  'polkadot-westend': 'westend-asset-hub-rpc.polkadot.io',
  'polkadot-assethub': 'polkadot-asset-hub-rpc.polkadot.io',
  'polkadot-assethub-onfinality': 'asset-hub-polkadot-rpc.publicnode.com',
  'polkadot-assethub-westend': 'westend-asset-hub-rpc.polkadot.io',
  'cosmos-directory': 'rest.cosmos.directory',
  'cosmos-publicnode': 'cosmos-rest.publicnode.com',
  'near-blocks': 'api.nearblocks.io',
  'near-blocks-testnet': 'api.nearblocks.io',
  'near-rpc': 'rpc.mainnet.near.org',
  'near-rpc-testnet': 'rpc.testnet.near.org',
  'sui-fullnode': 'fullnode.mainnet.sui.io',
  'sui-publicnode': 'fullnode.mainnet.sui.io',
  'sui-blockvision': 'sui-mainnet-endpoint.blockvision.org',
  'sui-fullnode-testnet': 'fullnode.testnet.sui.io',
  'aptos-fullnode': 'api.mainnet.aptoslabs.com',
  'aptos-fullnode-testnet': 'api.testnet.aptoslabs.com',
  'ton-api': 'tonapi.io',
  'ton-center-v3': 'toncenter.com',
});

/** Relay services (second segment of /v1/<service>/...) to their public hosts. */
export const SERVICE_UPSTREAM_HOSTS: Readonly<Record<string, string>> = Object.freeze({
  toncenter: 'toncenter.com',
  trongrid: 'api.trongrid.io',
});

function parseUrl(url: unknown): URL | null {
  if (typeof url !== 'string') return null;
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

function segments(u: URL): string[] {
  return u.pathname.split('/').slice(1);
}

function cleanId(s: string | undefined): string {
  return (s ?? '').replace(/[^A-Za-z0-9._-]/g, '');
}

function isRelayHost(host: string): boolean {
  return host === QARN_RELAY_DOMAIN || host.endsWith(`.${QARN_RELAY_DOMAIN}`);
}

/** The short label of a provider URL: its host, or "Qarn relay · <service>" for relay routes. */
export function describeProvider(url: string, relayBases: readonly string[] = []): string {
  const u = parseUrl(url);
  if (!u) return UNKNOWN_PROVIDER;
  const host = u.hostname.toLowerCase();
  const seg = segments(u);
  const relay = isRelayHost(host) || seg[1] === 'chain-api' || relayBases.some((b) => b !== '' && url.startsWith(b));
  if (!relay) return host === '' ? UNKNOWN_PROVIDER : host;
  let service = '';
  if (seg[0] === 'v1' && seg[1] === 'chain-api') service = cleanId(seg[2]);
  else if (seg[0] === 'v1') service = cleanId(seg[1]);
  return service === '' ? QARN_RELAY_LABEL : `${QARN_RELAY_LABEL} · ${service}`;
}

/** The public host behind a relay URL, or null when the route is not known. */
export function relayUpstreamHost(url: string): string | null {
  const u = parseUrl(url);
  if (!u) return null;
  const seg = segments(u);
  if (seg[0] !== 'v1') return null;
  if (seg[1] === 'chain-api') {
    const id = cleanId(seg[2]);
    return Object.hasOwn(CHAIN_API_UPSTREAM_HOSTS, id) ? (CHAIN_API_UPSTREAM_HOSTS[id] ?? null) : null;
  }
  if (!isRelayHost(u.hostname.toLowerCase())) return null;
  const service = cleanId(seg[1]);
  return Object.hasOwn(SERVICE_UPSTREAM_HOSTS, service) ? (SERVICE_UPSTREAM_HOSTS[service] ?? null) : null;
}
