import { buildValue } from '../core/config/build';
import type { NetworkMode } from './chainAdapter';
import { currentNetworkMode } from '../core/stores/networkMode';

/*
 * The one network registry of the page: every network the wallet knows, with
 * its native coin, explorers and the public keyless providers the adapters
 * call (in failover order, per network mode). Providers are data: a build
 * setting (VITE_QARN_CHAIN_ENDPOINTS) may replace any network's list.
 */

export type NetworkType =
  | 'evm'
  | 'utxo'
  | 'lightning'
  | 'solana'
  | 'ton'
  | 'tron'
  | 'xrp'
  | 'cardano'
  | 'stellar'
  | 'polkadot'
  | 'cosmos'
  | 'thorchain'
  | 'near'
  | 'sui'
  | 'aptos';

/** The API a provider speaks; a family picks the providers of the kinds it reads. */
export type EndpointKind =
  | 'evm-rpc'
  | 'esplora'
  | 'blockbook'
  | 'blockcypher'
  | 'solana-rpc'
  | 'toncenter'
  | 'tonapi'
  | 'trongrid'
  | 'xrpl-rpc'
  | 'koios'
  | 'horizon'
  | 'substrate-rpc'
  | 'cosmos-rest'
  | 'thornode'
  /** Independent public THORNode hosts whose agreement stands in for THORNode's own answer. */
  | 'thornode-community'
  | 'near-rpc'
  | 'sui-rpc'
  | 'aptos-rest'
  /** Aptos' indexer GraphQL API: what an address received, which fullnodes do not index. */
  | 'aptos-indexer';

export interface Endpoint {
  /** Stable short id, used in logs and provider labels. */
  id: string;
  kind: EndpointKind;
  /** Base URL without a trailing slash. */
  url: string;
}

export interface ExplorerTemplates {
  /** "{hash}" is replaced by the transaction hash. */
  tx: string;
  /** "{address}" is replaced by the address. */
  address: string;
}

export interface NativeCurrency {
  symbol: string;
  name: string;
  decimals: number;
}

export interface NetworkRecord {
  id: string;
  /** The network's own spelling of its name. */
  name: string;
  type: NetworkType;
  /** EVM chain id on mainnet (EVM networks only). */
  chainId?: number;
  /** EVM chain id on the testnet this wallet uses (EVM networks only). */
  testnetChainId?: number;
  /** The native coin (on mainnet, and on the testnet unless `testnetNativeCurrency` says otherwise). */
  nativeCurrency: NativeCurrency;
  /** What differs in the testnet's native coin, for a network whose testnet counts its coin in other units. */
  testnetNativeCurrency?: Partial<NativeCurrency>;
  /** Average block time in seconds. */
  avgBlockTime: number;
  confirmationsRequired: number;
  enabled: boolean;
  hidden: boolean;
  /** The signer's derivation path of account 0 (informational: the signer decides). */
  derivationPath?: string;
  /** How the network writes an address, for display and validation hints. */
  addressFormat: string;
  explorer: { mainnet?: ExplorerTemplates; testnet?: ExplorerTemplates };
  endpoints: Record<NetworkMode, readonly Endpoint[]>;
}

const EVM_PATH = "m/44'/60'/0'/0/0";

function ex(base: string, tx = '/tx/{hash}', address = '/address/{address}'): ExplorerTemplates {
  return { tx: base + tx, address: base + address };
}

function ep(id: string, kind: EndpointKind, url: string): Endpoint {
  return { id, kind, url };
}

function evm<const I extends string>(
  id: I,
  name: string,
  chainId: number,
  testnetChainId: number,
  native: NativeCurrency,
  avgBlockTime: number,
  confirmationsRequired: number,
  explorers: [string, string],
  mainnet: Endpoint[],
  testnet: Endpoint[],
): NetworkRecord & { id: I; type: 'evm' } {
  return {
    id,
    name,
    type: 'evm',
    chainId,
    testnetChainId,
    nativeCurrency: native,
    avgBlockTime,
    confirmationsRequired,
    enabled: true,
    hidden: false,
    derivationPath: EVM_PATH,
    addressFormat: 'An Ethereum address (0x…)',
    explorer: { mainnet: ex(explorers[0]), testnet: ex(explorers[1]) },
    endpoints: { mainnet, testnet },
  };
}

const ETH: NativeCurrency = { symbol: 'ETH', name: 'Ether', decimals: 18 };

/** Every network; the adapter factory serves them in this order. */
const NETWORKS = [
  {
    id: 'bitcoin',
    name: 'Bitcoin',
    type: 'utxo',
    nativeCurrency: { symbol: 'BTC', name: 'Bitcoin', decimals: 8 },
    avgBlockTime: 600,
    confirmationsRequired: 2,
    enabled: true,
    hidden: false,
    derivationPath: "m/84'/0'/0'/0/0",
    addressFormat: 'A Bitcoin address (bc1…, or tb1… on the test network)',
    explorer: { mainnet: ex('https://mempool.space'), testnet: ex('https://mempool.space/testnet4') },
    endpoints: {
      mainnet: [ep('btc-mempool', 'esplora', 'https://mempool.space/api'), ep('btc-blockstream', 'esplora', 'https://blockstream.info/api')],
      testnet: [
        ep('btc-mempool-testnet', 'esplora', 'https://mempool.space/testnet4/api'),
        ep('btc-blockstream-testnet', 'esplora', 'https://blockstream.info/testnet/api'),
      ],
    },
  },
  {
    id: 'spark',
    name: 'Lightning',
    type: 'lightning',
    nativeCurrency: { symbol: 'BTC', name: 'Bitcoin', decimals: 8 },
    avgBlockTime: 1,
    confirmationsRequired: 1,
    enabled: false,
    hidden: true,
    addressFormat: 'A Lightning invoice (lnbc…)',
    explorer: {},
    endpoints: { mainnet: [], testnet: [] },
  },
  {
    id: 'litecoin',
    name: 'Litecoin',
    type: 'utxo',
    nativeCurrency: { symbol: 'LTC', name: 'Litecoin', decimals: 8 },
    avgBlockTime: 150,
    confirmationsRequired: 6,
    enabled: true,
    hidden: false,
    derivationPath: "m/84'/2'/0'/0/0",
    addressFormat: 'A Litecoin address (ltc1…, or tltc1… on the test network)',
    explorer: { mainnet: ex('https://litecoinspace.org'), testnet: ex('https://litecoinspace.org/testnet') },
    endpoints: {
      mainnet: [ep('ltc-space', 'esplora', 'https://litecoinspace.org/api'), ep('ltc-trezor', 'blockbook', 'https://ltc1.trezor.io')],
      testnet: [ep('ltc-space-testnet', 'esplora', 'https://litecoinspace.org/testnet/api')],
    },
  },
  {
    id: 'dogecoin',
    name: 'Dogecoin',
    type: 'utxo',
    nativeCurrency: { symbol: 'DOGE', name: 'Dogecoin', decimals: 8 },
    avgBlockTime: 60,
    confirmationsRequired: 6,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/3'/0'/0/0",
    addressFormat: 'A Dogecoin address (D…, or n… on the test network)',
    explorer: { mainnet: ex('https://blockchair.com/dogecoin', '/transaction/{hash}', '/address/{address}') },
    endpoints: {
      mainnet: [
        ep('doge-trezor', 'blockbook', 'https://doge1.trezor.io'),
        ep('doge-trezor-2', 'blockbook', 'https://doge2.trezor.io'),
        ep('doge-blockcypher', 'blockcypher', 'https://api.blockcypher.com/v1/doge/main'),
      ],
      testnet: [],
    },
  },
  evm(
    'ethereum',
    'Ethereum',
    1,
    11155111,
    ETH,
    12,
    12,
    ['https://etherscan.io', 'https://sepolia.etherscan.io'],
    [
      ep('eth-publicnode', 'evm-rpc', 'https://ethereum-rpc.publicnode.com'),
      ep('eth-llamarpc', 'evm-rpc', 'https://eth.llamarpc.com'),
      ep('eth-drpc', 'evm-rpc', 'https://eth.drpc.org'),
    ],
    [ep('eth-sepolia-publicnode', 'evm-rpc', 'https://ethereum-sepolia-rpc.publicnode.com'), ep('eth-sepolia-drpc', 'evm-rpc', 'https://sepolia.drpc.org')],
  ),
  evm(
    'polygon',
    'Polygon',
    137,
    80002,
    { symbol: 'POL', name: 'Polygon Ecosystem Token', decimals: 18 },
    2,
    32,
    ['https://polygonscan.com', 'https://amoy.polygonscan.com'],
    [
      ep('polygon-publicnode', 'evm-rpc', 'https://polygon-bor-rpc.publicnode.com'),
      ep('polygon-rpc', 'evm-rpc', 'https://polygon-rpc.com'),
      ep('polygon-drpc', 'evm-rpc', 'https://polygon.drpc.org'),
    ],
    [
      ep('polygon-amoy', 'evm-rpc', 'https://rpc-amoy.polygon.technology'),
      ep('polygon-amoy-publicnode', 'evm-rpc', 'https://polygon-amoy-bor-rpc.publicnode.com'),
    ],
  ),
  evm(
    'arbitrum',
    'Arbitrum',
    42161,
    421614,
    ETH,
    0.25,
    1,
    ['https://arbiscan.io', 'https://sepolia.arbiscan.io'],
    [
      ep('arbitrum-official', 'evm-rpc', 'https://arb1.arbitrum.io/rpc'),
      ep('arbitrum-publicnode', 'evm-rpc', 'https://arbitrum-one-rpc.publicnode.com'),
      ep('arbitrum-drpc', 'evm-rpc', 'https://arbitrum.drpc.org'),
    ],
    [
      ep('arbitrum-sepolia', 'evm-rpc', 'https://sepolia-rollup.arbitrum.io/rpc'),
      ep('arbitrum-sepolia-publicnode', 'evm-rpc', 'https://arbitrum-sepolia-rpc.publicnode.com'),
    ],
  ),
  evm(
    'bsc',
    'BNB Smart Chain',
    56,
    97,
    { symbol: 'BNB', name: 'BNB', decimals: 18 },
    3,
    15,
    ['https://bscscan.com', 'https://testnet.bscscan.com'],
    [
      ep('bsc-dataseed', 'evm-rpc', 'https://bsc-dataseed.bnbchain.org'),
      ep('bsc-publicnode', 'evm-rpc', 'https://bsc-rpc.publicnode.com'),
      ep('bsc-drpc', 'evm-rpc', 'https://bsc.drpc.org'),
    ],
    [
      ep('bsc-testnet-dataseed', 'evm-rpc', 'https://data-seed-prebsc-1-s1.bnbchain.org:8545'),
      ep('bsc-testnet-publicnode', 'evm-rpc', 'https://bsc-testnet-rpc.publicnode.com'),
    ],
  ),
  evm(
    'optimism',
    'Optimism',
    10,
    11155420,
    ETH,
    2,
    1,
    ['https://optimistic.etherscan.io', 'https://sepolia-optimism.etherscan.io'],
    [
      ep('optimism-official', 'evm-rpc', 'https://mainnet.optimism.io'),
      ep('optimism-publicnode', 'evm-rpc', 'https://optimism-rpc.publicnode.com'),
      ep('optimism-drpc', 'evm-rpc', 'https://optimism.drpc.org'),
    ],
    [
      ep('optimism-sepolia', 'evm-rpc', 'https://sepolia.optimism.io'),
      ep('optimism-sepolia-publicnode', 'evm-rpc', 'https://optimism-sepolia-rpc.publicnode.com'),
    ],
  ),
  evm(
    'avalanche',
    'Avalanche',
    43114,
    43113,
    { symbol: 'AVAX', name: 'Avalanche', decimals: 18 },
    2,
    1,
    ['https://snowtrace.io', 'https://testnet.snowtrace.io'],
    [
      ep('avalanche-official', 'evm-rpc', 'https://api.avax.network/ext/bc/C/rpc'),
      ep('avalanche-publicnode', 'evm-rpc', 'https://avalanche-c-chain-rpc.publicnode.com'),
      ep('avalanche-drpc', 'evm-rpc', 'https://avalanche.drpc.org'),
    ],
    [
      ep('avalanche-fuji', 'evm-rpc', 'https://api.avax-test.network/ext/bc/C/rpc'),
      ep('avalanche-fuji-publicnode', 'evm-rpc', 'https://avalanche-fuji-c-chain-rpc.publicnode.com'),
    ],
  ),
  evm(
    'base',
    'Base',
    8453,
    84532,
    ETH,
    2,
    1,
    ['https://basescan.org', 'https://sepolia.basescan.org'],
    [
      ep('base-official', 'evm-rpc', 'https://mainnet.base.org'),
      ep('base-publicnode', 'evm-rpc', 'https://base-rpc.publicnode.com'),
      ep('base-drpc', 'evm-rpc', 'https://base.drpc.org'),
    ],
    [ep('base-sepolia', 'evm-rpc', 'https://sepolia.base.org'), ep('base-sepolia-publicnode', 'evm-rpc', 'https://base-sepolia-rpc.publicnode.com')],
  ),
  {
    id: 'solana',
    name: 'Solana',
    type: 'solana',
    nativeCurrency: { symbol: 'SOL', name: 'Solana', decimals: 9 },
    avgBlockTime: 0.4,
    confirmationsRequired: 1,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/501'/0'/0'",
    addressFormat: 'A Solana address (32 to 44 letters and digits)',
    explorer: {
      mainnet: ex('https://solscan.io', '/tx/{hash}', '/account/{address}'),
      testnet: ex('https://solscan.io', '/tx/{hash}?cluster=devnet', '/account/{address}?cluster=devnet'),
    },
    endpoints: {
      mainnet: [
        ep('solana-mainnet', 'solana-rpc', 'https://api.mainnet-beta.solana.com'),
        ep('solana-publicnode', 'solana-rpc', 'https://solana-rpc.publicnode.com'),
      ],
      testnet: [ep('solana-devnet', 'solana-rpc', 'https://api.devnet.solana.com')],
    },
  },
  {
    id: 'ton',
    name: 'TON',
    type: 'ton',
    nativeCurrency: { symbol: 'TON', name: 'Toncoin', decimals: 9 },
    avgBlockTime: 5,
    confirmationsRequired: 1,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/607'/0'",
    addressFormat: 'A TON address (UQ… or EQ…)',
    explorer: {
      mainnet: ex('https://tonviewer.com', '/transaction/{hash}', '/{address}'),
      testnet: ex('https://testnet.tonviewer.com', '/transaction/{hash}', '/{address}'),
    },
    endpoints: {
      mainnet: [ep('ton-center', 'toncenter', 'https://toncenter.com/api/v3'), ep('ton-api', 'tonapi', 'https://tonapi.io')],
      testnet: [ep('ton-center-testnet', 'toncenter', 'https://testnet.toncenter.com/api/v3'), ep('ton-api-testnet', 'tonapi', 'https://testnet.tonapi.io')],
    },
  },
  {
    id: 'tron',
    name: 'TRON',
    type: 'tron',
    nativeCurrency: { symbol: 'TRX', name: 'TRON', decimals: 6 },
    avgBlockTime: 3,
    confirmationsRequired: 19,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/195'/0'/0/0",
    addressFormat: 'A TRON address (T…)',
    explorer: {
      mainnet: ex('https://tronscan.org', '/#/transaction/{hash}', '/#/address/{address}'),
      testnet: ex('https://shasta.tronscan.org', '/#/transaction/{hash}', '/#/address/{address}'),
    },
    endpoints: {
      mainnet: [ep('tron-grid', 'trongrid', 'https://api.trongrid.io'), ep('tron-publicnode', 'trongrid', 'https://tron-rpc.publicnode.com')],
      testnet: [ep('tron-shasta', 'trongrid', 'https://api.shasta.trongrid.io')],
    },
  },
  {
    id: 'xrp',
    name: 'XRP Ledger',
    type: 'xrp',
    nativeCurrency: { symbol: 'XRP', name: 'XRP', decimals: 6 },
    avgBlockTime: 4,
    confirmationsRequired: 1,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/144'/0'/0/0",
    addressFormat: 'An XRP address (r…)',
    explorer: {
      mainnet: ex('https://livenet.xrpl.org', '/transactions/{hash}', '/accounts/{address}'),
      testnet: ex('https://testnet.xrpl.org', '/transactions/{hash}', '/accounts/{address}'),
    },
    endpoints: {
      mainnet: [
        ep('xrp-cluster', 'xrpl-rpc', 'https://xrplcluster.com'),
        ep('xrp-ripple-s1', 'xrpl-rpc', 'https://s1.ripple.com:51234'),
        ep('xrp-ripple-s2', 'xrpl-rpc', 'https://s2.ripple.com:51234'),
      ],
      testnet: [ep('xrp-testnet', 'xrpl-rpc', 'https://s.altnet.rippletest.net:51234')],
    },
  },
  {
    id: 'cardano',
    name: 'Cardano',
    type: 'cardano',
    nativeCurrency: { symbol: 'ADA', name: 'Cardano', decimals: 6 },
    avgBlockTime: 20,
    confirmationsRequired: 15,
    enabled: true,
    hidden: false,
    derivationPath: "m/1852'/1815'/0'/0/0",
    addressFormat: 'A Cardano address (addr1…, or addr_test1… on the test network)',
    explorer: {
      mainnet: ex('https://cardanoscan.io', '/transaction/{hash}', '/address/{address}'),
      testnet: ex('https://preprod.cardanoscan.io', '/transaction/{hash}', '/address/{address}'),
    },
    endpoints: {
      mainnet: [ep('cardano-koios', 'koios', 'https://api.koios.rest/api/v1')],
      testnet: [ep('cardano-koios-testnet', 'koios', 'https://preprod.koios.rest/api/v1')],
    },
  },
  {
    id: 'stellar',
    name: 'Stellar',
    type: 'stellar',
    nativeCurrency: { symbol: 'XLM', name: 'Lumens', decimals: 7 },
    avgBlockTime: 5,
    confirmationsRequired: 1,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/148'/0'",
    addressFormat: 'A Stellar address (G…)',
    explorer: {
      mainnet: ex('https://stellar.expert/explorer/public', '/tx/{hash}', '/account/{address}'),
      testnet: ex('https://stellar.expert/explorer/testnet', '/tx/{hash}', '/account/{address}'),
    },
    endpoints: {
      mainnet: [ep('stellar-horizon', 'horizon', 'https://horizon.stellar.org'), ep('stellar-lobstr', 'horizon', 'https://horizon.stellar.lobstr.co')],
      testnet: [ep('stellar-horizon-testnet', 'horizon', 'https://horizon-testnet.stellar.org')],
    },
  },
  {
    id: 'polkadot',
    name: 'Polkadot Asset Hub',
    type: 'polkadot',
    nativeCurrency: { symbol: 'DOT', name: 'Polkadot', decimals: 10 },
    // Westend Asset Hub's coin (WND) counts 12 decimal places where DOT counts 10.
    testnetNativeCurrency: { decimals: 12 },
    avgBlockTime: 6,
    confirmationsRequired: 2,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/354'/0'/0'/0'",
    addressFormat: 'A Polkadot address (1…)',
    explorer: {
      mainnet: ex('https://assethub-polkadot.subscan.io', '/extrinsic/{hash}', '/account/{address}'),
      testnet: ex('https://assethub-westend.subscan.io', '/extrinsic/{hash}', '/account/{address}'),
    },
    endpoints: {
      mainnet: [
        ep('polkadot-assethub', 'substrate-rpc', 'https://polkadot-asset-hub-rpc.polkadot.io'),
        ep('polkadot-publicnode', 'substrate-rpc', 'https://asset-hub-polkadot-rpc.publicnode.com'),
      ],
      testnet: [ep('polkadot-assethub-westend', 'substrate-rpc', 'https://westend-asset-hub-rpc.polkadot.io')],
    },
  },
  {
    id: 'cosmos',
    name: 'Cosmos Hub',
    type: 'cosmos',
    nativeCurrency: { symbol: 'ATOM', name: 'Cosmos', decimals: 6 },
    avgBlockTime: 6,
    confirmationsRequired: 1,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/118'/0'/0/0",
    addressFormat: 'A Cosmos address (cosmos1…)',
    explorer: { mainnet: ex('https://www.mintscan.io/cosmos', '/tx/{hash}', '/address/{address}') },
    endpoints: {
      mainnet: [
        ep('cosmos-publicnode', 'cosmos-rest', 'https://cosmos-rest.publicnode.com'),
        ep('cosmos-directory', 'cosmos-rest', 'https://rest.cosmos.directory/cosmoshub'),
      ],
      testnet: [ep('cosmos-ics-testnet', 'cosmos-rest', 'https://rest.provider-sentry-01.ics-testnet.polypore.xyz')],
    },
  },
  {
    id: 'thorchain',
    name: 'THORChain',
    type: 'thorchain',
    nativeCurrency: { symbol: 'RUNE', name: 'Rune', decimals: 8 },
    avgBlockTime: 6,
    confirmationsRequired: 1,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/931'/0'/0/0",
    addressFormat: 'A THORChain address (thor1…)',
    explorer: {
      mainnet: ex('https://runescan.io', '/tx/{hash}', '/address/{address}'),
      testnet: ex('https://runescan.io', '/tx/{hash}?network=stagenet', '/address/{address}?network=stagenet'),
    },
    endpoints: {
      mainnet: [
        ep('thornode-ninerealms', 'thornode', 'https://thornode.ninerealms.com'),
        ep('thornode-liquify', 'thornode-community', 'https://thornode.thorchain.liquify.com'),
        ep('thornode-thorswap', 'thornode-community', 'https://thornode.thorswap.net'),
      ],
      testnet: [ep('thornode-stagenet', 'thornode', 'https://stagenet-thornode.ninerealms.com')],
    },
  },
  {
    id: 'near',
    name: 'NEAR',
    type: 'near',
    nativeCurrency: { symbol: 'NEAR', name: 'NEAR', decimals: 24 },
    avgBlockTime: 1,
    confirmationsRequired: 1,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/397'/0'",
    addressFormat: 'A NEAR account (64 hex digits, or a name such as alice.near)',
    explorer: {
      mainnet: ex('https://nearblocks.io', '/txns/{hash}', '/address/{address}'),
      testnet: ex('https://testnet.nearblocks.io', '/txns/{hash}', '/address/{address}'),
    },
    endpoints: {
      mainnet: [ep('near-rpc', 'near-rpc', 'https://rpc.mainnet.near.org'), ep('near-fastnear', 'near-rpc', 'https://free.rpc.fastnear.com')],
      testnet: [ep('near-rpc-testnet', 'near-rpc', 'https://rpc.testnet.near.org')],
    },
  },
  {
    id: 'sui',
    name: 'Sui',
    type: 'sui',
    nativeCurrency: { symbol: 'SUI', name: 'Sui', decimals: 9 },
    avgBlockTime: 0.5,
    confirmationsRequired: 1,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/784'/0'/0'/0'",
    addressFormat: 'A Sui address (0x…)',
    explorer: {
      mainnet: ex('https://suiscan.xyz/mainnet', '/tx/{hash}', '/account/{address}'),
      testnet: ex('https://suiscan.xyz/testnet', '/tx/{hash}', '/account/{address}'),
    },
    endpoints: {
      mainnet: [ep('sui-fullnode', 'sui-rpc', 'https://fullnode.mainnet.sui.io'), ep('sui-publicnode', 'sui-rpc', 'https://sui-rpc.publicnode.com')],
      testnet: [ep('sui-fullnode-testnet', 'sui-rpc', 'https://fullnode.testnet.sui.io')],
    },
  },
  {
    id: 'aptos',
    name: 'Aptos',
    type: 'aptos',
    nativeCurrency: { symbol: 'APT', name: 'Aptos', decimals: 8 },
    avgBlockTime: 0.25,
    confirmationsRequired: 1,
    enabled: true,
    hidden: false,
    derivationPath: "m/44'/637'/0'/0'/0'",
    addressFormat: 'An Aptos address (0x…)',
    explorer: {
      mainnet: ex('https://explorer.aptoslabs.com', '/txn/{hash}?network=mainnet', '/account/{address}?network=mainnet'),
      testnet: ex('https://explorer.aptoslabs.com', '/txn/{hash}?network=testnet', '/account/{address}?network=testnet'),
    },
    endpoints: {
      mainnet: [
        ep('aptos-fullnode', 'aptos-rest', 'https://api.mainnet.aptoslabs.com/v1'),
        // Aptos Labs' older fullnode host: the same operator behind another gateway.
        ep('aptos-fullnode-direct', 'aptos-rest', 'https://fullnode.mainnet.aptoslabs.com/v1'),
        ep('aptos-indexer', 'aptos-indexer', 'https://api.mainnet.aptoslabs.com/v1/graphql'),
      ],
      testnet: [
        ep('aptos-fullnode-testnet', 'aptos-rest', 'https://api.testnet.aptoslabs.com/v1'),
        ep('aptos-indexer-testnet', 'aptos-indexer', 'https://api.testnet.aptoslabs.com/v1/graphql'),
      ],
    },
  },
] as const satisfies readonly NetworkRecord[];

/** The id of a network this registry lists. */
export type NetworkId = (typeof NETWORKS)[number]['id'];

/** The ids of the networks of one type. */
export type NetworkIdOfType<T extends NetworkType> = Extract<(typeof NETWORKS)[number], { type: T }>['id'];

/** Every network id, in registry order (the order the adapter factory serves them in). */
export const NETWORK_IDS: readonly NetworkId[] = Object.freeze(NETWORKS.map((n) => n.id));

const BY_ID = new Map<string, NetworkRecord>(NETWORKS.map((n) => [n.id, n]));

const ENDPOINT_KINDS: readonly EndpointKind[] = [
  'evm-rpc',
  'esplora',
  'blockbook',
  'blockcypher',
  'solana-rpc',
  'toncenter',
  'tonapi',
  'trongrid',
  'xrpl-rpc',
  'koios',
  'horizon',
  'substrate-rpc',
  'cosmos-rest',
  'thornode',
  'thornode-community',
  'near-rpc',
  'sui-rpc',
  'aptos-rest',
  'aptos-indexer',
];

export type EndpointOverrides = Record<string, readonly Endpoint[]>;

/**
 * Reads the override map: {"<network id>": [{"id", "kind", "url"}, ...]}, or a
 * list of plain URLs (then the kind is the network's first endpoint's kind).
 * The lists replace both modes' providers. A malformed map is ignored whole,
 * with a warning, so that a typo never leaves a half-configured build.
 */
export function parseEndpointOverrides(text: string): EndpointOverrides {
  if (text.trim() === '') return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    console.warn('[chains] endpoint override setting is not JSON; ignored');
    return {};
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    console.warn('[chains] endpoint override setting is not an object; ignored');
    return {};
  }
  const out: Record<string, Endpoint[]> = {};
  for (const [networkId, list] of Object.entries(parsed as Record<string, unknown>)) {
    const network = BY_ID.get(networkId);
    if (!network || !Array.isArray(list)) {
      console.warn(`[chains] endpoint override for ${networkId} is not usable; the whole setting is ignored`);
      return {};
    }
    const fallbackKind = network.endpoints.mainnet[0]?.kind ?? network.endpoints.testnet[0]?.kind;
    const endpoints: Endpoint[] = [];
    for (const [i, item] of list.entries()) {
      const e = typeof item === 'string' ? { id: `${networkId}-override-${i + 1}`, kind: fallbackKind, url: item } : item;
      const ok =
        typeof e === 'object' &&
        e !== null &&
        typeof (e as Endpoint).id === 'string' &&
        ENDPOINT_KINDS.includes((e as Endpoint).kind) &&
        typeof (e as Endpoint).url === 'string' &&
        /^https:\/\/[^\s/]+/.test((e as Endpoint).url);
      if (!ok) {
        console.warn(`[chains] endpoint override ${i + 1} for ${networkId} is not usable; the whole setting is ignored`);
        return {};
      }
      const v = e as Endpoint;
      endpoints.push({ id: v.id, kind: v.kind, url: v.url.replace(/\/+$/, '') });
    }
    out[networkId] = endpoints;
  }
  return out;
}

let overrides: EndpointOverrides = parseEndpointOverrides(buildValue('VITE_QARN_CHAIN_ENDPOINTS'));

/** Replaces the override map (the build setting's value is the default); tests use it. */
export function setEndpointOverrides(map: EndpointOverrides): void {
  overrides = { ...map };
}

/** Every network record, hidden and disabled ones included. */
export function getAllNetworks(): readonly NetworkRecord[] {
  return NETWORKS;
}

/** The network record; throws "Network not found: <id>" for an unknown id. */
export function getNetworkById(id: string): NetworkRecord {
  const n = BY_ID.get(id);
  if (!n) throw new Error(`Network not found: ${id}`);
  return n;
}

/** The record, or undefined for an unknown id. */
export function findNetwork(id: string): NetworkRecord | undefined {
  return BY_ID.get(id);
}

/** The networks that are enabled and not hidden, in registry order. */
export function getEnabledNetworks(): NetworkRecord[] {
  return NETWORKS.filter((n) => n.enabled && !n.hidden);
}

/** The networks the user has on: the chosen ones, or every listed network when none is chosen. */
export function enabledNetworkIds(selected: readonly string[]): string[] {
  const listed = getEnabledNetworks().map((n) => n.id);
  if (selected.length === 0) return listed;
  const on = listed.filter((id) => selected.includes(id));
  return on.length > 0 ? on : listed;
}

/** The network's display name, or the id itself for an unknown one. */
export function networkName(id: string): string {
  return BY_ID.get(id)?.name ?? id;
}

/** The networks whose coins are unspent outputs (Bitcoin and its kin), in registry order. */
export const UTXO_NETWORK_IDS: readonly string[] = Object.freeze(NETWORKS.filter((n) => n.type === 'utxo').map((n) => n.id));

/** True for a network whose coins are unspent outputs. */
export function isUtxoNetwork(id: string): boolean {
  return BY_ID.get(id)?.type === 'utxo';
}

/** True for the seven networks with a static EVM chain configuration. */
export function isEvmNetwork(id: string): boolean {
  const n = BY_ID.get(id);
  return n !== undefined && n.type === 'evm' && n.chainId !== undefined;
}

/** The EVM chain id of a network in a mode; throws for a network that is not EVM. */
export function evmChainId(id: string, mode: NetworkMode = currentNetworkMode()): number {
  const n = getNetworkById(id);
  const chainId = mode === 'testnet' ? n.testnetChainId : n.chainId;
  if (n.type !== 'evm' || chainId === undefined) throw new Error(`${id} is not an EVM network`);
  return chainId;
}

/**
 * The native coin of a network in a mode: the record's `nativeCurrency`, with
 * the testnet's differences laid over it in testnet mode. Code that converts
 * a native coin's base units in the current mode reads its decimals here, not
 * from `nativeCurrency` alone.
 */
export function getNativeCurrency(id: string, mode: NetworkMode = currentNetworkMode()): NativeCurrency {
  const n = getNetworkById(id);
  return mode === 'testnet' && n.testnetNativeCurrency ? { ...n.nativeCurrency, ...n.testnetNativeCurrency } : n.nativeCurrency;
}

/** The providers of a network in a mode, in failover order (the override when one is set). */
export function getEndpoints(id: string, mode: NetworkMode = currentNetworkMode()): readonly Endpoint[] {
  const n = getNetworkById(id);
  if (Object.hasOwn(overrides, id)) return overrides[id] ?? [];
  return n.endpoints[mode];
}

function explorerOf(id: string, mode: NetworkMode): ExplorerTemplates {
  const t = getNetworkById(id).explorer[mode];
  if (!t) throw new Error(`No ${mode} explorer for ${id}`);
  return t;
}

/** The explorer page of a transaction; throws for a network without an explorer in that mode. */
export function getExplorerTxUrl(id: string, hash: string, mode: NetworkMode = currentNetworkMode()): string {
  return explorerOf(id, mode).tx.replace('{hash}', encodeURIComponent(hash));
}

/** The explorer page of an address; throws for a network without an explorer in that mode. */
export function getExplorerAddressUrl(id: string, address: string, mode: NetworkMode = currentNetworkMode()): string {
  return explorerOf(id, mode).address.replace('{address}', encodeURIComponent(address));
}
