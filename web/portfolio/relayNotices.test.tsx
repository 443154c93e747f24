import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { setRelayClientDeps } from '../relay/relayClient';
import { BUY_NO_RELAY_TEXT, NFT_NO_RELAY_TEXT, SELL_NO_RELAY_TEXT } from '../relay/connectivityNotices';
import { NftsPage } from './NftsPage';
import { BuyPage, SellPage } from './RampPage';

afterEach(() => {
  cleanup();
  setRelayClientDeps(null);
});

describe('pages that need the relay, without one', () => {
  it.each([
    ['NFTs', <NftsPage key="n" />, 'nfts-no-relay', NFT_NO_RELAY_TEXT],
    ['Buy', <BuyPage key="b" />, 'ramp-no-relay', BUY_NO_RELAY_TEXT],
    ['Sell', <SellPage key="s" />, 'ramp-no-relay', SELL_NO_RELAY_TEXT],
  ])('%s shows the one plain notice and no error', (_name, page, testId, text) => {
    setRelayClientDeps({ config: () => null });
    render(<MemoryRouter>{page}</MemoryRouter>);
    expect(screen.getByTestId(testId).textContent).toBe(text);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(document.body.textContent).not.toMatch(/this build|Transak|could not/i);
  });
});
