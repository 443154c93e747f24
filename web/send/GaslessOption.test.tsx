import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { GaslessOption } from './GaslessOption';
import { setSponsorTokens } from './tokenHasPermit';
import { buildSponsorPolicy, setSponsorPolicy } from './sponsorPolicy';

vi.mock('../relay/relayClient', async (orig) => ({ ...(await orig<object>()), isProxyAvailable: () => true }));
vi.mock('./tokenHasPermit', async (orig) => ({ ...(await orig<object>()), refreshSponsorTokens: async () => null }));

const TOKEN = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const SPENDER = '0x1111111254EEB25477B68fb85Ed929f73A960582';

afterEach(() => {
  cleanup();
  setSponsorTokens(null);
  setSponsorPolicy(null);
});

function show(quote: Parameters<typeof GaslessOption>[0]['quote'], handlers = { onQuote: vi.fn(), onSend: vi.fn() }) {
  render(<GaslessOption networkId="ethereum" contractAddress={TOKEN} symbol="USDC" amount="1" disabled={false} quote={quote} {...handlers} />);
  return handlers;
}

describe('GaslessOption', () => {
  it('says gas-less sends are not made where no sponsor contract is pinned', () => {
    setSponsorPolicy(buildSponsorPolicy(() => ''));
    setSponsorTokens([{ network: 'ethereum', address: TOKEN, spender: SPENDER }]);
    show(null);
    expect(screen.getByTestId('gasless-refused').textContent).toBe(
      'This wallet does not make gas-less sends on Ethereum, so this send pays its own network fee.',
    );
  });

  it('offers SOL and tokens on Solana, and TRON tokens, where a sponsor is pinned, without a permit list', () => {
    setSponsorPolicy(buildSponsorPolicy((n) => (n === 'VITE_SPONSOR_CONTRACTS' ? 'solana:HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk' : '')));
    render(
      <GaslessOption networkId="solana" contractAddress={null} symbol="SOL" amount="1" disabled={false} quote={null} onQuote={vi.fn()} onSend={vi.fn()} />,
    );
    expect(screen.getByTestId('gasless-available').textContent).toMatch(/it pays as the transaction's fee payer/);
    cleanup();
    setSponsorPolicy(buildSponsorPolicy(() => ''));
    render(
      <GaslessOption networkId="solana" contractAddress={null} symbol="SOL" amount="1" disabled={false} quote={null} onQuote={vi.fn()} onSend={vi.fn()} />,
    );
    expect(screen.getByTestId('gasless-refused').textContent).toMatch(/does not make gas-less sends on Solana/);
    cleanup();
    setSponsorPolicy(buildSponsorPolicy((n) => (n === 'VITE_SPONSOR_CONTRACTS' ? 'tron:TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7' : '')));
    render(
      <GaslessOption
        networkId="tron"
        contractAddress="TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"
        symbol="USDT"
        amount="1"
        disabled={false}
        quote={null}
        onQuote={vi.fn()}
        onSend={vi.fn()}
      />,
    );
    expect(screen.getByTestId('gasless-available').textContent).toMatch(/it lends the energy and bandwidth/);
  });

  it('a TRON quote shows, before the PIN, what TRON may burn where the sponsor lends too little energy', () => {
    setSponsorPolicy(buildSponsorPolicy((n) => (n === 'VITE_SPONSOR_CONTRACTS' ? 'tron:TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7' : '')));
    const burnText = "If the sponsor lends too little energy, TRON burns up to 70.19922 TRX of this wallet's TRX (the fee limits)";
    const quote = {
      chain: 'tron' as const,
      quoteId: 'q',
      sponsor: 'TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7',
      fee: 500_000n,
      feeText: '0.5 USDT',
      totalText: '1.5 USDT',
      burnLimitSun: 70_199_220n,
      burnText,
    };
    render(
      <GaslessOption
        networkId="tron"
        contractAddress="TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"
        symbol="USDT"
        amount="1"
        disabled={false}
        quote={quote}
        onQuote={vi.fn()}
        onSend={vi.fn()}
      />,
    );
    expect(screen.getByTestId('gasless-burn').textContent).toBe(`${burnText}.`);
  });

  it('asks the fee first, then shows it as its own line before "Confirm gas-less send"', () => {
    setSponsorPolicy(buildSponsorPolicy((n) => (n === 'VITE_SPONSOR_CONTRACTS' ? `ethereum:${SPENDER}` : '')));
    setSponsorTokens([{ network: 'ethereum', address: TOKEN, spender: SPENDER }]);
    const asked = show(null);
    fireEvent.click(screen.getByText('Send gas-less instead'));
    expect(asked.onQuote).toHaveBeenCalledOnce();
    expect(asked.onSend).not.toHaveBeenCalled();
    cleanup();
    const quoted = show({
      chain: 'evm',
      road: 'permit',
      quoteId: 'q',
      spender: SPENDER,
      fee: 25_000n,
      value: 1_025_000n,
      feeText: '0.025 USDC',
      totalText: '1.025 USDC',
    });
    expect(screen.getByTestId('gasless-fee').textContent).toBe('0.025 USDC');
    expect(screen.getByTestId('gasless-total').textContent).toBe('1.025 USDC');
    fireEvent.click(screen.getByText('Confirm gas-less send'));
    expect(quoted.onSend).toHaveBeenCalledOnce();
  });
});
