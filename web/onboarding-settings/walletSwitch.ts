import { getContainer } from '../core/platform/container';
import { signingScopeRefusal } from '../core/session/signingStore';
import { useWalletStore } from '../core/stores/walletStore';
import {
  WALLET_CHANGE_IN_PROGRESS_MESSAGE,
  WALLET_ERASE_DURING_SWAP_MESSAGE,
  WALLET_SWITCH_DURING_SWAP_MESSAGE,
  createWalletChangeGate,
  dappApprovalActive,
  walletRemovalRefusalFor,
} from '../core/stores/walletChangeGate';
import { useSwapStore } from '../swap/swapStore';
import { ACTIVE_ID_KEY, ACTIVE_NAME_KEY } from '../core/stores/activeWallet';
import { fanOutWalletSwitch } from '../core/stores/walletScope';

/*
 * The one road by which the active wallet changes. Every caller (the wallets
 * page, onboarding, later flows) goes through `switchActiveWalletAtomic`, so
 * that a swap, a signature or a dApp approval in progress is never moved to
 * another wallet under its feet.
 */

export const DAPP_APPROVAL_IN_PROGRESS_MESSAGE = 'A dApp request is waiting for your approval. Finish it first.';

const gate = createWalletChangeGate();

function swapExecuting(): boolean {
  return useSwapStore.getState().executing;
}

function dappApprovalRefusal(): string | null {
  return dappApprovalActive() ? DAPP_APPROVAL_IN_PROGRESS_MESSAGE : null;
}

export function walletSwitchRefusal(): string | null {
  if (swapExecuting()) return WALLET_SWITCH_DURING_SWAP_MESSAGE;
  return dappApprovalRefusal() ?? signingScopeRefusal();
}

export function walletEraseRefusal(): string | null {
  if (swapExecuting()) return WALLET_ERASE_DURING_SWAP_MESSAGE;
  return signingScopeRefusal();
}

export function walletRemovalRefusal(walletId: string): string | null {
  const activeWalletId = useWalletStore.getState().activeWalletId;
  const duringSwap = walletRemovalRefusalFor({ activeWalletId, walletId, executing: swapExecuting() });
  if (duringSwap) return duringSwap;
  if (walletId === activeWalletId) {
    const dapp = dappApprovalRefusal();
    if (dapp) return dapp;
  }
  return signingScopeRefusal();
}

export function walletChangeInProgress(): boolean {
  return gate.inProgress;
}

export function walletChangeInProgressRefusal(): string | null {
  return gate.inProgress ? WALLET_CHANGE_IN_PROGRESS_MESSAGE : null;
}

export type WalletSwitchResult = { ok: true } | { ok: false; reason: string };

async function writePointer(id: string | null): Promise<void> {
  const storage = getContainer().storage;
  const written = id === null ? await storage.remove(ACTIVE_ID_KEY) : await storage.set(ACTIVE_ID_KEY, id);
  if (!written.ok) console.warn('[wallet-switch] the active-wallet pointer was not written:', written.error.kind);
  const name = id === null ? null : (useWalletStore.getState().wallets[id]?.name ?? null);
  if (name !== null) await storage.set(ACTIVE_NAME_KEY, name);
}

async function readPointer(): Promise<string | null> {
  const r = await getContainer().storage.get(ACTIVE_ID_KEY);
  return r.ok ? r.value : null;
}

/**
 * Makes `walletId` the active wallet: refused while another change runs or
 * while a swap, a dApp approval or a signature holds the wallet; otherwise the
 * wallet store, the stored pointer and every wallet-scoped store follow
 * together (the epoch rises once). A refusal that arrives while the switch
 * ran puts the previous wallet back.
 */
export async function switchActiveWalletAtomic(walletId: string): Promise<WalletSwitchResult> {
  const before = walletChangeInProgressRefusal() ?? walletSwitchRefusal();
  if (before) return { ok: false, reason: before };
  const wallets = useWalletStore.getState().wallets;
  if (!Object.hasOwn(wallets, walletId)) return { ok: false, reason: `No wallet ${walletId} on this device.` };
  return gate.run(async () => {
    const previous = useWalletStore.getState().activeWalletId;
    const previousPointer = await readPointer();
    if (previous === walletId && previousPointer === walletId) return { ok: true } as const;
    useWalletStore.getState().setActiveWallet(walletId);
    await writePointer(walletId);
    fanOutWalletSwitch(walletId);
    const after = walletSwitchRefusal();
    if (!after) return { ok: true } as const;
    if (previous !== null && Object.hasOwn(useWalletStore.getState().wallets, previous)) useWalletStore.getState().setActiveWallet(previous);
    else useWalletStore.getState().clearActiveWallet();
    await writePointer(previousPointer);
    fanOutWalletSwitch(previous);
    return { ok: false, reason: after } as const;
  });
}

/**
 * After the wallet store itself moved the active wallet (the active one was
 * removed), the pointer and the wallet-scoped stores follow it.
 */
export async function followActiveWallet(): Promise<void> {
  const id = useWalletStore.getState().activeWalletId;
  await gate.run(async () => {
    await writePointer(id);
    fanOutWalletSwitch(id);
  });
}
