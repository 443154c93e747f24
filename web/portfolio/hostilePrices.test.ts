import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenRegistry } from '../chains/tokens';
import type { ChainBalances } from '../chains/balanceStore';
import { setPriceStateAccessor } from '../core/stores/transactionDb';
import { buildPortfolio, type PortfolioInput } from './portfolioModel';
import { DISPLAY_PRICE_MAX_AGE_MS, priceService, priceStoreAccessor, type PriceFetchDeps } from './priceService';
import { usePriceStore } from './priceStore';

const NOW = Date.UTC(2026, 11, 16, 8, 0, 0);
const eth = tokenRegistry.getById('eth-ethereum')!;
const YEAR_3000 = Date.UTC(3000, 0, 1);

beforeEach(() => {
  setPriceStateAccessor(priceStoreAccessor());
  usePriceStore.setState({ prices: {}, loading: false });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe('a price dated in the future', () => {
  it('does not turn away the honest prices after it, in the store or through a refresh', async () => {
    usePriceStore.getState().updatePrices({ ethereum: { usd: 9e9, updatedAt: YEAR_3000 } }, NOW);
    usePriceStore.getState().updatePrices({ ethereum: { usd: 3000, updatedAt: NOW - 1000 } }, NOW);
    expect(usePriceStore.getState().prices.ethereum).toEqual({ usd: 3000, updatedAt: NOW - 1000 });
    // An older price still never replaces a newer one held.
    usePriceStore.getState().updatePrices({ ethereum: { usd: 2000, updatedAt: NOW - 5000 } }, NOW);
    expect(usePriceStore.getState().prices.ethereum?.usd).toBe(3000);

    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    const answers = [{ ethereum: { usd: 9e9, last_updated_at: YEAR_3000 / 1000 } }, { ethereum: { usd: 3100, last_updated_at: NOW / 1000 - 30 } }];
    const deps: PriceFetchDeps = { relayAvailable: () => true, fetch: async () => Response.json(answers.shift()) };
    expect(await priceService.refresh([eth], deps)).toBe(true);
    expect(priceService.getFreshTokenPrice(eth, DISPLAY_PRICE_MAX_AGE_MS, NOW)).toBeNull();
    expect(await priceService.refresh([eth], deps)).toBe(true);
    expect(priceService.getFreshTokenPrice(eth, DISPLAY_PRICE_MAX_AGE_MS, NOW)).toBe(3100);
  });
});

describe('portfolio values from hostile answers', () => {
  const input = (balance: string, usd: number): PortfolioInput => ({
    networkIds: ['ethereum'],
    byChain: {
      ethereum: {
        address: '0x1111111111111111111111111111111111111111',
        native: { tokenId: 'eth-ethereum', symbol: 'ETH', balance, balanceRaw: '0' },
        tokens: [],
        updatedAt: NOW,
      } as ChainBalances,
    },
    pendingChains: [],
    chainErrors: {},
    hasAdapter: () => true,
    price: () => usd,
  });

  it.each([
    ['a price past what a number holds once multiplied', '1000', 1e306],
    ['a balance past what a number holds', `1${'0'.repeat(400)}`, 3000],
    ['a negative balance', '-5', 3000],
  ])('%s goes uncounted, never as an endless or negative total', (_what, balance, usd) => {
    const p = buildPortfolio(input(balance, usd));
    expect(p.networks[0]!.tokens[0]!.usdValue).toBeNull();
    expect(p.totalUsd).toBe(0);
    expect(p.totalKnown).toBe(false);
    expect(p.unpricedTokens).toEqual(['ETH on Ethereum']);
  });

  it('an honest balance and price are counted', () => {
    const p = buildPortfolio(input('1.5', 3000));
    expect(p.totalUsd).toBe(4500);
    expect(p.totalKnown).toBe(true);
  });
});
