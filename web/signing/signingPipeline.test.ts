import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ed25519 } from '@noble/curves/ed25519.js';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { useSigningStore } from '../core/session/signingStore';
import { useWalletStore } from '../core/stores/walletStore';
import { PENDING_SCOPE_MS, withSigningPermit } from './withSigningPermit';
import { permitRefusalMessage, toPermitRefusal } from './permitRefusalMessage';
import { activeWalletLabel } from './activeWalletLabel';

let host: FakeHost;
const ASK = { kind: 'send', network: 'solana', signatures: 1, summary: ['Send 1 SOL'] };

beforeEach(() => {
  host = installFakeHost();
  host.handlers.set('signing_permit_release', () => null);
  host.handlers.set('vault_status', () => ({ exists: true, unlocked: false, locked_until_ms: 0 }));
  useSigningStore.setState({ scopes: [], nextId: 1, permitDialogs: 0 });
  useWalletStore.setState({
    wallets: { 'wallet-7': { id: 'wallet-7', name: 'Daily', createdAt: 1, isImported: false, avatarEmoji: '', avatarColor: '' } },
    activeWalletId: 'wallet-7',
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('withSigningPermit', () => {
  it('asks for the active wallet, re-arms the scope to the permit plus grace, runs the step, then releases and closes', async () => {
    let t = 1_000_000;
    const seen: Array<{ deadline: number; dialogs: number }> = [];
    host.handlers.set('signing_permit_request', () => {
      seen.push({ deadline: useSigningStore.getState().scopes[0]?.deadline ?? -1, dialogs: useSigningStore.getState().permitDialogs });
      t += 5_000;
      return { permit_id: 'ab'.repeat(16), expires_in_ms: 120_000 };
    });
    const r = await withSigningPermit(
      ASK,
      async ({ walletId }) => {
        seen.push({ deadline: useSigningStore.getState().scopes[0]?.deadline ?? -1, dialogs: useSigningStore.getState().permitDialogs });
        return walletId;
      },
      { now: () => t },
    );
    expect(r).toEqual({ ok: true, value: 'wallet-7' });
    expect(seen).toEqual([
      { deadline: 1_000_000 + PENDING_SCOPE_MS, dialogs: 1 },
      { deadline: 1_005_000 + 150_000, dialogs: 0 },
    ]);
    expect(host.callsOf('signing_permit_request')[0]).toEqual({ request: { ...ASK, wallet_id: 'wallet-7' } });
    expect(host.callsOf('signing_permit_release')).toEqual([{ permitId: 'ab'.repeat(16) }]);
    expect(useSigningStore.getState().scopes).toEqual([]);
  });

  it('a step that throws still releases the permit and closes the scope; the failure passes through', async () => {
    host.handlers.set('signing_permit_request', () => ({ permit_id: 'cd'.repeat(16), expires_in_ms: 1000 }));
    await expect(withSigningPermit(ASK, async () => Promise.reject(new Error('broadcast failed')))).rejects.toThrow('broadcast failed');
    expect(host.callsOf('signing_permit_release')).toHaveLength(1);
    expect(useSigningStore.getState().scopes).toEqual([]);
  });

  it('answers refusals without running the step; vault_locked also asks for the lock screen', async () => {
    const locks = vi.fn();
    window.addEventListener('qarn:request-lock', locks);
    host.handlers.set('signing_permit_request', () => {
      throw { kind: 'vault_locked' };
    });
    const step = vi.fn();
    expect(await withSigningPermit(ASK, step)).toEqual({ ok: false, error: { kind: 'vault_locked' } });
    await vi.waitFor(() => expect(locks).toHaveBeenCalledTimes(1));
    window.removeEventListener('qarn:request-lock', locks);
    useWalletStore.setState({ activeWalletId: null });
    expect(await withSigningPermit(ASK, step)).toEqual({ ok: false, error: { kind: 'no_active_wallet' } });
    expect(step).not.toHaveBeenCalled();
    expect(host.callsOf('signing_permit_release')).toEqual([]);
    expect(useSigningStore.getState()).toMatchObject({ scopes: [], permitDialogs: 0 });
  });
});

describe('permit refusal texts', () => {
  it.each([
    [{ kind: 'declined' }, 'Cancelled. Nothing was signed.'],
    [{ kind: 'rate_limited', retry_in_ms: 4_001 }, 'Too many signatures in a row. Try again in 5 s.'],
    [{ kind: 'cooling_down', retry_in_ms: 10_000 }, 'Signing is paused for 10 s after a cancelled or too-fast confirmation.'],
    [{ kind: 'too_many_signatures', cap: 50 }, 'This transaction uses too many coins to sign at once. Send a smaller amount.'],
    [{ kind: 'invalid_request', reason: 'x' }, 'Could not confirm the signature.'],
    ['bridge gone', 'Could not confirm the signature.'],
  ])('%j', (thrown, text) => {
    expect(permitRefusalMessage(toPermitRefusal(thrown))).toBe(text);
  });

  it('the wallet label cuts at 40 code points', () => {
    useWalletStore.setState({ wallets: { 'wallet-7': { ...useWalletStore.getState().wallets['wallet-7']!, name: '😀'.repeat(41) } } });
    expect(activeWalletLabel()).toBe(`${'😀'.repeat(39)}…`);
    useWalletStore.setState({ activeWalletId: null });
    expect(activeWalletLabel()).toBe('no active wallet');
  });
});
