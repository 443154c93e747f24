import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { setRelayClientDeps } from '../relay/relayClient';
import type { PublicConfig } from '../relay/publicConfig';
import { BUY_NEVER_TEXT, BUY_NO_RELAY_TEXT, NFT_NEVER_TEXT, NFT_NO_RELAY_TEXT, SELL_NEVER_TEXT, SELL_NO_RELAY_TEXT } from '../relay/connectivityNotices';
import { NftsPage } from './NftsPage';
import { BuyPage, SellPage } from './RampPage';

afterEach(() => {
  cleanup();
  setRelayClientDeps(null);
});

const RELAY = { proxyUrl: 'https://relay.test', proxyFallbackUrls: [] } as unknown as PublicConfig;

describe('pages that need the relay', () => {
  it.each([
    ['NFTs, no relay at all', <NftsPage key="n" />, null, 'nfts-no-relay', NFT_NEVER_TEXT],
    ['Buy, no relay at all', <BuyPage key="b" />, null, 'ramp-no-relay', BUY_NEVER_TEXT],
    ['Sell, no relay at all', <SellPage key="s" />, null, 'ramp-no-relay', SELL_NEVER_TEXT],
    ['NFTs, a relay without a credential yet', <NftsPage key="n" />, RELAY, 'nfts-no-relay', NFT_NO_RELAY_TEXT],
    ['Buy, a relay without a credential yet', <BuyPage key="b" />, RELAY, 'ramp-no-relay', BUY_NO_RELAY_TEXT],
    ['Sell, a relay without a credential yet', <SellPage key="s" />, RELAY, 'ramp-no-relay', SELL_NO_RELAY_TEXT],
  ])('%s: the one plain notice and no error', (_name, page, config, testId, text) => {
    setRelayClientDeps({ config: () => config, signer: () => null });
    render(<MemoryRouter>{page}</MemoryRouter>);
    expect(screen.getByTestId(testId).textContent).toBe(text);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(document.body.textContent).not.toMatch(/this build|Transak|could not/i);
    // Only a passing state promises anything later.
    if (config === null) expect(document.body.textContent).not.toMatch(/relay|right now/i);
  });
});
