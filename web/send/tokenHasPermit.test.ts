import { afterEach, describe, expect, it } from 'vitest';
import { refreshSponsorTokens, setSponsorTokens, tokenHasPermit } from './tokenHasPermit';
import { NO_RELAY_CONFIGURED, setRelayClientDeps } from '../relay/relayClient';

afterEach(() => {
  setSponsorTokens(null);
  setRelayClientDeps(null);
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
