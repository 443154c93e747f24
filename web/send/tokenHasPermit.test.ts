import { afterEach, describe, expect, it } from 'vitest';
import { offersGasless, refreshSponsorTokens, setSponsorTokens, tokenHasPermit } from './tokenHasPermit';
import { NO_RELAY_CONFIGURED, setRelayClientDeps } from '../relay/relayClient';
import { buildSponsorPolicy, setSponsorPolicy } from './sponsorPolicy';
import { useRelay } from '../swap/swapTestTokens';

afterEach(() => {
  setSponsorTokens(null);
  setRelayClientDeps(null);
  setSponsorPolicy(null);
});

describe('tokenHasPermit', () => {
  it('compares EVM addresses in any case, others exactly, and only on their own network', () => {
    setSponsorTokens([
      { network: 'ethereum', address: '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48' },
      { network: 'solana', address: 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v' },
    ]);
    expect(tokenHasPermit('ethereum', '0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48')).toBe(true);
    expect(tokenHasPermit('ethereum', ' 0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48 ')).toBe(true);
    expect(tokenHasPermit('polygon', '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48')).toBe(false);
    expect(tokenHasPermit('solana', 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v')).toBe(true);
    expect(tokenHasPermit('solana', 'epjfwdd5aufqssqem2qn1xzybapc8g4weggkzwytdt1v')).toBe(false);
    expect(tokenHasPermit('ethereum', '')).toBe(false);
    expect(tokenHasPermit('ethereum', null)).toBe(false);
  });

  it('without a relay no token is sponsored and the reason is given', async () => {
    setRelayClientDeps({ config: () => null });
    expect(await refreshSponsorTokens()).toBe(NO_RELAY_CONFIGURED);
    expect(tokenHasPermit('ethereum', '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48')).toBe(false);
  });
});

describe('offersGasless', () => {
  const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
  const PINNED =
    'ethereum:0x1111111254EEB25477B68fb85Ed929f73A960582,solana:HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk,tron:TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7';
  it.each([
    ['a listed EVM token', 'ethereum', USDC, PINNED, true, true],
    ['an EVM token off the list', 'ethereum', '0xdAC17F958D2ee523a2206206994597C13D831ec7', PINNED, true, false],
    ['a listed EVM token where no sponsor is pinned', 'ethereum', USDC, 'solana:HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk', true, false],
    ['a listed EVM token without a relay', 'ethereum', USDC, PINNED, false, false],
    ['a Solana token', 'solana', 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v', PINNED, true, true],
    ['a TRON token', 'tron', 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t', PINNED, true, true],
    ['a coin (no token address)', 'solana', '', PINNED, true, false],
    ['a token of a network without gas-less sends', 'ton', 'EQCxE6mUtQJKFnGfaROTKOt1lZbDiiX1kCixRv7Nw2Id_sDs', PINNED, true, false],
  ])('%s: %s', async (_name, network, token, pinned, relay, offered) => {
    setSponsorPolicy(buildSponsorPolicy((n) => (n === 'VITE_SPONSOR_CONTRACTS' ? pinned : '')));
    if (relay) useRelay('https://relay.test.invalid', async () => new Response('{}', { status: 500 }));
    else setRelayClientDeps({ config: () => null });
    setSponsorTokens([{ network: 'ethereum', address: USDC, spender: '0x1111111254EEB25477B68fb85Ed929f73A960582' }]);
    expect(await offersGasless(network, token)).toBe(offered);
  });
});
