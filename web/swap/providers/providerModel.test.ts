import { afterEach, describe, expect, it, vi } from 'vitest';
import { tokenRegistry } from '../../chains/tokens';
import { canBuy, canSell, isSwappable, marketPriceNow, setSwapPriceLookup, swapFormView, type SwapFormInput } from './providerModel';
import { NEAR_INTENTS_ASSETS } from './nearIntents';
import { tok, unlisted } from '../swapTestTokens';
import type { SwapQuote } from '../types';

const QUOTE = { provider: 'zerox' } as SwapQuote;

function form(over: Partial<SwapFormInput>): SwapFormInput {
  return {
    fromToken: tok('eth-ethereum'),
    toToken: tok('usdt-ethereum'),
    fromAmount: '1',
    spendable: '2',
    quote: QUOTE,
    status: 'quoted',
    executing: false,
    testnet: false,
    ...over,
  };
}

describe('swapFormView', () => {
  // [case, input, canSwap, label, needsAmount, insufficient]
  const table: [string, Partial<SwapFormInput>, boolean, string, boolean, boolean][] = [
    ['a held quote', {}, true, 'Swap', false, false],
    ['amount 0', { fromAmount: '0' }, false, 'Enter Amount', true, false],
    ['empty amount', { fromAmount: '' }, false, 'Enter Amount', true, false],
    ['above the spendable balance', { fromAmount: '2.000000000000000001' }, false, 'Insufficient Balance', false, true],
    ['equal to the spendable balance', { fromAmount: '2' }, true, 'Swap', false, false],
    ['unknown spendable is never insufficient', { fromAmount: '1000', spendable: null }, true, 'Swap', false, false],
    ['no buy token', { toToken: null }, false, 'Select Tokens', false, false],
    ['quoting', { status: 'quoting', quote: null }, false, 'Getting Quote...', false, false],
    ['executing', { executing: true }, false, 'Swap', false, false],
    ['testnet, whatever else is set', { testnet: true, fromAmount: '0', toToken: null }, false, 'Mainnet Only', false, false],
  ];
  it.each(table)('%s', (_name, over, can, label, needs, insufficient) => {
    const v = swapFormView(form(over));
    expect([v.canSwap, v.confirmLabel, v.needsAmount, v.insufficient]).toEqual([can, label, needs, insufficient]);
  });

  it('flags cross-network pairs and mainnet only', () => {
    expect(swapFormView(form({ toToken: tok('btc-bitcoin') })).crossChain).toBe(true);
    expect(swapFormView(form({})).crossChain).toBe(false);
    expect(swapFormView(form({ testnet: true })).mainnetOnly).toBe(true);
  });
});

describe('swappability and sides', () => {
  it.each([
    ['a non-native XRP token', unlisted('RLUSD', 'xrp', 6), false],
    ['a non-native Cardano token', unlisted('MIN', 'cardano', 6), false],
    ['a TON jetton', tok('usdt-ton'), true],
    ['a native coin anywhere', tok('xlm-stellar'), true],
    ['an EVM token marked not swappable', unlisted('X', 'base', 18, { swappable: false }), false],
  ])('%s', (_name, t, want) => expect(isSwappable(t)).toBe(want));

  it('sells and buys by network and provider lists', () => {
    const suiToken = unlisted('DEEP', 'sui', 6);
    expect([canSell(suiToken), canBuy(suiToken)]).toEqual([false, true]);
    expect([canSell(unlisted('X', 'aptos')), canBuy(unlisted('X', 'aptos'))]).toEqual([false, false]);
    expect([canSell(tok('near-near')), canBuy(tok('near-near'))]).toEqual([true, false]);
    expect([canSell(tok('btc-bitcoin')), canBuy(tok('sui-sui'))]).toEqual([true, true]);
  });

  it('lists only registry tokens for NEAR Intents', () => {
    const missing = Object.keys(NEAR_INTENTS_ASSETS).filter((id) => tokenRegistry.getById(id) === undefined);
    expect(missing).toEqual([]);
  });
});

describe('marketPriceNow', () => {
  afterEach(() => setSwapPriceLookup(null));

  it('answers a fresh price and warns without one', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    setSwapPriceLookup((t, maxAge) => (t.symbol === 'TON' && maxAge === 3_600_000 ? 3.2 : null));
    expect(marketPriceNow(tok('ton-ton'))).toBe(3.2);
    expect(marketPriceNow(tok('usdt-ton'))).toBeNull();
    expect(warn).toHaveBeenCalledWith('[swap] no recent USDT price: the STON.fi fair-value check is skipped');
    warn.mockRestore();
  });
});
