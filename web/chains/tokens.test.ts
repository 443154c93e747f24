import { afterEach, describe, expect, it } from 'vitest';
import { getAllNetworks, getNativeCurrency, getNetworkById } from './registry';
import { tokenRegistry } from './tokens';
import { setTestnetMode } from '../core/stores/networkMode';

/** Token ids that the swap routes and the NEAR Intents asset list refer to. */
const SWAP_TOKEN_IDS = [
  'eth-ethereum',
  'usdt-ethereum',
  'usdc-ethereum',
  'dai-ethereum',
  'wbtc-ethereum',
  'link-ethereum',
  'uni-ethereum',
  'aave-ethereum',
  'shib-ethereum',
  'pepe-ethereum',
  'xaut-ethereum',
  'eth-base',
  'usdc-base',
  'usdt-base',
  'brett-base',
  'weth-base',
  'eth-arbitrum',
  'arb-arbitrum',
  'usdt-arbitrum',
  'usdc-arbitrum',
  'gmx-arbitrum',
  'weth-arbitrum',
  'eth-optimism',
  'op-optimism',
  'usdt-optimism',
  'usdc-optimism',
  'weth-optimism',
  'pol-polygon',
  'usdt-polygon',
  'usdc-polygon',
  'weth-polygon',
  'bnb-bsc',
  'usdt-bsc',
  'usdc-bsc',
  'eth-bsc',
  'btcb-bsc',
  'avax-avalanche',
  'usdt-avalanche',
  'usdc-avalanche',
  'sol-solana',
  'usdc-solana',
  'usdt-solana',
  'wif-solana',
  'bome-solana',
  'btc-bitcoin',
  'ltc-litecoin',
  'doge-dogecoin',
  'xrp-xrp',
  'trx-tron',
  'usdt-tron',
  'sui-sui',
  'usdc-sui',
  'apt-aptos',
  'usdc-aptos',
  'usdt-aptos',
  'ada-cardano',
  'xlm-stellar',
  'near-near',
  'ton-ton',
  'usdt-ton',
  'rune-thorchain',
  'atom-cosmos',
];

describe('token registry', () => {
  it('holds every token id the swaps name', () => {
    const missing = SWAP_TOKEN_IDS.filter((id) => tokenRegistry.getById(id) === undefined);
    expect(missing).toEqual([]);
  });

  it('keeps ids unique and made of the symbol and the network', () => {
    const ids = tokenRegistry.getAll().map((t) => t.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const t of tokenRegistry.getAll()) {
      expect(t.id).toBe(`${t.symbol.toLowerCase()}-${t.networkId}`);
      expect(t.isNative).toBe(t.contractAddress === undefined);
      expect(() => getNetworkById(t.networkId)).not.toThrow();
    }
  });

  afterEach(() => setTestnetMode(false));

  it.each([false, true])("has one native coin per network, matching the network's coin in the mode (testnet %s)", (testnet) => {
    setTestnetMode(testnet);
    for (const n of getAllNetworks()) {
      const native = tokenRegistry.getNativeToken(n.id);
      const coin = getNativeCurrency(n.id, testnet ? 'testnet' : 'mainnet');
      expect(native?.symbol, n.id).toBe(coin.symbol);
      expect(native?.decimals, n.id).toBe(coin.decimals);
      expect(tokenRegistry.getById(native!.id), n.id).toBe(native);
    }
  });

  it("counts Polkadot's coin in Westend's 12 decimals on testnet under the same id, and changes nothing else", () => {
    const mainnet = tokenRegistry.getAll();
    expect(tokenRegistry.getById('dot-polkadot')).toMatchObject({ symbol: 'DOT', decimals: 10 });
    setTestnetMode(true);
    expect(tokenRegistry.getById('dot-polkadot')).toMatchObject({ id: 'dot-polkadot', symbol: 'DOT', decimals: 12, isNative: true });
    const testnet = tokenRegistry.getAll();
    expect(testnet.map((t) => t.id)).toEqual(mainnet.map((t) => t.id));
    expect(testnet.filter((t, i) => t !== mainnet[i]).map((t) => t.id)).toEqual(['dot-polkadot']);
  });

  it('flags stablecoins, with USDT and USDC as the primary ones', () => {
    expect(tokenRegistry.getDefaultStablecoins('ethereum').map((t) => t.id)).toEqual(['usdt-ethereum', 'usdc-ethereum']);
    expect(tokenRegistry.getStablecoinsByNetwork('ethereum').map((t) => t.id)).toEqual(['usdt-ethereum', 'usdc-ethereum', 'dai-ethereum']);
    expect(tokenRegistry.getById('xaut-ethereum')?.isStablecoin).toBeUndefined();
    // BNB Smart Chain's stablecoins carry 18 decimals, not 6.
    expect(tokenRegistry.getById('usdt-bsc')?.decimals).toBe(18);
  });

  it('finds an EVM token by contract ignoring case', () => {
    expect(tokenRegistry.getByContract('ethereum', '0xDAC17F958D2EE523A2206206994597C13D831EC7')?.id).toBe('usdt-ethereum');
    expect(tokenRegistry.getByContract('polygon', '0xDAC17F958D2EE523A2206206994597C13D831EC7')).toBeUndefined();
  });
});
