import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { useSigningStore } from '../../core/session/signingStore';
import { useWalletStore } from '../../core/stores/walletStore';
import { withSigningPermit } from '../../signing/withSigningPermit';
import { BackupPage } from '../../onboarding-settings/pages/BackupPage';
import { TamperWarningDialog } from '../../core/session/TamperWarningDialog';
import { DEBUGGER_WARNING_TEXT, passTamperCheck, useTamperWarningStore } from '../../core/session/tamperWarning';

// The debugger probe stands before a phrase is revealed and before a permit is asked.

let host: FakeHost;
const ASK = { kind: 'send', network: 'solana', signatures: 1, summary: ['Send 1 SOL'] };
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';

beforeEach(() => {
  host = installFakeHost();
  host.handlers.set('security_debugger_present', () => true);
  host.handlers.set('signing_permit_request', () => ({ permit_id: 'ab'.repeat(16), expires_in_ms: 60_000 }));
  host.handlers.set('signing_permit_release', () => null);
  host.handlers.set('backup_reveal_mnemonic', () => PHRASE);
  host.handlers.set('screen_shield_set', () => null);
  useTamperWarningStore.setState({ pending: null });
  useSigningStore.setState({ scopes: [], nextId: 1, permitDialogs: 0 });
  useWalletStore.setState({
    wallets: { 'wallet-7': { id: 'wallet-7', name: 'Daily', createdAt: 1, isImported: false, avatarEmoji: '', avatarColor: '' } },
    activeWalletId: 'wallet-7',
  });
  for (const m of ['info', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the debugger probe before a permit', () => {
  it.each([
    ['Stop', { ok: false, error: { kind: 'declined' } }, 0],
    ['Go on anyway', { ok: true, value: 'signed' }, 1],
  ])('a debugger present shows the warning first; "%s" decides', async (button, result, asked) => {
    render(<TamperWarningDialog />);
    const step = vi.fn(async () => 'signed');
    const run = withSigningPermit(ASK, step);
    expect((await screen.findByTestId('tamper-warning')).textContent).toBe(DEBUGGER_WARNING_TEXT.permit);
    expect(host.callsOf('signing_permit_request')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(await run).toEqual(result);
    expect(host.callsOf('signing_permit_request')).toHaveLength(asked);
    expect(step).toHaveBeenCalledTimes(asked);
    expect(screen.queryByTestId('tamper-warning')).toBeNull();
  });

  it.each([
    ['answers no', () => false],
    [
      'cannot answer',
      () => {
        throw { kind: 'unavailable' };
      },
    ],
  ])('a probe that %s asks for the permit with no warning', async (_name, probe) => {
    host.handlers.set('security_debugger_present', probe);
    expect(await withSigningPermit(ASK, async () => 'signed')).toEqual({ ok: true, value: 'signed' });
    expect(host.callsOf('security_debugger_present')).toHaveLength(1);
    expect(useTamperWarningStore.getState().pending).toBeNull();
  });

  it('a wallet switched while the warning waits is not signed for', async () => {
    const run = withSigningPermit(ASK, async () => 'signed');
    await waitFor(() => expect(useTamperWarningStore.getState().pending).not.toBeNull());
    useWalletStore.setState({ activeWalletId: null });
    useTamperWarningStore.getState().pending?.answer(true);
    expect(await run).toEqual({ ok: false, error: { kind: 'wallet_changed' } });
    expect(host.callsOf('signing_permit_request')).toHaveLength(0);
  });

  it('a newer warning answers the older one "no"', async () => {
    const first = passTamperCheck('permit');
    await waitFor(() => expect(useTamperWarningStore.getState().pending).not.toBeNull());
    const second = passTamperCheck('reveal');
    await waitFor(() => expect(useTamperWarningStore.getState().pending?.step).toBe('reveal'));
    expect(await first).toBe(false);
    useTamperWarningStore.getState().pending?.answer(true);
    expect(await second).toBe(true);
  });
});

describe('the debugger probe before a phrase is revealed', () => {
  function showBackup() {
    render(
      <MemoryRouter>
        <BackupPage />
        <TamperWarningDialog />
      </MemoryRouter>,
    );
  }

  it('the PIN typed, the warning comes before the reveal; "Stop" shows nothing, "Go on anyway" reveals', async () => {
    showBackup();
    fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '135790' } });
    expect((await screen.findByTestId('tamper-warning')).textContent).toBe(DEBUGGER_WARNING_TEXT.reveal);
    expect(host.callsOf('backup_reveal_mnemonic')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await screen.findByText('The phrase was not shown.');
    expect(host.callsOf('backup_reveal_mnemonic')).toHaveLength(0);

    fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '135790' } });
    await screen.findByTestId('tamper-warning');
    fireEvent.click(screen.getByRole('button', { name: 'Go on anyway' }));
    await screen.findByText('about');
    expect(host.callsOf('backup_reveal_mnemonic')).toEqual([{ walletId: 'wallet-7', pin: '135790' }]);
  });

  it('without a debugger the reveal asks no question', async () => {
    host.handlers.set('security_debugger_present', () => false);
    showBackup();
    fireEvent.change(screen.getByTestId('pin-input'), { target: { value: '135790' } });
    await screen.findByText('about');
    expect(screen.queryByTestId('tamper-warning')).toBeNull();
    expect(host.callsOf('security_debugger_present')).toHaveLength(1);
  });
});
