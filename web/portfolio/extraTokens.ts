import { create } from 'zustand';
import { visibleLine } from '../safety/visibleText';
import { setExtraTokens, tokenRegistry, type TokenRecord } from '../chains/tokens';
import { currentNetworkMode } from '../core/stores/networkMode';
import { useWalletStore } from '../core/stores/walletStore';
import { useTokenBlocklistStore } from '../safety/tokenBlocklist';
import { blocklistReason, imitationOf } from '../safety/tokenSafety';
import { useUserTokensStore } from '../core/stores/userTokens';
import { useNotificationStore } from '../core/stores/notificationStore';
import { rejectedTokenKey, useRejectedTokensStore } from './rejectedTokensStore';

/*
 * The active wallet's tokens outside the registry: those the person added and
 * those the relay discovered arriving (in the current network mode). Each is
 * checked for imitating a listed token; a token on the blocklist (unless the
 * person chose to see it) or rejected by the person is held back and listed
 * as hidden, so that it can be seen and restored. The rest are laid over the
 * token registry, where balances, the token page, the send list and the swap
 * picker find them.
 */

export interface HiddenToken {
  token: TokenRecord;
  why: 'blocklisted' | 'rejected';
  /** The blocklist's reason, when it gives one. */
  reason?: string;
}

export interface ExtraTokens {
  shown: TokenRecord[];
  hidden: HiddenToken[];
}

/** The id of a token outside the registry: its network and contract (hex in lower case). */
export function extraTokenId(networkId: string, contractAddress: string): string {
  return `user-${rejectedTokenKey(networkId, contractAddress).replace(':', '-')}`;
}

interface Candidate {
  networkId: string;
  contractAddress: string;
  symbol: string;
  name: string;
  decimals: number;
  origin: 'added' | 'discovered';
  suspiciousReason?: string;
}

function record(c: Candidate): TokenRecord {
  const imitated = imitationOf(c);
  return {
    id: extraTokenId(c.networkId, c.contractAddress),
    // Symbols and names come from the token's contract or the relay: hidden characters are shown as escapes.
    symbol: visibleLine(c.symbol),
    name: visibleLine(c.name),
    networkId: c.networkId,
    decimals: c.decimals,
    isNative: false,
    contractAddress: c.contractAddress,
    category: 'token',
    swappable: true,
    origin: c.origin,
    ...(imitated ? { imitates: imitated.symbol } : {}),
    ...(c.suspiciousReason !== undefined ? { suspiciousReason: c.suspiciousReason } : {}),
  };
}

/** What the stores hold for the active wallet, sorted into shown and hidden. */
export function computeExtraTokens(walletId: string | null, mode = currentNetworkMode()): ExtraTokens {
  if (!walletId) return { shown: [], hidden: [] };
  const candidates = new Map<string, Candidate>();
  for (const t of useUserTokensStore.getState().added[walletId] ?? []) {
    candidates.set(rejectedTokenKey(t.networkId, t.contractAddress), { ...t, origin: 'added' });
  }
  for (const d of useNotificationStore.getState().discoveredTokens) {
    if (d.networkMode !== mode) continue;
    const key = rejectedTokenKey(d.networkId, d.contractAddress);
    if (candidates.has(key)) continue;
    candidates.set(key, {
      networkId: d.networkId,
      contractAddress: d.contractAddress,
      symbol: d.symbol,
      name: d.name,
      decimals: d.decimals,
      origin: 'discovered',
      ...(d.suspicious ? { suspiciousReason: d.suspiciousReason ?? '' } : {}),
    });
  }
  const rejected = useRejectedTokensStore.getState();
  const users = useUserTokensStore.getState();
  const shown: TokenRecord[] = [];
  const hidden: HiddenToken[] = [];
  for (const [key, c] of candidates) {
    // A listed token discovered arriving is the listed token itself.
    if (tokenRegistry.getListedByContract(c.networkId, c.contractAddress)) continue;
    const token = record(c);
    const blocked = blocklistReason(c.networkId, c.contractAddress);
    if (rejected.isRejected(c.networkId, c.contractAddress)) hidden.push({ token, why: 'rejected' });
    else if (blocked !== null && !users.isAllowed(walletId, key)) hidden.push({ token, why: 'blocklisted', ...(blocked ? { reason: blocked } : {}) });
    else shown.push(token);
  }
  return { shown, hidden };
}

export const useExtraTokensStore = create<ExtraTokens>()(() => ({ shown: [], hidden: [] }));

/** Recomputes the extras and lays them over the registry. */
export function syncExtraTokens(): void {
  const next = computeExtraTokens(useWalletStore.getState().activeWalletId);
  setExtraTokens(next.shown);
  useExtraTokensStore.setState(next, true);
}

/** Keeps the extras current while the stores change; answers the function that stops it. */
export function startExtraTokens(): () => void {
  syncExtraTokens();
  const stops = [
    useWalletStore.subscribe((s, p) => s.activeWalletId !== p.activeWalletId && syncExtraTokens()),
    useUserTokensStore.subscribe(syncExtraTokens),
    useNotificationStore.subscribe((s, p) => s.discoveredTokens !== p.discoveredTokens && syncExtraTokens()),
    useRejectedTokensStore.subscribe(syncExtraTokens),
    useTokenBlocklistStore.subscribe(syncExtraTokens),
  ];
  return () => stops.forEach((f) => f());
}

/** Shows a hidden token again: a rejected one is no longer rejected; a blocklisted one is seen anyway in this wallet. */
export function restoreHiddenToken(h: HiddenToken): void {
  const walletId = useWalletStore.getState().activeWalletId;
  if (!walletId || !h.token.contractAddress) return;
  if (h.why === 'rejected') useRejectedTokensStore.getState().unrejectToken(h.token.networkId, h.token.contractAddress);
  else useUserTokensStore.getState().allowBlocklisted(walletId, rejectedTokenKey(h.token.networkId, h.token.contractAddress));
}

/** Turns a token away in the active wallet: it leaves every list and shows under the hidden tokens. */
export function rejectExtraToken(token: TokenRecord): void {
  if (token.contractAddress) useRejectedTokensStore.getState().rejectToken(token.networkId, token.contractAddress);
}
