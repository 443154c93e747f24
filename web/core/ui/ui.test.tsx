import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, renderHook } from '@testing-library/react';
import { Text } from './Text';
import { networkLogo, stablecoinLogo } from './logos';
import { confirmBiometric, isBiometricApproved } from './hooks';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { registerDesktopAdapters } from '../platform/container';

let host: FakeHost;
beforeEach(async () => {
  host = installFakeHost();
  await registerDesktopAdapters();
});
afterEach(() => cleanup());

describe('Text', () => {
  it.each([
    ['caption1', undefined, 'SPAN'],
    ['footnote', undefined, 'P'],
    ['caption1', 'h2', 'H2'],
  ] as const)('%s as %s renders %s', (variant, as, tag) => {
    const { container } = render(
      <Text variant={variant} {...(as ? { as } : {})} color="#123456">
        x
      </Text>,
    );
    const el = container.firstElementChild as HTMLElement;
    expect(el.tagName).toBe(tag);
    expect(el.className).toContain('text-text');
    expect(el.style.color).toBe('#123456');
  });
});

describe('logos', () => {
  it('finds stablecoins in any case and networks by id', () => {
    expect(stablecoinLogo('usdc')).toMatch(/usdc.*\.png$/);
    expect(stablecoinLogo('XYZ')).toBeUndefined();
    expect(networkLogo('polygon')).toMatch(/matic.*\.png$/);
    expect(networkLogo('linea')).toBeUndefined();
  });
});

describe('biometric confirmation', () => {
  it('passes as unavailable without biometrics; a cancelled prompt is denied', async () => {
    const none = await confirmBiometric('Unlock wallet');
    expect(none).toEqual({ status: 'unavailable' });
    expect(isBiometricApproved(none)).toBe(true);
    host.handlers.set('biometric_is_available', () => true);
    host.handlers.set('biometric_authenticate', () => {
      throw { kind: 'user_cancelled' };
    });
    const prompting: boolean[] = [];
    const cancelled = await confirmBiometric('Unlock wallet', (on) => prompting.push(on));
    expect(cancelled).toEqual({ status: 'denied', error: { kind: 'user_cancelled' } });
    expect(isBiometricApproved(cancelled)).toBe(false);
    expect(prompting).toEqual([true, false]);
    host.handlers.set('biometric_authenticate', () => {
      throw { kind: 'hardware_unavailable' };
    });
    expect(await confirmBiometric('x')).toEqual({ status: 'approved', reason: 'no_hardware' });
  });
});
