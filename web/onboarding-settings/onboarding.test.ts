import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderHook, cleanup } from '@testing-library/react';
import { promisesDrained } from '../test/drain';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { resetSessionRecordForTests } from '../core/session/sessionRecord';
import { openScope, useSigningStore } from '../core/session/signingStore';
import { DEFAULT_SETTINGS, useSettingsStore } from '../core/stores/settingsStore';
import { useWalletStore } from '../core/stores/walletStore';
import { checkPhrase } from './phrase';
import { finishDraft, startDraft, useDraftStore, FINISH_STEPS, PIN_ALREADY_SET } from './onboardingDraft';
import { resetAuthGuardForTests, useAuthGuard, wipeAllLocalSecrets, WipeNotConfirmedError } from './authGuard';

const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
/** The phrase as a full-width keyboard types it: BIP-39 reads it (NFKD) as the same phrase. */
const FULL_WIDTH = Array.from(PHRASE, (c) => (c === ' ' ? '\u3000' : String.fromCharCode(c.charCodeAt(0) + 0xfee0))).join('');
let host: FakeHost;
let vault: { exists: boolean; unlocked: boolean };

beforeEach(async () => {
  host = installFakeHost();
  vault = { exists: false, unlocked: false };
  host.handlers.set('vault_status', () => ({ ...vault, locked_until_ms: 0 }));
  // The native command answers the count of legacy phrases it sealed.
  host.handlers.set('vault_create', () => ((vault = { exists: true, unlocked: true }), 0));
  host.handlers.set('vault_lock', () => ((vault = { ...vault, unlocked: false }), null));
  host.handlers.set('onboarding_import_mnemonic', (a) => ({ wallet_id: a.walletId, word_count: (a.words as string[]).length }));
  host.handlers.set('wallet_index_sync', (a) => a.walletIds);
  host.handlers.set('storage_clear', () => (host.db.clear(), null));
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  resetSessionRecordForTests();
  resetAuthGuardForTests();
  useDraftStore.setState({ draft: null });
  useSigningStore.setState({ scopes: [], nextId: 1, permitDialogs: 0 });
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useWalletStore.setState({ wallets: {}, activeWalletId: null });
  for (const m of ['info', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('typed recovery phrases', () => {
  it.each([
    ['  ABANDON abandon abandon abandon abandon abandon\nabandon abandon abandon abandon abandon about ', true, ''],
    [
      'abandon abandn abandon abandon abandon abandon abandon abandon abandon abandon abandon about',
      false,
      'Word 2 “abandn” is not in the recovery-phrase word list. Check its spelling.',
    ],
    ['abandon abandon abandon', false, 'A recovery phrase has 12, 15, 18, 21 or 24 words; this one has 3.'],
    [
      'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon',
      false,
      'Every word is valid, but they do not form a recovery phrase. Check their order and that no word is swapped.',
    ],
    ['', false, 'Enter your recovery phrase.'],
    [FULL_WIDTH, true, ''],
    [
      PHRASE.replace('abandon', 'aban\u200bdon'),
      false,
      'Word 1 “aban\\u200Bdon” is not in the recovery-phrase word list. Check its spelling. Characters shown as \\u escapes are hidden ones, often brought in by pasting: type the word instead.',
    ],
  ])('%j', (text, ok, message) => {
    const r = checkPhrase(text);
    expect(r.ok).toBe(ok);
    if (r.ok) expect(r.words.join(' ')).toBe(PHRASE);
    else expect(r.message).toBe(message);
  });
});

describe('finishing a new wallet', () => {
  it('creates the vault with the PIN, stores the phrase under a new wallet id, forgets the temporary account', async () => {
    const draft = await startDraft(PHRASE, true);
    expect(draft.account).toMatch(/^onboarding-temp-[0-9a-f]{32}$/);
    expect(host.keyring.get(draft.account)).toBe(PHRASE);
    const steps: string[] = [];
    const id = await finishDraft('135790', (s) => steps.push(s));
    // The progress line follows each step from the last PIN digit on.
    expect(steps).toEqual([FINISH_STEPS.vault, FINISH_STEPS.keys, FINISH_STEPS.wallet]);
    expect(id).toMatch(/^wallet-\d{1,33}$/);
    const order = host.calls.map((c) => c.name).filter((n) => ['vault_create', 'onboarding_import_mnemonic'].includes(n));
    expect(order).toEqual(['vault_create', 'onboarding_import_mnemonic']);
    expect(host.callsOf('onboarding_import_mnemonic')).toEqual([{ words: PHRASE.split(' '), walletId: id }]);
    expect(host.keyring.has(draft.account)).toBe(false);
    expect(useWalletStore.getState()).toMatchObject({ activeWalletId: id, wallets: { [id]: { isImported: true, name: 'My Wallet' } } });
    expect(useSettingsStore.getState().onboardingComplete).toBe(true);
    expect(host.callsOf('wallet_index_sync')).toEqual([{ walletIds: [id] }]);
    // No phrase ever went into the database.
    expect([...host.db.values()].some((v) => v.includes('abandon'))).toBe(false);
  });

  it('a retried set-up after the vault was made takes only the PIN the vault was made with', async () => {
    let vaultPin = '';
    host.handlers.set('vault_create', (a) => ((vaultPin = String(a.pin)), (vault = { exists: true, unlocked: true }), 0));
    host.handlers.set('vault_unlock', (a) => {
      if (a.pin !== vaultPin) throw { kind: 'wrong_pin', attempts_left: 4 };
      return null;
    });
    let keyringDown = true;
    host.handlers.set('onboarding_import_mnemonic', (a) => {
      if (keyringDown) throw { kind: 'storage', message: 'keyring unavailable' };
      return { wallet_id: a.walletId, word_count: 12 };
    });
    await startDraft(PHRASE, true);
    await expect(finishDraft('135790')).rejects.toMatchObject({ kind: 'storage' });
    keyringDown = false;
    // Another PIN on the retry would leave the vault under the first one, unknown to the person.
    await expect(finishDraft('246802')).rejects.toThrow(`${PIN_ALREADY_SET} Wrong PIN. 4 attempts left before a pause.`);
    expect(useWalletStore.getState().wallets).toEqual({});
    const id = await finishDraft('135790');
    expect(host.callsOf('vault_create')).toHaveLength(1);
    expect(useWalletStore.getState().activeWalletId).toBe(id);
  });

  it('a refused import keeps the draft and adds no wallet', async () => {
    vault = { exists: true, unlocked: true };
    host.handlers.set('onboarding_import_mnemonic', () => {
      throw { kind: 'invalid_mnemonic' };
    });
    const draft = await startDraft(PHRASE, false);
    await expect(finishDraft()).rejects.toThrow('These words do not form a valid recovery phrase.');
    expect(useDraftStore.getState().draft).toEqual(draft);
    expect(useWalletStore.getState().wallets).toEqual({});
    expect(host.callsOf('vault_create')).toEqual([]);
  });
});

describe('the lock gate', () => {
  async function hide() {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    // The lock runs on promises only: drained, a lock that should not happen would have.
    await promisesDrained();
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  }

  it.each([
    [true, 1, true],
    [false, 0, false],
  ])('a hidden document with a PIN %s locks the vault %i time(s)', async (pin, locks, locked) => {
    vault = { exists: pin, unlocked: true };
    useSettingsStore.setState({ onboardingComplete: true });
    const { result } = renderHook(() => useAuthGuard());
    await vi.waitFor(() => expect(result.current.checking).toBe(false));
    expect(result.current.isLocked).toBe(false);
    await hide();
    await vi.waitFor(() => expect(host.callsOf('vault_lock')).toHaveLength(locks));
    await vi.waitFor(() => expect(result.current.isLocked).toBe(locked));
  });
});

describe('erasing every wallet', () => {
  beforeEach(() => {
    useWalletStore.setState({
      wallets: { 'wallet-1': { id: 'wallet-1', name: 'A', createdAt: 1, isImported: false, avatarEmoji: '', avatarColor: '' } },
      activeWalletId: 'wallet-1',
    });
    host.db.set('something', 'kept');
  });

  it('is refused during a signature, with nothing erased', async () => {
    openScope('wallet-1', Date.now() + 60_000);
    await expect(wipeAllLocalSecrets()).rejects.toThrow('Wait for the signature in progress to finish.');
    expect(host.callsOf('vault_destroy')).toEqual([]);
    expect(host.db.get('something')).toBe('kept');
  });

  it.each([
    ['declined', 'Nothing was deleted: you cancelled the confirmation.'],
    ['answered_too_fast', 'Nothing was deleted: the confirmation was answered too fast. Read it, then confirm again.'],
  ])('a %s confirmation throws WipeNotConfirmedError and leaves the database', async (kind, text) => {
    host.handlers.set('vault_destroy', () => {
      throw { kind };
    });
    const e = await wipeAllLocalSecrets().catch((x: unknown) => x);
    expect(e).toBeInstanceOf(WipeNotConfirmedError);
    expect((e as Error).message).toBe(text);
    expect(host.db.get('something')).toBe('kept');
    expect(Object.keys(useWalletStore.getState().wallets)).toEqual(['wallet-1']);
  });

  it('a confirmed erase clears the database and the wallet list', async () => {
    host.handlers.set('vault_destroy', () => 1);
    await wipeAllLocalSecrets();
    expect(host.callsOf('vault_destroy')).toEqual([{ walletIds: ['wallet-1'] }]);
    expect(host.db.has('something')).toBe(false);
    expect(useWalletStore.getState().wallets).toEqual({});
  });
});
