import { describe, expect, it } from 'vitest';
import type { BalanceEntry } from '../../chains/chainAdapter';
import type { ChainBalances } from '../../chains/balanceStore';
import { balanceChangedChains } from './balanceChanges';

const e = (balance: string, balanceRaw = '', contractAddress?: string): BalanceEntry => ({
  tokenId: contractAddress ?? 'native',
  symbol: 'X',
  balance,
  balanceRaw,
  contractAddress,
});
const chain = (native: BalanceEntry | null, tokens: BalanceEntry[] = [], address = 'A'): ChainBalances => ({
  native,
  tokens,
  address,
  updatedAt: 1,
});

describe('balanceChangedChains', () => {
  it('reports a network only when the same address shows different balances', () => {
    const cases: [string, ChainBalances, ChainBalances, boolean][] = [
      ['raw amounts differ', chain(e('1', '100')), chain(e('1', '101')), true],
      ['raw amounts equal up to leading zeros', chain(e('1', '0100')), chain(e('1', '100')), false],
      ['decimals in another spelling', chain(e('1.50')), chain(e('+1.5e0')), false],
      ['decimals differ', chain(e('1.5')), chain(e('1.25')), true],
      ['a native entry on one side only', chain(null), chain(e('3', '3')), false],
      ['a token appears', chain(null), chain(null, [e('2', '2', '0xT')]), true],
      ['a zero token appears', chain(null), chain(null, [e('0', '0', '0xT')]), false],
      ['tokens matched by lower-cased contract', chain(null, [e('2', '2', '0xAB')]), chain(null, [e('2', '2', '0xab')]), false],
      ['unreadable amounts by trimmed text', chain(e('n/a ')), chain(e('n/a')), false],
      ['another address', chain(e('1', '1')), chain(e('2', '2'), [], 'B'), false],
      ['no address', chain(e('1', '1')), chain(e('2', '2'), [], ''), false],
    ];
    for (const [name, before, after, changed] of cases) {
      const found = balanceChangedChains({ ethereum: before }, { ethereum: after });
      expect(found.length > 0, name).toBe(changed);
    }
    const same = chain(e('1', '1'));
    expect(balanceChangedChains({ ethereum: same }, { ethereum: same, ton: chain(e('5', '5')) })).toEqual([]);
    expect(balanceChangedChains({ tron: chain(e('1', '1'), [], 'T1') }, { tron: chain(e('2', '2'), [], 'T1') })).toEqual([
      { networkId: 'tron', address: 'T1' },
    ]);
  });
});
