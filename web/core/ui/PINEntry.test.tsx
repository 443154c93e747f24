import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { isWeakPin, PINEntry, WEAK_PIN_TEXT } from './PINEntry';

afterEach(() => cleanup());

describe('PINEntry', () => {
  it('clears the mismatch message as soon as a new PIN is typed', async () => {
    const onSuccess = vi.fn();
    render(<PINEntry mode="set-confirmed" onSuccess={onSuccess} />);
    const field = () => screen.getByTestId('pin-input');
    fireEvent.change(field(), { target: { value: '111111' } });
    await screen.findByText('Enter the same PIN again');
    fireEvent.change(field(), { target: { value: '222222' } });
    await screen.findByText('The PINs did not match. Choose your PIN again.');
    fireEvent.change(field(), { target: { value: '3' } });
    expect(screen.queryByText('The PINs did not match. Choose your PIN again.')).toBeNull();
    expect(onSuccess).not.toHaveBeenCalled();
  });

  it('takes no digits while disabled and shows the focus around its dots', () => {
    const onSuccess = vi.fn();
    const { rerender } = render(<PINEntry mode="verify" onSuccess={onSuccess} disabled />);
    const field = screen.getByTestId('pin-input') as HTMLInputElement;
    expect(field.disabled).toBe(true);
    fireEvent.change(field, { target: { value: '123456' } });
    expect(onSuccess).not.toHaveBeenCalled();
    rerender(<PINEntry mode="verify" onSuccess={onSuccess} />);
    expect(document.activeElement).toBe(field);
    // The invisible field sits inside the dots' box, whose focus-within ring shows it.
    const dots = screen.getByTestId('pin-dots');
    expect(dots.contains(field)).toBe(true);
    expect(dots.className).toContain('focus-within:outline-primary');
    // Empty dots use a readable border, not the surface-coloured one.
    expect(dots.querySelector('span')?.className).toContain('border-text-tertiary');
  });

  it.each([
    ['111111', true],
    ['123456', true],
    ['654321', true],
    ['890123', true],
    ['246810', false],
    ['135790', false],
    ['112233', false],
  ])('%s is weak: %s', (pin, weak) => {
    expect(isWeakPin(pin)).toBe(weak);
  });

  it('warns about a weak PIN on the repeat step; entering it again keeps it, or another can be chosen', async () => {
    const onSuccess = vi.fn();
    render(<PINEntry mode="set-confirmed" onSuccess={onSuccess} />);
    const field = () => screen.getByTestId('pin-input');
    fireEvent.change(field(), { target: { value: '123456' } });
    expect(await screen.findByText(WEAK_PIN_TEXT)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Choose another PIN' }));
    expect(screen.getByText('Choose a 6-digit PIN')).toBeTruthy();
    expect(screen.queryByText(WEAK_PIN_TEXT)).toBeNull();
    fireEvent.change(field(), { target: { value: '123456' } });
    await screen.findByText('Enter the same PIN again');
    fireEvent.change(field(), { target: { value: '123456' } });
    await vi.waitFor(() => expect(onSuccess).toHaveBeenCalledWith('123456'));
  });
});
