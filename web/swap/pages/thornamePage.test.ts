import { describe, expect, it } from 'vitest';
import { thorNameRegistrationCost } from '../providers/thorname';
import { canRegisterThorName, describeBlocks, shownThorNames, thorNameFieldState, thorNameInputState, trimRune } from './thornamePage';

describe('THORName page texts', () => {
  it.each([
    ['11.07120000', '11.0712'],
    ['10.00000000', '10'],
    ['0.00000000', '0'],
    ['42', '42'],
  ])('trimRune(%s)', (t, out) => expect(trimRune(t)).toBe(out));

  it('describes a validity in days or years', () => {
    expect(describeBlocks(87_600)).toBe('6 days');
    expect(describeBlocks(5_256_000)).toBe('1.0 years');
  });

  it('refuses to register with 11.07 RUNE for a total of 11.0712', () => {
    const base = {
      availability: { kind: 'available', name: 'x' } as const,
      aliasValid: true,
      owner: 'thor1o',
      cost: thorNameRegistrationCost(1),
      registration: { status: 'idle' } as const,
    };
    expect(canRegisterThorName({ ...base, balanceBase: 1_107_000_000n })).toBe(false);
    expect(canRegisterThorName({ ...base, balanceBase: 1_107_120_000n })).toBe(true);
    expect(canRegisterThorName({ ...base, balanceBase: 2_000_000_000n, registration: { status: 'signing' } })).toBe(false);
  });

  it('shows names sent in this visit as pending until THORChain confirms them', () => {
    expect(thorNameInputState('  ')).toEqual({ kind: 'idle' });
    expect(thorNameInputState('Abc')).toEqual({ kind: 'checking', name: 'abc' });
    expect(thorNameFieldState({ kind: 'available', name: 'abc' }, ['abc'])).toEqual({ kind: 'pending', name: 'abc' });
    const shown = shownThorNames(
      [
        { status: 'lost', name: 'abc', cause: 'free', reason: 'r' },
        { status: 'unknown', name: 'zzz', message: 'm' },
      ],
      ['new1', 'abc', 'new2'],
    );
    expect(shown.map((e) => `${e.name}:${e.status}`)).toEqual(['new2:pending', 'new1:pending', 'abc:pending', 'zzz:unknown']);
  });
});
