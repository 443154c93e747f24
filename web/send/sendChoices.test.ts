import { describe, expect, it } from 'vitest';
import { getNetworkById } from '../chains/registry';
import { tokenRegistry } from '../chains/tokens';
import { sendChoices } from './SendSelectTokenPage';

describe('the send list', () => {
  it('offers a Sui token once the balance holds it, stablecoins first as in Receive', () => {
    const USDC = '0xdba34672e30cb065b1f93e3ab55318768fd6fef66c15942c9f7cb846e2f900e7::usdc::USDC';
    const sui = getNetworkById('sui');
    const choices = sendChoices(
      [sui],
      { sui: { native: { balance: '1' }, tokens: [{ tokenId: 'usdc-sui', balance: '7.5', contractAddress: USDC }] } },
      tokenRegistry.getAll(),
      true,
    );
    expect(choices.map((x) => x.token.id)).toEqual(['usdc-sui', 'sui-sui']);
  });
});
