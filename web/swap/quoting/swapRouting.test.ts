import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTestnetMode } from '../../core/stores/networkMode';
import { setRelayClientDeps } from '../../relay/relayClient';
import { buyableWith, canSwap, directCandidates, swappableTokens, quoteCandidates, resolveProvider, routeFor, twoStepHubs } from './swapRouting';
import { tok, unlisted, useRelay } from '../swapTestTokens';
import type { TokenRecord } from '../../chains/tokens';

beforeEach(() => useRelay('https://relay.test.invalid'));
afterEach(() => {
  setRelayClientDeps(null);
  setTestnetMode(false);
});

const FOO_ETH = unlisted('FOO', 'ethereum');
const SUN_TRON = unlisted('SUN', 'tron', 18, { contractAddress: 'TSSMHYeV2uE9qYH95DqyoCuNCzEL1NvU3S' });

describe('routing table', () => {
  // [case, sell, buy, routeFor, canSwap, quote candidates, resolveProvider]
  const table: [string, TokenRecord, TokenRecord, string | null, boolean, string[], string][] = [
    ['ETH to USDT on Ethereum', tok('eth-ethereum'), tok('usdt-ethereum'), 'zerox', true, ['zerox', 'lifi', 'nearintents'], 'zerox'],
    ['SOL to USDC', tok('sol-solana'), tok('usdc-solana'), 'jupiter', true, ['jupiter', 'nearintents'], 'jupiter'],
    ['ETH to BTC', tok('eth-ethereum'), tok('btc-bitcoin'), 'thorchain', true, ['thorchain', 'lifi', 'nearintents'], 'thorchain'],
    ['a token THORChain does not list, to BTC, goes to LI.FI', FOO_ETH, tok('btc-bitcoin'), 'lifi', true, ['lifi'], 'lifi'],
    ['no direct provider but a hub: exactly twostep', FOO_ETH, tok('ltc-litecoin'), 'twostep', true, ['twostep'], 'twostep'],
    ['TON to a jetton', tok('ton-ton'), tok('usdt-ton'), 'stonfi', true, ['stonfi'], 'stonfi'],
    ['TRX to USDT: SunSwap cannot execute, NEAR Intents can', tok('trx-tron'), tok('usdt-tron'), 'nearintents', true, ['nearintents'], 'nearintents'],
    ['two TRON tokens NEAR Intents cannot execute stay with SunSwap', SUN_TRON, tok('usdt-tron'), 'sunswap', false, [], 'sunswap'],
    ['the same token on both sides', tok('usdt-ethereum'), tok('usdt-ethereum'), 'zerox', false, [], 'zerox'],
    ['a token that is not swappable', { ...FOO_ETH, swappable: false }, tok('usdt-ethereum'), 'zerox', false, [], 'zerox'],
  ];
  it.each(table)('%s', (_name, from, to, route, swappable, candidates, label) => {
    expect(routeFor(from, to)).toBe(route);
    expect(canSwap(from, to)).toBe(swappable);
    expect(quoteCandidates(from, to)).toEqual(candidates);
    expect(resolveProvider(from, to)).toBe(label);
  });

  it('without a usable relay 0x is not offered and LI.FI serves the EVM pair', () => {
    setRelayClientDeps({ signer: () => null });
    expect(routeFor(tok('eth-ethereum'), tok('usdt-ethereum'))).toBe('lifi');
    expect(directCandidates(tok('eth-ethereum'), tok('usdt-ethereum'))).toEqual(['lifi', 'nearintents']);
  });

  it('STON.fi serves TON on mainnet only', () => {
    setTestnetMode(true);
    expect(routeFor(tok('ton-ton'), tok('usdt-ton'))).toBeNull();
    expect(resolveProvider(tok('ton-ton'), tok('usdt-ton'))).toBe('lifi');
  });
});

describe('two-step hubs', () => {
  it('offers at most three hubs; btcb-bsc only when one of the first three is skipped', () => {
    const ids = (from: TokenRecord) => twoStepHubs(from, tok('ltc-litecoin')).map((h) => h.id);
    expect(ids(unlisted('FOO', 'bsc'))).toEqual(['usdc-bsc', 'usdt-bsc', 'eth-bsc']);
    expect(ids(tok('usdc-bsc'))).toEqual(['usdt-bsc', 'eth-bsc', 'btcb-bsc']);
  });

  it('has no hub on networks without hubs or for an unswappable pair', () => {
    expect(twoStepHubs(SUN_TRON, tok('btc-bitcoin'))).toEqual([]);
    expect(twoStepHubs(FOO_ETH, FOO_ETH)).toEqual([]);
  });
});

describe('picker lists', () => {
  it('offers buyable tokens with the label of their route', () => {
    const offered = new Map(buyableWith(tok('eth-ethereum')).map((o) => [o.token.id, o.provider]));
    expect(offered.get('usdt-ethereum')).toBe('zerox');
    expect(offered.get('btc-bitcoin')).toBe('thorchain');
    expect(offered.has('eth-ethereum')).toBe(false);
    expect(offered.has('near-near')).toBe(false);
  });

  it('lists only swappable tokens that the side can trade', () => {
    const sell = swappableTokens('sell').map((t) => t.id);
    expect(sell).toContain('near-near');
    expect(sell).not.toContain('dot-polkadot');
    const buy = swappableTokens('buy').map((t) => t.id);
    expect(buy).not.toContain('near-near');
    expect(buy).toContain('usdt-tron');
  });
});
