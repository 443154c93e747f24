import { describe, expect, it } from 'vitest';
import { evmSwapCallRefusal, formatCalldataWarning, validateSwapCalldata } from './evmCalldataGuard';

const LIFI_ROUTER = '0x1231DEB6f5749EF6cE6943a275A1D3E7486F4EaE';
const OTHER = '0x000000000000000000000000000000000000dEaD';
const word = (n: number) => n.toString(16).padStart(64, '0');

describe('validateSwapCalldata', () => {
  // [case, calldata, target (undefined: none given), accepted]
  const table: [string, string, string | undefined, boolean][] = [
    ['approve refused even to an allowed target', `0x095ea7b3${word(1)}`, LIFI_ROUTER, false],
    ['transferOwnership refused to an allowed target', `0xf2fde38b${word(1)}`, LIFI_ROUTER, false],
    ['allowed target: any other selector, embedded transfer too', `0x2213bc0b${word(0)}a9059cbb${word(5)}`, LIFI_ROUTER, true],
    ['allowed target compared without case', '0x4630a0d8', '0x0000000000001FF3684F28C67538D4D072C22734', true],
    ['target outside the allow-list with an allowed selector', '0x4630a0d8', OTHER, false],
    ['an empty target is a target, and refused', '0x4630a0d8', '', false],
    ['no target: allowed selector', `0x38ed1739${word(7)}`, undefined, true],
    ['no target: unknown selector', '0x2213bc0b', undefined, false],
    ['no target: allowed selector embedding transfer', `0xac9650d8${word(0)}a9059cbb`, undefined, false],
    ['no target: allowed selector embedding approve in upper case', `0xac9650d8${word(0)}095EA7B3`, undefined, false],
    ['empty calldata', '', LIFI_ROUTER, false],
    ['bare 0x', '0x', LIFI_ROUTER, false],
    ['shorter than a selector', '0x4630a0', LIFI_ROUTER, false],
  ];
  it.each(table)('%s', (_name, data, target, want) => {
    expect(validateSwapCalldata(data, target)).toBe(want);
  });
});

describe('formatCalldataWarning', () => {
  it.each([
    ['0x095ea7b3', 'This transaction requests token approval, NOT a swap. Signing this could allow an attacker to drain your wallet.'],
    ['0xa9059cbb', 'This transaction transfers tokens from your wallet. This is NOT a swap.'],
    ['0x23b872dd', 'This transaction transfers tokens from your wallet. This is NOT a swap.'],
    ['0x3659cfe6', 'This transaction contains a potentially dangerous operation. Do not sign unless you are certain of what it does.'],
    [`0xac9650d8${word(0)}a9059cbb23b872dd`, 'Embedded dangerous selector detected: transfer (0xa9059cbb). This may be an attempt to drain your wallet.'],
    ['0x4630a0d8', null],
    ['0x', null],
  ])('%s', (data, want) => expect(formatCalldataWarning(data)).toBe(want));
});

describe('evmSwapCallRefusal', () => {
  it('refuses a call without calldata instead of skipping the guard', () => {
    for (const data of ['', '0x']) expect(evmSwapCallRefusal(data, LIFI_ROUTER)).toMatch(/^SECURITY: /);
  });

  it('names the warning, or the unknown target', () => {
    expect(evmSwapCallRefusal(`0x095ea7b3${word(1)}`, LIFI_ROUTER)).toBe(
      'SECURITY: This transaction requests token approval, NOT a swap. Signing this could allow an attacker to drain your wallet.',
    );
    expect(evmSwapCallRefusal('0x4630a0d8', OTHER)).toBe(
      `SECURITY: Swap transaction targets ${OTHER}, which is not a recognized aggregator. Refusing to sign for your protection.`,
    );
    expect(evmSwapCallRefusal('0x4630a0d8', undefined)).toContain('targets an unknown contract');
    expect(evmSwapCallRefusal('0x4630a0d8', LIFI_ROUTER)).toBeNull();
  });
});
