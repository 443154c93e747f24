import { beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenRegistry } from '../chains/tokens';
import { priceService, priceStoreAccessor, type PriceFetchDeps } from './priceService';
import { usePriceStore } from './priceStore';
import { getPriceState, setPriceStateAccessor } from '../core/stores/transactionDb';

const NOW = Date.UTC(2026, 11, 16, 8, 0, 0);
const MAX = 10 * 60_000;
const eth = tokenRegistry.getById('eth-ethereum')!;
const usdt = tokenRegistry.getById('usdt-ethereum')!;

beforeEach(() => {
  setPriceStateAccessor(priceStoreAccessor());
  usePriceStore.setState({ prices: {}, loading: false });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('fresh prices', () => {
  it.each([
    ['a fresh price', { usd: 3000, updatedAt: NOW - 60_000 }, 3000],
    ['exactly the maximum age', { usd: 3000, updatedAt: NOW - MAX }, 3000],
    ['older than the maximum', { usd: 3000, updatedAt: NOW - MAX - 1 }, null],
    ['dated in the future', { usd: 3000, updatedAt: NOW + 1 }, null],
    ['zero', { usd: 0, updatedAt: NOW }, null],
    ['negative', { usd: -1, updatedAt: NOW }, null],
    ['not finite', { usd: Infinity, updatedAt: NOW }, null],
    ['missing', undefined, null],
  ])('%s', (_what, stored, want) => {
    if (stored) usePriceStore.setState({ prices: { ethereum: stored } });
    expect(priceService.getFreshTokenPrice(eth, MAX, NOW)).toBe(want);
  });

  it('a stablecoin is worth 1 without a price; a token without a price id has none', () => {
    expect(priceService.getFreshTokenPrice(usdt, MAX, NOW)).toBe(1);
    usePriceStore.setState({ prices: { ethereum: { usd: 3000, updatedAt: NOW } } });
    expect(priceService.getFreshTokenPrice({ coingeckoId: undefined }, MAX, NOW)).toBeNull();
  });

  it('the price store answers by token id as well as by price id', () => {
    usePriceStore.setState({ prices: { ethereum: { usd: 3000, updatedAt: NOW } } });
    expect(usePriceStore.getState().getPrice('eth-arbitrum')).toEqual({ usd: 3000, updatedAt: NOW });
    expect(usePriceStore.getState().getPrice('ethereum')).toEqual({ usd: 3000, updatedAt: NOW });
  });
});

describe('price refresh', () => {
  const deps = (answer: () => Response): PriceFetchDeps & { paths: string[] } => {
    const paths: string[] = [];
    return { paths, relayAvailable: () => true, fetch: async (p) => (paths.push(p), answer()) };
  };

  it('asks the relay once for the distinct ids and keeps only usable prices, never an older one over a newer', async () => {
    usePriceStore.setState({ prices: { solana: { usd: 150, updatedAt: NOW } } });
    const d = deps(() =>
      Response.json({
        ethereum: { usd: 3100.5, last_updated_at: NOW / 1000 },
        solana: { usd: 140, last_updated_at: NOW / 1000 - 60 },
        bitcoin: { usd: 0, last_updated_at: NOW / 1000 },
        tron: { usd: 0.3 },
      }),
    );
    const tokens = ['eth-ethereum', 'eth-base', 'sol-solana', 'btc-bitcoin', 'trx-tron', 'usdt-ethereum'].map((id) => tokenRegistry.getById(id)!);
    expect(await priceService.refresh(tokens, d)).toBe(true);
    expect(d.paths).toEqual(['/simple/price?ids=bitcoin%2Cethereum%2Csolana%2Ctron&vs_currencies=usd&include_last_updated_at=true']);
    expect(usePriceStore.getState().prices).toEqual({ ethereum: { usd: 3100.5, updatedAt: NOW }, solana: { usd: 150, updatedAt: NOW } });
    expect(usePriceStore.getState().loading).toBe(false);
  });

  it('a failed answer keeps the held prices; without a relay nothing is asked', async () => {
    usePriceStore.setState({ prices: { ethereum: { usd: 3000, updatedAt: NOW } } });
    expect(
      await priceService.refresh(
        [eth],
        deps(() => new Response('bad gateway', { status: 502 })),
      ),
    ).toBe(false);
    expect(
      await priceService.refresh(
        [eth],
        deps(() => Response.json({ ethereum: 'x' })),
      ),
    ).toBe(false);
    const off = { ...deps(() => Response.json({})), relayAvailable: () => false };
    expect(await priceService.refresh([eth], off)).toBe(false);
    expect(off.paths).toEqual([]);
    expect(usePriceStore.getState().prices.ethereum?.usd).toBe(3000);
  });
});

it('an accessor read before start-up wired it names the setter', async () => {
  vi.resetModules();
  const fresh = await import('../core/stores/transactionDb');
  expect(() => fresh.getPriceState()).toThrow('PriceStateAccessor not set — wire setPriceStateAccessor() at bootstrap');
  expect(getPriceState()).toBeDefined();
});
