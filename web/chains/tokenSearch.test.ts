import { describe, expect, it } from 'vitest';
import { searchTokens } from './tokenSearch';

const T = (symbol: string, name: string, networkId: string) => ({ symbol, name, networkId });
// In list order: Tether before the ETH coins, as the registry lists stablecoins first.
const LIST = [
  T('USDT', 'Tether', 'ethereum'),
  T('USDC', 'USD Coin', 'base'),
  T('ETH', 'Ethereum', 'ethereum'),
  T('WETH', 'Wrapped Ether', 'arbitrum'),
  T('ETH', 'Ether', 'base'),
  T('SOL', 'Solana', 'solana'),
];

describe('token search', () => {
  it.each([
    ['eth', ['ETH/ethereum', 'ETH/base', 'WETH/arbitrum', 'USDT/ethereum']],
    ['ETH ', ['ETH/ethereum', 'ETH/base', 'WETH/arbitrum', 'USDT/ethereum']],
    ['tether', ['USDT/ethereum']],
    ['usd', ['USDT/ethereum', 'USDC/base']],
    ['coin', ['USDC/base']],
    ['base', ['USDC/base', 'ETH/base']],
    ['xyz', []],
  ])('"%s" ranks exact symbol and name matches first', (q, expected) => {
    expect(searchTokens(LIST, q, (t) => t).map((t) => `${t.symbol}/${t.networkId}`)).toEqual(expected);
  });

  it('an empty search keeps the list as it is', () => {
    expect(searchTokens(LIST, '  ', (t) => t)).toEqual(LIST);
  });
});
