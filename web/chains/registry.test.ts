import { afterEach, describe, expect, it, vi } from 'vitest';
import { SUPPORTED_NETWORKS } from './chainAdapterFactory';
import {
  evmChainId,
  getAllNetworks,
  getEnabledNetworks,
  getEndpoints,
  getExplorerAddressUrl,
  getExplorerTxUrl,
  getNetworkById,
  isEvmNetwork,
  isUtxoNetwork,
  UTXO_NETWORK_IDS,
  parseEndpointOverrides,
  setEndpointOverrides,
} from './registry';

afterEach(() => setEndpointOverrides({}));

describe('network registry', () => {
  it('holds one record per supported network, in the factory order', () => {
    expect(getAllNetworks().map((n) => n.id)).toEqual([...SUPPORTED_NETWORKS]);
  });

  it('names the unspent-output networks, and only them', () => {
    expect(UTXO_NETWORK_IDS).toEqual(['bitcoin', 'litecoin', 'dogecoin']);
    expect(['bitcoin', 'spark', 'ethereum', 'nope'].map(isUtxoNetwork)).toEqual([true, false, false, false]);
  });

  it('lists every network but the hidden spark entry as enabled', () => {
    const ids = getEnabledNetworks().map((n) => n.id);
    expect(ids).toHaveLength(22);
    expect(ids).not.toContain('spark');
  });

  it('throws for an unknown id, including the signer-only linea', () => {
    expect(() => getNetworkById('linea')).toThrow('Network not found: linea');
  });

  it.each([
    ['bsc', 'BNB Smart Chain'],
    ['ton', 'TON'],
    ['xrp', 'XRP Ledger'],
    ['thorchain', 'THORChain'],
    ['near', 'NEAR'],
  ])('%s is named %s', (id, name) => {
    expect(getNetworkById(id).name).toBe(name);
  });

  it.each([
    ['ethereum', true, 1, 11155111],
    ['polygon', true, 137, 80002],
    ['bsc', true, 56, 97],
    ['arbitrum', true, 42161, 421614],
    ['optimism', true, 10, 11155420],
    ['avalanche', true, 43114, 43113],
    ['base', true, 8453, 84532],
    ['bitcoin', false, 0, 0],
    ['tron', false, 0, 0],
    ['linea', false, 0, 0],
  ])('%s: EVM %s, chain ids %i / %i', (id, evm, main, test) => {
    expect(isEvmNetwork(id)).toBe(evm);
    if (evm) {
      expect(evmChainId(id, 'mainnet')).toBe(main);
      expect(evmChainId(id, 'testnet')).toBe(test);
      expect(getNetworkById(id).nativeCurrency.decimals).toBe(18);
    }
  });

  it('gives every enabled network providers in both modes, https only, with unique ids', () => {
    const ids = new Set<string>();
    for (const n of getEnabledNetworks()) {
      expect(n.endpoints.mainnet.length, n.id).toBeGreaterThan(0);
      for (const e of [...n.endpoints.mainnet, ...n.endpoints.testnet]) {
        expect(e.url, e.id).toMatch(/^https:\/\/[^/]+/);
        expect(e.url.endsWith('/'), e.id).toBe(false);
        expect(ids.has(e.id), e.id).toBe(false);
        ids.add(e.id);
      }
    }
    // The EVM networks have several providers for failover.
    for (const n of getEnabledNetworks().filter((x) => x.type === 'evm')) expect(n.endpoints.mainnet.length).toBeGreaterThanOrEqual(3);
  });
});

describe('explorer links', () => {
  const hash = '0xabc123';
  it.each([
    ['ethereum', 'mainnet', 'https://etherscan.io/tx/0xabc123'],
    ['ethereum', 'testnet', 'https://sepolia.etherscan.io/tx/0xabc123'],
    ['polygon', 'mainnet', 'https://polygonscan.com/tx/0xabc123'],
    ['bsc', 'mainnet', 'https://bscscan.com/tx/0xabc123'],
    ['arbitrum', 'mainnet', 'https://arbiscan.io/tx/0xabc123'],
    ['optimism', 'mainnet', 'https://optimistic.etherscan.io/tx/0xabc123'],
    ['avalanche', 'mainnet', 'https://snowtrace.io/tx/0xabc123'],
    ['base', 'mainnet', 'https://basescan.org/tx/0xabc123'],
    ['base', 'testnet', 'https://sepolia.basescan.org/tx/0xabc123'],
    ['bitcoin', 'mainnet', 'https://mempool.space/tx/0xabc123'],
    ['solana', 'testnet', 'https://solscan.io/tx/0xabc123?cluster=devnet'],
    ['tron', 'mainnet', 'https://tronscan.org/#/transaction/0xabc123'],
    ['xrp', 'mainnet', 'https://livenet.xrpl.org/transactions/0xabc123'],
    ['aptos', 'mainnet', 'https://explorer.aptoslabs.com/txn/0xabc123?network=mainnet'],
  ] as const)('%s on %s', (id, mode, url) => {
    expect(getExplorerTxUrl(id, hash, mode)).toBe(url);
  });

  it('answers every enabled network on mainnet and escapes what it inserts', () => {
    for (const n of getEnabledNetworks()) expect(getExplorerTxUrl(n.id, 'h', 'mainnet')).toMatch(/^https:\/\//);
    expect(getExplorerAddressUrl('ethereum', 'a/b?c', 'mainnet')).toBe('https://etherscan.io/address/a%2Fb%3Fc');
  });

  it('fails for a network without an entry', () => {
    expect(() => getExplorerTxUrl('spark', hash, 'mainnet')).toThrow('No mainnet explorer for spark');
    expect(() => getExplorerTxUrl('dogecoin', hash, 'testnet')).toThrow('No testnet explorer for dogecoin');
  });
});

describe('endpoint overrides', () => {
  it('replaces a network list in both modes, keeps the others, and takes plain URLs', () => {
    const map = parseEndpointOverrides(
      JSON.stringify({
        ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: 'https://evm.test.invalid:8545/' }],
        bitcoin: ['https://esplora.test.invalid'],
      }),
    );
    setEndpointOverrides(map);
    expect(getEndpoints('ethereum', 'mainnet')).toEqual([{ id: 'anvil', kind: 'evm-rpc', url: 'https://evm.test.invalid:8545' }]);
    expect(getEndpoints('ethereum', 'testnet')).toEqual(getEndpoints('ethereum', 'mainnet'));
    expect(getEndpoints('bitcoin', 'mainnet')).toEqual([{ id: 'bitcoin-override-1', kind: 'esplora', url: 'https://esplora.test.invalid' }]);
    expect(getEndpoints('polygon', 'mainnet')[0]?.id).toBe('polygon-publicnode');
  });

  it.each([
    ['not json', '{'],
    ['not an object', '[]'],
    ['unknown network', '{"linea":["https://x.invalid"]}'],
    ['plain http', '{"ethereum":["http://x.invalid"]}'],
    ['unknown kind', '{"ethereum":[{"id":"a","kind":"graphql","url":"https://x.invalid"}]}'],
  ])('ignores the whole setting when it is %s', (_what, text) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(parseEndpointOverrides(text)).toEqual({});
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});
