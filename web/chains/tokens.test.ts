import { afterEach, describe, expect, it } from 'vitest';
import { getAllNetworks, getNativeCurrency, getNetworkById } from './registry';
import { reportChainDecimals, resetChainDecimalsForTests, setExtraTokens, tokenRegistry, type TokenRecord } from './tokens';
import { setTestnetMode } from '../core/stores/networkMode';
import { clearDiscoveredTokensAfterEach, discoveredToken } from '../test/discoveredToken';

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

describe('decimals of tokens outside the registry', () => {
  const CONTRACT = '0x00000000000000000000000000000000000000Fd';
  const extra = (decimals: number): TokenRecord => ({
    ...discoveredToken('ethereum', CONTRACT, decimals, 'user-ethereum-0x00000000000000000000000000000000000000fd'),
    swappable: true,
  });
  clearDiscoveredTokensAfterEach();

  it.each([18, 0, 2])('answers the chain’s 6 once an adapter has read them, where the relay said %i', (relay) => {
    setExtraTokens([extra(relay)]);
    const relayed = tokenRegistry.getById(extra(relay).id)!;
    expect(relayed.decimals).toBe(relay);
    expect(tokenRegistry.withChainDecimals(relayed)).toBeNull();

    // Hex contracts are one token whatever their case.
    reportChainDecimals('ethereum', CONTRACT.toLowerCase(), 6, 'mainnet');
    const counted = tokenRegistry.getById(extra(relay).id)!;
    expect(counted.decimals).toBe(6);
    expect(tokenRegistry.getAll().find((t) => t.id === counted.id)).toBe(counted);
    expect(tokenRegistry.getByContract('ethereum', CONTRACT.toUpperCase().replace('0X', '0x'))).toBe(counted);
    // A record taken before the read (a form's, a picker's) is answered in the chain's figure too.
    expect(tokenRegistry.withChainDecimals(relayed)).toBe(counted);
    // The extras laid again (a store changed) keep the figure.
    setExtraTokens([extra(relay)]);
    expect(tokenRegistry.getById(counted.id)?.decimals).toBe(6);
  });

  it('keeps each mode’s figure apart, ignores one no amount can be written in, and leaves listed tokens alone', () => {
    setExtraTokens([extra(18)]);
    reportChainDecimals('ethereum', CONTRACT, 6, 'testnet');
    expect(tokenRegistry.getById(extra(18).id)?.decimals).toBe(18);
    setTestnetMode(true);
    expect(tokenRegistry.getById(extra(18).id)?.decimals).toBe(6);
    setTestnetMode(false);

    reportChainDecimals('ethereum', CONTRACT, 78, 'mainnet');
    expect(tokenRegistry.withChainDecimals(extra(18))).toBeNull();

    const usdt = tokenRegistry.getById('usdt-ethereum')!;
    reportChainDecimals('ethereum', usdt.contractAddress!, 18, 'mainnet');
    expect(tokenRegistry.getById('usdt-ethereum')).toBe(usdt);
    expect(tokenRegistry.withChainDecimals(usdt)).toBe(usdt);
    expect(usdt.decimals).toBe(6);
  });
});
