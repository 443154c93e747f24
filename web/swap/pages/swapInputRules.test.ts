import { describe, expect, it } from 'vitest';
import { networkName } from '../../chains/registry';
import { tokenRegistry } from '../../chains/tokens';
import type { ChainBalances } from '../../chains/balanceStore';
import { canSwap } from '../quoting/swapRouting';
import { buildQuickSwapPairs, knownSpendableForSwap, pickToken, spendableForSwap, swapAmountEdit } from './swapInputRules';
import { tok } from '../swapTestTokens';

describe('amount edits', () => {
  it.each([
    ['1a', '', 6, null],
    ['1,500', '1', 6, { show: '1,500', store: '', problem: expect.stringContaining('no thousands separators') }],
    ['1,5', '', 6, { show: '1,5', store: '1.5', problem: null }],
    ['0.1234567', '0.123456', 6, { show: '0.123456', store: null, problem: null }],
    ['0.1234567', '', 6, { show: '0.123456', store: '0.123456', problem: null }],
    ['', '', 6, { show: '', store: null, problem: null }],
    ['12.9', '', 0, { show: '12', store: '12', problem: null }],
  ])('%s over %s at %i decimals', (typed, current, decimals, want) => {
    expect(swapAmountEdit(typed, { current, decimals })).toEqual(want);
  });
});

const usdt = tok('usdt-ethereum');
const entry = (balance: string, contractAddress?: string) => ({
  tokenId: 'x',
  symbol: 'x',
  balance,
  balanceRaw: '0',
  ...(contractAddress ? { contractAddress } : {}),
});
const chain = (native: string | null, tokens: ReturnType<typeof entry>[] = []): ChainBalances => ({
  native: native === null ? null : entry(native),
  tokens,
  address: '0x',
  updatedAt: 0,
});

describe('spendable amounts', () => {
  it('shows the first entry of a contract but tests insufficiency against their sum', () => {
    const c = chain('1', [entry('1.5', usdt.contractAddress!.toUpperCase().replace('0X', '0x')), entry('2.25', usdt.contractAddress)]);
    expect(spendableForSwap(c, usdt)).toBe('1.5');
    expect(knownSpendableForSwap(c, usdt)).toBe('3.75');
  });

  it.each([
    ['no entry for the network', undefined],
    ['an unreadable native text', chain('≈1.5')],
    ['no native entry', chain(null, [entry('1', usdt.contractAddress)])],
  ])('knows no spendable amount with %s', (_, c) => {
    expect(knownSpendableForSwap(c, tok('eth-ethereum'))).toBeNull();
  });

  it('cuts the native amount to the decimals and gives "0" without an entry', () => {
    const eth = tok('eth-ethereum');
    expect(spendableForSwap(chain('1.1234567890123456789'), eth)).toBe('1.123456789012345678');
    expect(spendableForSwap(undefined, eth)).toBe('0');
  });
});

describe('quick swap pairs', () => {
  const deps = { tokens: tokenRegistry, canSwap, networkName };

  it('bitcoin and ethereum give BTC with ETH and each primary stablecoin that can be swapped', () => {
    const labels = buildQuickSwapPairs(['bitcoin', 'ethereum'], deps).map((p) => p.label);
    expect(labels).toContain('BTC ↔ ETH (Bitcoin → Ethereum)');
    const stables = tokenRegistry.getDefaultStablecoins('ethereum').filter((s) => canSwap(tok('btc-bitcoin'), s));
    expect(stables.length).toBeGreaterThan(0);
    for (const s of stables) expect(labels).toContain(`BTC ↔ ${s.symbol} (Bitcoin → Ethereum)`);
  });

  it('lists a pair found twice once, under its first label', () => {
    const a = tok('usdt-ethereum');
    const b = tok('usdt-bsc');
    const fake = {
      getStablecoinsByNetwork: (n: string) => (n === 'ethereum' ? [a] : n === 'bsc' ? [b] : []),
      getDefaultStablecoins: (n: string) => (n === 'bsc' ? [b] : []),
      getNativeToken: (n: string) => (n === 'ethereum' ? a : undefined),
    };
    const pairs = buildQuickSwapPairs(['ethereum', 'bsc'], { tokens: fake, canSwap: () => true, networkName });
    const keys = pairs.map((p) => `${p.fromId}->${p.toId}`);
    expect(new Set(keys).size).toBe(keys.length);
    expect(pairs.find((p) => p.fromId === a.id && p.toId === b.id)?.label).toMatch(/^USDT \(/);
  });
});

describe('picking a token', () => {
  const eth = tok('eth-ethereum');
  it('picking the buy token as the sell token flips the pair', () => {
    expect(pickToken('sell', usdt, { fromToken: eth, toToken: usdt }, () => true)).toEqual({ action: 'flip' });
    expect(pickToken('buy', eth, { fromToken: eth, toToken: usdt }, () => true)).toEqual({ action: 'flip' });
  });
  it('a new sell token that cannot reach the buy token clears it', () => {
    const btc = tok('btc-bitcoin');
    expect(pickToken('sell', btc, { fromToken: eth, toToken: usdt }, () => false)).toEqual({ action: 'set', fromToken: btc, toToken: null });
  });
});
