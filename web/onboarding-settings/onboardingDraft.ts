import { bytesToHex } from '@noble/hashes/utils.js';
import { create } from 'zustand';
import { callCommand } from '../core/platform/commands';
import { errorTextForm } from '../core/platform/hostBridge';
import { useSettingsStore } from '../core/stores/settingsStore';
import { useWalletStore, type WalletRecord } from '../core/stores/walletStore';
import { pinRefusalText } from '../core/errors/refusals';
import { completePinSetup } from './authGuard';
import { syncWalletIndex } from './walletIndex';
import { switchActiveWalletAtomic } from './walletSwitch';

/*
 * A wallet being created or imported. Until it is handed to the native core
 * its phrase lives only in a temporary credential account ("onboarding-temp-"
 * accounts stay in the native process's memory and never reach the disk);
 * the page keeps just the account's name and how the phrase came about.
 */

export const TEMP_ACCOUNT_PREFIX = 'onboarding-temp-';

export interface Draft {
  account: string;
  isImported: boolean;
  wordCount: number;
}

interface DraftState {
  draft: Draft | null;
}

export const useDraftStore = create<DraftState>(() => ({ draft: null }));

function tempAccountName(): string {
  return TEMP_ACCOUNT_PREFIX + bytesToHex(crypto.getRandomValues(new Uint8Array(16)));
}

function kindOf(e: unknown): string {
  return typeof e === 'object' && e !== null && typeof (e as { kind?: unknown }).kind === 'string' ? (e as { kind: string }).kind : '';
}

/** Forgets the current draft and its temporary account. */
export async function discardDraft(): Promise<void> {
  const d = useDraftStore.getState().draft;
  useDraftStore.setState({ draft: null });
  if (!d) return;
  try {
    await callCommand('secure_key_remove', { account: d.account });
  } catch (e) {
    console.warn('[onboarding] could not remove the temporary phrase:', errorTextForm(e));
  }
}

/** Puts a phrase into a fresh temporary account and makes it the draft. */
export async function startDraft(phrase: string, isImported: boolean): Promise<Draft> {
  await discardDraft();
  const account = tempAccountName();
  await callCommand('secure_key_set', { account, secret: phrase, requireBiometric: false });
  const draft = { account, isImported, wordCount: phrase.split(' ').length };
  useDraftStore.setState({ draft });
  return draft;
}

/** The draft's phrase, read back from its temporary account. */
export async function readDraftPhrase(): Promise<string> {
  const d = useDraftStore.getState().draft;
  if (!d) throw new Error('No wallet is being set up. Start again.');
  try {
    return await callCommand('secure_key_get', { account: d.account, requireBiometric: false });
  } catch (e) {
    if (kindOf(e) === 'not_found') {
      useDraftStore.setState({ draft: null });
      throw new Error('The recovery phrase of this set-up is gone (the app was restarted). Start again.');
    }
    throw e;
  }
}

/** A wallet id the native core accepts ("wallet-" and digits) that no stored wallet uses. */
export function newWalletId(taken: ReadonlySet<string>, now: number = Date.now()): string {
  let n = now;
  while (taken.has(`wallet-${n}`)) n += 1;
  return `wallet-${n}`;
}

export function defaultWalletName(existing: number): string {
  return existing === 0 ? 'My Wallet' : `Wallet ${existing + 1}`;
}

const AVATAR_COLORS = ['#6C5CE7', '#00B894', '#0984E3', '#E17055', '#FDCB6E', '#E84393'];

/** Whether finishing the draft needs a new PIN first (no vault exists yet). */
export async function needsNewPin(): Promise<boolean> {
  const status = await callCommand('vault_status', {});
  return !status.exists;
}

/** The start of the refusal when a retried PIN set-up is given another PIN than the vault was made with. */
export const PIN_ALREADY_SET = 'Your PIN was set a moment ago, before storing the wallet failed. Enter that same PIN to finish.';

/**
 * A set-up retried after the vault was made (a later step failed): the PIN
 * typed now must be the vault's, or the person would leave believing in a PIN
 * that opens nothing. `vault_unlock` checks it (and counts a wrong one like
 * any unlock).
 */
async function checkPinOfNewVault(pin: string): Promise<void> {
  try {
    await callCommand('vault_unlock', { pin });
  } catch (e) {
    const refusal = pinRefusalText(e);
    if (refusal) throw new Error(`${PIN_ALREADY_SET} ${refusal}`);
    throw e;
  }
}

const IMPORT_REFUSALS: Record<string, string> = {
  invalid_mnemonic: 'These words do not form a valid recovery phrase.',
  already_exists: 'A different recovery phrase is already stored for this wallet.',
};

/**
 * Hands the draft's phrase to the native core as a new wallet: creates the
 * vault with `pin` when none exists yet, stores the phrase under the new
 * wallet's id, adds it to the wallet list as the active wallet and ends
 * onboarding. Answers the new wallet's id.
 */
/** The steps of storing a new wallet, as its progress line says them. */
export const FINISH_STEPS = {
  vault: 'Creating the encrypted vault with your PIN…',
  keys: 'Storing your recovery phrase and deriving the keys…',
  wallet: 'Saving the wallet…',
} as const;

export async function finishDraft(pin?: string, onStep: (text: string) => void = () => {}): Promise<string> {
  const draft = useDraftStore.getState().draft;
  if (!draft) throw new Error('No wallet is being set up. Start again.');
  const phrase = await readDraftPhrase();
  const status = await callCommand('vault_status', {});
  if (!status.exists) {
    if (pin === undefined) throw new Error('Choose a PIN first.');
    onStep(FINISH_STEPS.vault);
    await completePinSetup(pin);
  } else if (pin !== undefined) {
    await checkPinOfNewVault(pin);
  } else if (!status.unlocked) {
    throw new Error('The wallet is locked. Unlock it, then try again.');
  }
  onStep(FINISH_STEPS.keys);
  const store = useWalletStore.getState();
  const id = newWalletId(new Set(Object.keys(store.wallets)));
  try {
    await callCommand('onboarding_import_mnemonic', { words: phrase.split(' '), walletId: id });
  } catch (e) {
    const text = IMPORT_REFUSALS[kindOf(e)];
    if (text) throw new Error(text);
    throw e;
  }
  onStep(FINISH_STEPS.wallet);
  const count = Object.keys(store.wallets).length;
  const record: WalletRecord = {
    id,
    name: defaultWalletName(count),
    createdAt: Date.now(),
    isImported: draft.isImported,
    avatarEmoji: '',
    avatarColor: AVATAR_COLORS[count % AVATAR_COLORS.length] as string,
  };
  store.addWallet(record);
  const switched = await switchActiveWalletAtomic(id);
  if (!switched.ok) console.warn('[onboarding] the new wallet was kept but not made active:', switched.reason);
  await discardDraft();
  useSettingsStore.getState().setOnboardingComplete(true);
  await syncWalletIndex();
  return id;
}

let shieldQueue: Promise<void> = Promise.resolve();

/**
 * Asks the native core to keep the screen out of captures while a phrase is
 * shown; a failure is only logged. Calls go out one after the other: moving
 * from one shielded page to the next turns the shield off and on again in
 * that order, and two commands in flight at once could land the other way.
 */
export function setScreenShield(enabled: boolean): Promise<void> {
  const sent = shieldQueue.then(async () => {
    try {
      await callCommand('screen_shield_set', { enabled });
    } catch (e) {
      console.warn('[onboarding] screen shield could not be set:', errorTextForm(e));
    }
  });
  shieldQueue = sent;
  return sent;
}
