import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { approvalRefusalMessage, useTransactionApproval, type ApprovalOutcome } from './useTransactionApproval';

let host: FakeHost;
let approval: ReturnType<typeof useTransactionApproval>;

function Probe() {
  approval = useTransactionApproval();
  return <>{approval.pinDialog}</>;
}

async function setup(exists: boolean) {
  host = installFakeHost();
  host.handlers.set('vault_status', () => ({ exists, unlocked: true, locked_until_ms: 0 }));
  host.handlers.set('vault_unlock', (a) => {
    if (a.pin !== '135790') throw { kind: 'wrong_pin', attempts_left: 2 };
    return null;
  });
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  render(<Probe />);
}

beforeEach(() => {
  for (const m of ['info', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('transaction approval', () => {
  it('answers no_pin without a PIN, with its text', async () => {
    await setup(false);
    expect(await approval.approve('Send 1 ETH')).toBe('no_pin');
    expect(approvalRefusalMessage('no_pin')).toBe('Approving needs your wallet PIN or biometrics, and no PIN is set. Set one in Settings → Security.');
    expect(approvalRefusalMessage('declined')).toBeNull();
  });

  it('asks for the PIN: a wrong one shows the attempts left and keeps asking, the right one approves', async () => {
    await setup(true);
    let outcome: Promise<ApprovalOutcome> = Promise.resolve('error');
    act(() => void (outcome = approval.approve('Send 1 ETH')));
    fireEvent.change(await screen.findByTestId('pin-input'), { target: { value: '000000' } });
    await screen.findByText('Wrong PIN. 2 attempts left before a pause.');
    fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '135790' } });
    expect(await outcome).toBe('approved');
    expect(host.callsOf('vault_unlock')).toHaveLength(2);
  });

  it('is declined when the request is no longer wanted, or cancelled', async () => {
    await setup(true);
    let wanted = true;
    let outcome: Promise<ApprovalOutcome> = Promise.resolve('error');
    act(() => void (outcome = approval.approve('Swap', () => wanted)));
    await screen.findByTestId('pin-input');
    wanted = false;
    expect(await outcome).toBe('declined');
    act(() => void (outcome = approval.approve('Swap')));
    await screen.findByTestId('pin-input');
    act(() => approval.cancel());
    expect(await outcome).toBe('declined');
    expect(host.callsOf('vault_unlock')).toEqual([]);
  });
});
