import { afterEach, describe, expect, it } from 'vitest';
import { Address } from '@ton/core';
import { setRelayClientDeps, type RelayClientDeps } from '../../relay/relayClient';
import type { PublicConfig } from '../../relay/publicConfig';
import { setStonFiReferral } from '../providers/stonfi';
import {
  swapReach,
  swapReachText,
  SWAPS_PAIR_UNAVAILABLE_TEXT,
  SWAPS_RELAY_WAITING_TEXT,
  SWAPS_RELAY_WAITING_TON_TEXT,
  SWAPS_TON_ONLY_TEXT,
  SWAPS_UNAVAILABLE_TEXT,
} from './swapAvailability';
import { tok } from '../swapTestTokens';

const RELAY = { proxyUrl: 'https://relay.test', proxyFallbackUrls: [] } as unknown as PublicConfig;
const SIGNER = {} as unknown as ReturnType<RelayClientDeps['signer']>;
const REFERRAL = { address: Address.parse('EQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAM9c'), bps: 10 };

afterEach(() => {
  setRelayClientDeps(null);
  setStonFiReferral(undefined);
});

describe('which pairs can be quoted as the wallet is set up', () => {
  it.each([
    // relay: none, set up without a credential, usable; STON.fi referral set or not; the pair
    ['none', false, 'eth-ethereum', 'usdt-ethereum', SWAPS_UNAVAILABLE_TEXT],
    ['none', false, 'ton-ton', 'usdt-ton', SWAPS_UNAVAILABLE_TEXT],
    ['none', false, null, null, SWAPS_UNAVAILABLE_TEXT],
    ['none', true, 'ton-ton', 'usdt-ton', null],
    ['none', true, 'eth-ethereum', 'usdt-ethereum', SWAPS_TON_ONLY_TEXT],
    ['waiting', false, 'ton-ton', 'usdt-ton', SWAPS_RELAY_WAITING_TEXT],
    ['waiting', true, 'eth-ethereum', 'usdt-ethereum', SWAPS_RELAY_WAITING_TON_TEXT],
    ['waiting', true, 'ton-ton', 'usdt-ton', null],
    ['usable', false, 'eth-ethereum', 'usdt-ethereum', null],
    ['usable', true, 'ton-ton', 'usdt-ton', null],
    ['usable', false, 'ton-ton', 'usdt-ton', SWAPS_PAIR_UNAVAILABLE_TEXT],
    ['usable', false, null, null, null],
  ] as const)('relay %s, referral %s: %s → %s', (relay, referral, from, to, text) => {
    setRelayClientDeps({ config: () => (relay === 'none' ? null : RELAY), signer: () => (relay === 'usable' ? SIGNER : null) });
    setStonFiReferral(referral ? REFERRAL : null);
    expect(swapReachText(swapReach(from ? tok(from) : null, to ? tok(to) : null))).toBe(text);
  });

  it('no sentence names the build, a setting or a provider the wallet cannot reach', () => {
    for (const t of [SWAPS_UNAVAILABLE_TEXT, SWAPS_TON_ONLY_TEXT, SWAPS_PAIR_UNAVAILABLE_TEXT])
      expect(t).not.toMatch(/build|config|set up|referral|relay|right now|STON\.fi/i);
  });
});
