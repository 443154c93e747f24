import { getAllNetworks, getExplorerTxUrl, networkName } from '../chains/registry';
import { loadAdapter } from '../chains/lazyAdapter';
import { hasAdapterFor, isSupported } from '../chains/chainAdapterFactory';
import type { ChainSigner } from '../chains/chainAdapter';
import { useBalanceStore } from '../chains/balanceStore';
import { tokenRegistry, type TokenRecord } from '../chains/tokens';
import { currentNetworkMode } from '../core/stores/networkMode';
import { useSettingsStore } from '../core/stores/settingsStore';
import { historySourceOf, type GlobalTransaction } from './transactionHistory';

/*
 * What the activity pages show: the networks the wallet shows (the user's
 * choice, or every enabled network when none is chosen), the wallet's address
 * on each, and how one stored transaction reads in the list.
 */

/** The networks the wallet shows, in registry order. */
export function shownNetworks(selected: readonly string[] = useSettingsStore.getState().selectedNetworkIds): string[] {
  const visible = getAllNetworks().filter((n) => n.enabled && !n.hidden && isSupported(n.id));
  const chosen = new Set(selected);
  const list = chosen.size === 0 ? visible : visible.filter((n) => chosen.has(n.id));
  return list.map((n) => n.id);
}

export type NetworkHistoryState = { kind: 'no-adapter' } | { kind: 'loading' } | { kind: 'ready'; ownSendsOnly: boolean } | { kind: 'error'; message: string };

/** The wallet's address on a network: the one its balances were read for, else derived from the signer's key. */
export async function walletAddressOn(networkId: string, signer: Pick<ChainSigner, 'getPublicKey'>): Promise<string> {
  const known = useBalanceStore.getState().byChain[networkId]?.address;
  if (known) return known;
  const adapter = await loadAdapter(networkId);
  const { publicKey } = await signer.getPublicKey(networkId, 0);
  return adapter.deriveAddress(publicKey);
}

export function networkStateAtStart(networkId: string): NetworkHistoryState {
  return hasAdapterFor(networkId) ? { kind: 'loading' } : { kind: 'no-adapter' };
}

export function readyState(networkId: string): NetworkHistoryState {
  return { kind: 'ready', ownSendsOnly: historySourceOf(networkId) === 'own-sends' };
}

/** The line under a network's name in the activity page's network list. */
export function networkStateText(state: NetworkHistoryState): string {
  switch (state.kind) {
    case 'no-adapter':
      return 'Not supported yet';
    case 'loading':
      return 'Loading…';
    case 'ready':
      return state.ownSendsOnly ? 'Sends made in Qarn only' : 'Up to date';
    case 'error':
      return 'Not read';
  }
}

/** What Activity leaves out on the networks whose public nodes keep no history of an address. */
export function ownSendsOnlyNote(names: readonly string[]): string | null {
  if (names.length === 0) return null;
  const list = names.length <= 1 ? (names[0] ?? '') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  return `On ${list}, Activity lists only the sends made in Qarn: transfers you received do not appear there.`;
}

const DIRECTION_LABEL = { sent: 'Sent', received: 'Received', self: 'Sent to yourself' } as const;
const STATUS_LABEL = { confirmed: 'Confirmed', pending: 'Pending', failed: 'Failed' } as const;

export function shortAddress(address: string): string {
  return address.length > 14 ? `${address.slice(0, 6)}…${address.slice(-4)}` : address;
}

/** The explorer page of a transaction: the one the adapter gave, else the registry's; null when neither exists. */
export function explorerLinkOf(t: { networkId: string; txHash: string; explorerUrl?: string }): string | null {
  if (t.explorerUrl && t.explorerUrl.startsWith('https://')) return t.explorerUrl;
  try {
    return getExplorerTxUrl(t.networkId, t.txHash, currentNetworkMode());
  } catch {
    return null;
  }
}

export interface ActivityRow {
  key: string;
  networkId: string;
  txHash: string;
  title: string;
  amountText: string;
  networkLabel: string;
  counterparty: string;
  status: GlobalTransaction['status'];
  statusLabel: string;
  when: string;
  explorer: string | null;
  /** The token when it is outside the registry (added or discovered), so that its marks show beside it. */
  token: TokenRecord | null;
}

/** A transfer's token when it is outside the registry: its marks (a possible imitation among them) go wherever it is shown. */
export function unlistedTokenOf(tokenId: string | null | undefined): TokenRecord | null {
  const record = tokenId ? tokenRegistry.getById(tokenId) : undefined;
  return record?.origin ? record : null;
}

/** A stored transaction as one row of the list; times in the user's locale. */
export function activityRow(t: GlobalTransaction, locale?: string): ActivityRow {
  const sign = t.direction === 'received' ? '+' : t.direction === 'sent' ? '−' : '';
  const other = t.direction === 'received' ? t.from : t.to;
  return {
    key: `${t.networkId}:${t.txHash}`,
    networkId: t.networkId,
    txHash: t.txHash,
    title: `${DIRECTION_LABEL[t.direction]} ${t.symbol}`,
    amountText: `${sign}${t.amount} ${t.symbol}`,
    networkLabel: networkName(t.networkId),
    counterparty: other ? `${t.direction === 'received' ? 'From' : 'To'} ${shortAddress(other)}` : '',
    status: t.status,
    statusLabel: STATUS_LABEL[t.status],
    when: t.timestamp > 0 ? new Date(t.timestamp * 1000).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' }) : '',
    explorer: explorerLinkOf(t),
    token: unlistedTokenOf(t.tokenId),
  };
}

export { DIRECTION_LABEL, STATUS_LABEL };
