import { getAddress } from 'ethers';
import { base58 } from '@scure/base';
import type { ChainAdapter } from '../chains/chainAdapter';
import { isTestnetMode, setTestnetMode } from '../core/stores/networkMode';
import { clampSlippage, useSettingsStore } from '../core/stores/settingsStore';
import { storeSaved } from '../core/stores/storageBridge';
import { loadAdapter } from '../chains/lazyAdapter';
import { isEvmNetwork, networkName } from '../chains/registry';
import { tokenRegistry } from '../chains/tokens';
import { useAddressBookStore, type Contact } from '../portfolio/addressBookStore';
import { MAX_TOKEN_DECIMALS, userTokenId } from '../portfolio/addToken';
import { extraTokenId } from '../portfolio/extraTokens';
import { useBrowserStore } from '../dapp/browserStore';
import { useUserTokensStore, type UserToken } from '../core/stores/userTokens';
import { holdsHidden, visibleLine } from '../safety/visibleText';
import { checkContact } from './settings/ContactsSettingsPage';
import { POS_CURRENCY_CHOICES } from './settings/PreferencesSettingsPages';
import { LISTED_NETWORKS } from './pages/NetworksPage';
import type { SettingsPayload } from './settingsExport';

/*
 * An opened settings file is read entry by entry, each checked as the form
 * that makes it checks what the person types: a contact's name, network,
 * address and memo as on the contacts page, a token as the add-token page
 * would have read it, a bookmark as an https address the browser opened, a
 * preference as one of the choices its page offers. An entry that fails is
 * left out and named with the reason; an entry that would change one the
 * person already keeps (a contact at the same address under another name, a
 * token with other figures) is not applied until the person chooses. Nothing
 * is written before the plan is applied.
 */

export interface SkippedEntry {
  /** What the entry is, as the person knows it: "Contact “Ana” on Ethereum". */
  what: string;
  reason: string;
}

export interface Difference {
  field: string;
  mine: string;
  file: string;
}

export type Conflict =
  | { id: string; kind: 'contact'; label: string; differences: Difference[]; existingId: string; incoming: { name: string; memo?: string } }
  | { id: string; kind: 'token'; label: string; differences: Difference[]; incoming: UserToken };

/** A left-out entry, its reason written as a sentence. */
function skip(list: SkippedEntry[], what: string, reason: string): void {
  list.push({ what, reason: reason.charAt(0).toUpperCase() + reason.slice(1) });
}

export interface ImportPlan {
  settings: SettingsPayload['settings'];
  contacts: Array<{ name: string; networkId: string; address: string; memo?: string }>;
  tokens: UserToken[];
  bookmarks: Array<{ url: string; title: string }>;
  conflicts: Conflict[];
  skipped: SkippedEntry[];
}

/** For each conflict, whether the file's version replaces the one kept. Absent means keep mine. */
export type ConflictChoices = Readonly<Record<string, 'mine' | 'file'>>;

const quote = (s: string) => `“${visibleLine(s)}”`;
const NOT_A_NETWORK = 'this is not a network Qarn knows.';

/** The answer of `check` under the current network mode, else under the other one (a contact may come from either). */
function validInEitherMode(adapter: Pick<ChainAdapter, 'validateAddress'>, address: string): boolean {
  const ask = () => {
    try {
      return adapter.validateAddress(address);
    } catch {
      return false;
    }
  };
  if (ask()) return true;
  const mode = isTestnetMode();
  // validateAddress is synchronous: nothing else runs while the other mode is set.
  setTestnetMode(!mode);
  try {
    return ask();
  } finally {
    setTestnetMode(mode);
  }
}

function isMintAddress(s: string): boolean {
  try {
    return /^[1-9A-HJ-NP-Za-km-z]{32,44}$/.test(s) && base58.decode(s).length === 32;
  } catch {
    return false;
  }
}

/** The token as the add-token page would have stored it, or the reason it could not have. */
function checkToken(t: SettingsPayload['addedTokens'][number]): { ok: true; token: UserToken } | { ok: false; reason: string } {
  let contract: string;
  let tokenId: string;
  if (isEvmNetwork(t.networkId)) {
    try {
      contract = getAddress(t.contractAddress.trim());
    } catch {
      return { ok: false, reason: `${quote(t.contractAddress)} isn't a valid contract address.` };
    }
    tokenId = userTokenId(t.networkId, contract);
  } else if (t.networkId === 'solana') {
    contract = t.contractAddress.trim();
    if (!isMintAddress(contract)) return { ok: false, reason: `${quote(t.contractAddress)} isn't a Solana mint address.` };
    tokenId = extraTokenId('solana', contract);
  } else {
    return { ok: false, reason: LISTED_NETWORKS.includes(t.networkId) ? 'tokens can be added on the EVM networks and Solana only.' : NOT_A_NETWORK };
  }
  if (t.tokenId !== tokenId) return { ok: false, reason: 'its id does not match its contract.' };
  if (tokenRegistry.getListedByContract(t.networkId, contract)) return { ok: false, reason: 'Qarn already lists this token.' };
  if (!Number.isInteger(t.decimals) || t.decimals < 0 || t.decimals > MAX_TOKEN_DECIMALS) {
    return { ok: false, reason: `it claims ${t.decimals} decimals; a token has from 0 to ${MAX_TOKEN_DECIMALS}.` };
  }
  const symbol = t.symbol.trim();
  const name = t.name.trim();
  if (symbol === '' || Array.from(symbol).length > 64 || Array.from(name).length > 64) return { ok: false, reason: 'its symbol or name is empty or too long.' };
  if (holdsHidden(symbol) || holdsHidden(name)) return { ok: false, reason: 'its symbol or name holds hidden or direction-changing characters.' };
  return { ok: true, token: { tokenId, networkId: t.networkId, contractAddress: contract, symbol, name: name || symbol, decimals: t.decimals } };
}

/** The bookmark as the browser keeps it, or the reason it could not be one. */
function checkBookmark(b: SettingsPayload['bookmarks'][number]): { ok: true; url: string; title: string } | { ok: false; reason: string } {
  let u: URL;
  try {
    u = new URL(b.url.trim());
  } catch {
    return { ok: false, reason: 'it is not a web address.' };
  }
  if (u.protocol !== 'https:' || u.hostname === '') return { ok: false, reason: 'the browser opens https addresses only.' };
  if (u.username !== '' || u.password !== '') return { ok: false, reason: 'the address carries a user name or password.' };
  const title = b.title.trim();
  if (holdsHidden(title)) return { ok: false, reason: 'its title holds hidden or direction-changing characters.' };
  return { ok: true, url: b.url.trim(), title };
}

/** The preferences to take: each value one of its page's choices, else the current one kept and the entry named. */
function checkSettings(s: SettingsPayload['settings'], skipped: SkippedEntry[]): SettingsPayload['settings'] {
  const current = useSettingsStore.getState();
  const out = { ...s, swapSlippageBps: clampSlippage(s.swapSlippageBps) };
  if (s.fiatCurrency !== 'USD') {
    out.fiatCurrency = current.fiatCurrency;
    skip(skipped, `Currency ${quote(s.fiatCurrency)}`, 'Qarn shows amounts in USD only.');
  }
  if (s.language !== 'en') {
    out.language = current.language;
    skip(skipped, `Language ${quote(s.language)}`, 'Qarn is in English only.');
  }
  const unknownNetworks = s.selectedNetworkIds.filter((n) => !LISTED_NETWORKS.includes(n));
  for (const n of unknownNetworks) skip(skipped, `Network shown ${quote(n)}`, NOT_A_NETWORK);
  const networks = [...new Set(s.selectedNetworkIds.filter((n) => LISTED_NETWORKS.includes(n)))];
  // A list of none is "every network": a file naming only unknown networks keeps the current choice.
  out.selectedNetworkIds = networks.length === 0 && s.selectedNetworkIds.length > 0 ? current.selectedNetworkIds : networks;
  const choices: readonly string[] = POS_CURRENCY_CHOICES;
  for (const c of s.posCurrencies.filter((c) => !choices.includes(c)))
    skip(skipped, `Point-of-sale currency ${quote(c)}`, 'it is not one of the currencies offered.');
  out.posCurrencies = [...new Set(s.posCurrencies.filter((c) => choices.includes(c)))];
  const knownToken = (id: string) => tokenRegistry.getById(id) !== undefined || /^user-[a-z]+-[0-9A-Za-z]+$/.test(id);
  const unknownTokens = s.selectedTokenIds.filter((id) => !knownToken(id));
  if (unknownTokens.length > 0)
    skip(skipped, `${unknownTokens.length} selected token${unknownTokens.length === 1 ? '' : 's'}`, 'Qarn knows no token by that id.');
  out.selectedTokenIds = [...new Set(s.selectedTokenIds.filter(knownToken))];
  return out;
}

export interface PlanDeps {
  adapterOf?: (networkId: string) => Promise<Pick<ChainAdapter, 'validateAddress'>>;
}

/** Reads an opened file into what an import would change; writes nothing. */
export async function planImport(p: SettingsPayload, walletId: string | null, { adapterOf = loadAdapter }: PlanDeps = {}): Promise<ImportPlan> {
  const skipped: SkippedEntry[] = [];
  const conflicts: Conflict[] = [];
  const settings = checkSettings(p.settings, skipped);

  const book = useAddressBookStore.getState();
  const contacts: ImportPlan['contacts'] = [];
  const seen = new Set<string>();
  for (const [i, c] of p.contacts.entries()) {
    const what = `Contact ${quote(c.name.trim() || '(no name)')}${LISTED_NETWORKS.includes(c.networkId) ? ` on ${networkName(c.networkId)}` : ''}`;
    if (!LISTED_NETWORKS.includes(c.networkId)) {
      skip(skipped, what, NOT_A_NETWORK);
      continue;
    }
    const check = await checkContact({ name: c.name, networkId: c.networkId, address: c.address, memo: c.memo ?? '' }, async (id) => {
      const adapter = await adapterOf(id);
      return { validateAddress: (a: string) => validInEitherMode(adapter, a) };
    });
    if (!check.ok) {
      skip(skipped, what, check.problem);
      continue;
    }
    // A memo on a network whose sends carry none is not something the form takes.
    if (c.memo !== undefined && c.memo.trim() !== '' && check.contact.memo === undefined) {
      skip(skipped, what, `${networkName(c.networkId)} sends carry no memo.`);
      continue;
    }
    const incoming = check.contact;
    const key = `${incoming.networkId}\n${/^0x/i.test(incoming.address) ? incoming.address.toLowerCase() : incoming.address}`;
    if (seen.has(key)) {
      skip(skipped, what, 'the file holds this address twice; the first is taken.');
      continue;
    }
    seen.add(key);
    const existing: Contact | null = book.contactFor(incoming.networkId, incoming.address);
    if (!existing) {
      contacts.push(incoming);
      continue;
    }
    const differences: Difference[] = [];
    if (existing.name !== incoming.name) differences.push({ field: 'Name', mine: existing.name, file: incoming.name });
    if ((existing.memo ?? '') !== (incoming.memo ?? '')) differences.push({ field: 'Memo', mine: existing.memo ?? '', file: incoming.memo ?? '' });
    if (differences.length > 0) {
      conflicts.push({
        id: `contact-${i}`,
        kind: 'contact',
        label: `Your contact ${quote(existing.name)} on ${networkName(existing.networkId)} (${existing.address})`,
        differences,
        existingId: existing.id,
        incoming: { name: incoming.name, ...(incoming.memo !== undefined ? { memo: incoming.memo } : {}) },
      });
    }
  }

  const tokens: UserToken[] = [];
  const kept = walletId ? (useUserTokensStore.getState().added[walletId] ?? []) : [];
  const seenTokens = new Set<string>();
  for (const [i, t] of p.addedTokens.entries()) {
    const what = `Token ${quote(t.symbol.trim() || t.contractAddress)}${LISTED_NETWORKS.includes(t.networkId) ? ` on ${networkName(t.networkId)}` : ''}`;
    if (!walletId) {
      skip(skipped, what, 'no wallet is open to add it to.');
      continue;
    }
    const check = checkToken(t);
    if (!check.ok) {
      skip(skipped, what, check.reason);
      continue;
    }
    const token = check.token;
    const firstOfItsId = !seenTokens.has(token.tokenId);
    seenTokens.add(token.tokenId);
    if (!firstOfItsId) {
      skip(skipped, what, 'the file holds this token twice; the first is taken.');
      continue;
    }
    const existing = kept.find((x) => x.tokenId === token.tokenId);
    if (!existing) {
      tokens.push(token);
      continue;
    }
    const differences: Difference[] = (['symbol', 'name', 'decimals'] as const)
      .filter((f) => existing[f] !== token[f])
      .map((f) => ({ field: f[0]!.toUpperCase() + f.slice(1), mine: String(existing[f]), file: String(token[f]) }));
    if (differences.length > 0) {
      conflicts.push({
        id: `token-${i}`,
        kind: 'token',
        label: `Your token ${quote(existing.symbol)} on ${networkName(existing.networkId)} (${existing.contractAddress})`,
        differences,
        incoming: token,
      });
    }
  }

  const bookmarks: ImportPlan['bookmarks'] = [];
  for (const b of p.bookmarks) {
    const check = checkBookmark(b);
    if (!check.ok) {
      skip(skipped, `Bookmark ${quote(b.url.slice(0, 80))}`, check.reason);
      continue;
    }
    if (!bookmarks.some((x) => x.url === check.url)) bookmarks.push({ url: check.url, title: check.title });
  }

  return { settings, contacts, tokens, bookmarks, conflicts, skipped };
}

/** Writes a plan: preferences replaced, new contacts, tokens and bookmarks added, each conflict as chosen. */
export function applyImport(plan: ImportPlan, walletId: string | null, choices: ConflictChoices = {}): void {
  const store = useSettingsStore.getState();
  if (store.isTestnet !== plan.settings.isTestnet) store.toggleTestnet();
  const { isTestnet: _mode, ...rest } = plan.settings;
  useSettingsStore.setState(rest);
  const book = useAddressBookStore.getState();
  for (const c of plan.contacts) if (!book.contactFor(c.networkId, c.address)) book.addContact(c);
  for (const x of plan.conflicts) {
    if (choices[x.id] !== 'file') continue;
    if (x.kind === 'contact') useAddressBookStore.getState().updateContact(x.existingId, { name: x.incoming.name, memo: x.incoming.memo });
    else if (walletId) useUserTokensStore.getState().addToken(walletId, x.incoming);
  }
  if (walletId) for (const t of plan.tokens) useUserTokensStore.getState().addToken(walletId, t);
  for (const b of plan.bookmarks) if (!useBrowserStore.getState().isBookmarked(b.url)) useBrowserStore.getState().toggleBookmark(b.url, b.title);
}

/** The stores an import writes, as bridge and store name. */
const IMPORTED_STORES: ReadonlyArray<[string, string]> = [
  ['settings', 'settings-store'],
  ['address-book', 'address-book-store'],
  ['user-tokens', 'user-tokens-store'],
  ['browser', 'browser-store'],
];

/** Whether what an import wrote is in the database: false when a write was refused or is held (the store's read failed). */
export async function importSaved(): Promise<boolean> {
  const saved = await Promise.all(IMPORTED_STORES.map(([bridge, name]) => storeSaved(bridge, name)));
  return saved.every(Boolean);
}
