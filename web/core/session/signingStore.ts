import { create } from 'zustand';
import { DEFAULT_WALLET_ID } from '../platform/adapters/signer';
import { useWalletStore } from '../stores/walletStore';

/*
 * Signing scopes: while a signing permit is being asked for or used, a scope
 * keeps the session from locking and keeps the signer on the scope's wallet.
 */

export const SIGNING_IN_PROGRESS_MESSAGE = 'Wait for the signature in progress to finish.';

export interface SigningScope {
  id: number;
  walletId: string;
  deadline: number;
}

interface SigningState {
  scopes: SigningScope[];
  nextId: number;
  permitDialogs: number;
}

export const useSigningStore = create<SigningState>(() => ({ scopes: [], nextId: 1, permitDialogs: 0 }));

export function openScope(walletId: string, deadline: number): number {
  const { nextId, scopes } = useSigningStore.getState();
  useSigningStore.setState({ scopes: [...scopes, { id: nextId, walletId, deadline }], nextId: nextId + 1 });
  return nextId;
}

export function rearmScope(id: number, deadline: number): void {
  useSigningStore.setState((s) => ({ scopes: s.scopes.map((x) => (x.id === id ? { ...x, deadline } : x)) }));
}

export function closeScope(id: number): void {
  useSigningStore.setState((s) => ({ scopes: s.scopes.filter((x) => x.id !== id) }));
}

export function countPermitDialog(delta: 1 | -1): void {
  useSigningStore.setState((s) => ({ permitDialogs: Math.max(0, s.permitDialogs + delta) }));
}

/** The first scope still ahead of now; expired scopes are dropped on the way. */
export function openSigningScope(now: number = Date.now()): SigningScope | null {
  const { scopes } = useSigningStore.getState();
  const live = scopes.filter((s) => s.deadline > now);
  if (live.length !== scopes.length) useSigningStore.setState({ scopes: live });
  return live[0] ?? null;
}

/** Milliseconds until the latest scope deadline, or null when none is ahead. */
export function signingHoldMs(now: number = Date.now()): number | null {
  openSigningScope(now);
  const { scopes } = useSigningStore.getState();
  if (scopes.length === 0) return null;
  return Math.max(...scopes.map((s) => s.deadline)) - now;
}

export function signingScopeRefusal(now: number = Date.now()): string | null {
  return openSigningScope(now) ? SIGNING_IN_PROGRESS_MESSAGE : null;
}

/** The wallet to sign for: an open scope's wallet, else the active wallet, else the default. */
export function signerWalletId(defaultId: string = DEFAULT_WALLET_ID, now: number = Date.now()): string {
  const scope = openSigningScope(now);
  if (scope) return scope.walletId;
  return useWalletStore.getState().activeWalletId ?? defaultId;
}
