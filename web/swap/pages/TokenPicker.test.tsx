import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { TokenPickerModal } from './SwapInputs';

afterEach(() => cleanup());

describe('swap token picker', () => {
  it('opens with the focus in its search, and "eth" lists ETH before the tokens that merely contain it', () => {
    render(<TokenPickerModal open side="sell" sellToken={null} exclude={null} onClose={() => {}} onSelect={() => {}} />);
    const search = screen.getByTestId('swap-token-search');
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: 'eth' } });
    const symbols = screen
      .getAllByTestId(/^swap-token-/)
      .filter((b) => b !== search)
      .map((b) => b.querySelector('span span')?.textContent);
    // Every ETH first, then names that begin with it (Wrapped Ether), then the rest (Tether, tokens on Ethereum).
    expect(symbols.slice(0, symbols.lastIndexOf('ETH') + 1).every((s) => s === 'ETH')).toBe(true);
    expect(symbols.indexOf('USDT')).toBeGreaterThan(symbols.lastIndexOf('WETH'));
  });
});
