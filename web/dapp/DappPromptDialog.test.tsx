import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Interface, MaxUint256 } from 'ethers';
import { afterEach, describe, expect, it } from 'vitest';
import { readEvmTransaction, registryContext } from '../safety/readers';
import { DappPromptDialog } from './DappPromptDialog';
import { useDappPromptStore } from './dappRuntime';

afterEach(() => {
  cleanup();
  useDappPromptStore.setState({ queue: [] });
});

const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const erc20 = new Interface(['function approve(address,uint256)']);

describe('the approval prompt', () => {
  it('shows a risky request with its reason and keeps Send off until the box naming the risk is ticked', async () => {
    const reading = readEvmTransaction(
      {
        network: 'ethereum',
        networkName: 'Ethereum',
        coin: { symbol: 'ETH', decimals: 18 },
        from: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94',
        to: USDC,
        value: 0n,
        data: erc20.encodeFunctionData('approve', ['0x' + '33'.repeat(20), MaxUint256]),
        feeWei: 10n ** 15n,
        gasLimit: 60_000n,
      },
      registryContext('ethereum'),
    );
    let answered: boolean | null = null;
    useDappPromptStore.getState().push({
      id: 1,
      kind: 'approve',
      ask: { kind: 'transaction', origin: 'https://app.example', address: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94', network: 'ethereum', reading },
      answer: (yes) => void (answered = yes),
    });
    render(<DappPromptDialog />);
    expect(screen.getByTestId('signing-reading').dataset.rank).toBe('risky');
    expect(screen.getByTestId('signing-title').textContent).toBe('Approve unlimited USDC');
    expect(screen.getByText('Network fee')).toBeTruthy();
    const send = screen.getByText('Send').closest('button')!;
    expect(send.disabled).toBe(true);
    const consent = screen.getByTestId('signing-risk-consent') as HTMLInputElement;
    expect(consent.closest('label')?.textContent).toContain('Unlimited approval of USDC');
    await act(async () => void fireEvent.click(consent));
    expect(send.disabled).toBe(false);
    await act(async () => void fireEvent.click(screen.getByText('Reject')));
    expect(answered).toBe(false);
  });

  it('shows a message with hidden characters escaped, in a box that scrolls, with the warning', async () => {
    const { readMessage } = await import('../safety/readers');
    const reading = readMessage(new TextEncoder().encode('Sign in \u202Egnp.exe\u200B\n'.repeat(40)), { networkName: 'Ethereum' });
    useDappPromptStore.getState().push({
      id: 2,
      kind: 'approve',
      ask: { kind: 'personal_sign', origin: 'https://app.example', address: '0x1', network: 'ethereum', reading },
      answer: () => {},
    });
    render(<DappPromptDialog />);
    const box = screen.getByTestId('signing-message');
    expect(box.textContent?.startsWith('Sign in \\u202Egnp.exe\\u200B\n')).toBe(true);
    expect(box.className).toContain('overflow-auto');
    expect(screen.getAllByRole('alert')[0]?.textContent).toMatch(/hidden or direction-changing characters/);
    expect((screen.getByText('Sign').closest('button') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('the add-token prompt', () => {
  it('shows the warnings of a look-alike token and answers the person', async () => {
    let answered: boolean | null = null;
    const token = {
      tokenId: 'user-ethereum-0x1',
      networkId: 'ethereum',
      contractAddress: '0x' + '55'.repeat(20),
      symbol: 'USD\u0422',
      name: 'Tether',
      decimals: 6,
    };
    const warning = 'Possible imitation: this is not the USDT that Qarn lists on Ethereum (0xdAC17F958D2ee523a2206206994597C13D831ec7).';
    useDappPromptStore
      .getState()
      .push({ id: 3, kind: 'watch_asset', origin: 'https://app.example', token, warnings: [warning], answer: (yes) => void (answered = yes) });
    render(<DappPromptDialog />);
    expect(screen.getByTestId('dapp-watch-asset-warning').textContent).toBe(warning);
    await act(async () => void fireEvent.click(screen.getByText('Add token')));
    expect(answered).toBe(true);
  });
});
