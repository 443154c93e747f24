import { baseToRune } from '../../chains/thorchain/amounts';
import { activeWalletLabel } from '../../signing/activeWalletLabel';
import type { ThorNameRecord } from '../../chains/thorchain/thornode';
import {
  describeThorNameError,
  thorNameRegistrationCost,
  validateThorName,
  type OwnedThorName,
  type ThorNameCost,
  type ThorNameLookup,
  type ThorNameRegistration,
} from '../providers/thorname';

/*
 * What the THORName settings page shows: the name field's states, the cost
 * and balance texts, the permit summary and the list of names.
 */

export const THORNAME_LOOKUP_DEBOUNCE_MS = 500;
export const THORNAME_MAX_PREPAID_YEARS = 10;
export const SECONDS_PER_BLOCK = 6;
export const SECONDS_PER_DAY = 86_400;
export const DAYS_PER_YEAR = 365;
export const PENDING_NOTE = 'THORChain has not confirmed it yet';

export type ThorNameFieldState =
  | { kind: 'idle' }
  | { kind: 'invalid'; message: string }
  | { kind: 'checking'; name: string }
  | { kind: 'available'; name: string }
  | { kind: 'registered'; name: string; record: ThorNameRecord }
  | { kind: 'error'; message: string }
  | { kind: 'pending'; name: string };

export type ShownThorName = OwnedThorName | { status: 'pending'; name: string };

export function trimRune(text: string): string {
  if (!text.includes('.')) return text;
  const t = text.replace(/0+$/, '').replace(/\.$/, '');
  return t === '' ? '0' : t;
}

/** Base units as trimmed RUNE text, without the unit. */
export function runeText(base: bigint): string {
  return trimRune(baseToRune(base));
}

export function formatRune(base: bigint): string {
  return `${runeText(base)} RUNE`;
}

export function describeBlocks(blocks: number): string {
  const days = Math.floor((Math.max(0, blocks) * SECONDS_PER_BLOCK) / SECONDS_PER_DAY);
  return days >= DAYS_PER_YEAR ? `${(days / DAYS_PER_YEAR).toFixed(1)} years` : `${days} days`;
}

export function thorNameInputState(text: string): ThorNameFieldState {
  if (text.trim() === '') return { kind: 'idle' };
  const check = validateThorName(text);
  return check.ok ? { kind: 'checking', name: check.name } : { kind: 'invalid', message: describeThorNameError(check.error) };
}

export function thorNameAvailabilityOf(lookup: ThorNameLookup): ThorNameFieldState {
  if ('kind' in lookup)
    return lookup.kind === 'rpc' ? { kind: 'error', message: lookup.message } : { kind: 'invalid', message: describeThorNameError(lookup.error) };
  return lookup.status === 'available' ? { kind: 'available', name: lookup.name } : { kind: 'registered', name: lookup.name, record: lookup.record };
}

export function thorNameFieldState(availability: ThorNameFieldState, pendingNames: readonly string[]): ThorNameFieldState {
  return availability.kind === 'available' && pendingNames.includes(availability.name) ? { kind: 'pending', name: availability.name } : availability;
}

export function isRegistering(r: ThorNameRegistration): boolean {
  return r.status === 'confirming' || r.status === 'signing' || r.status === 'broadcasting';
}

export function canRegisterThorName(p: {
  availability: ThorNameFieldState;
  aliasValid: boolean;
  owner: string | null;
  balanceBase: bigint | null;
  cost: ThorNameCost;
  registration: ThorNameRegistration;
}): boolean {
  return (
    p.availability.kind === 'available' &&
    p.aliasValid &&
    p.owner !== null &&
    p.balanceBase !== null &&
    p.balanceBase >= p.cost.totalBase &&
    !isRegistering(p.registration)
  );
}

export function thorNamePermitSummary(p: { name: string; alias: string; years: number }): string[] {
  const cost = thorNameRegistrationCost(p.years);
  return [
    `Wallet: ${activeWalletLabel()}`,
    `Name: ${p.name} (THOR alias ${p.alias})`,
    `Deposit: ${formatRune(cost.depositBase)}`,
    `Fee: ${formatRune(cost.networkFeeBase)}`,
  ];
}

export function shownThorNames(entries: readonly OwnedThorName[], pendingNames: readonly string[]): ShownThorName[] {
  const byName = new Map(entries.map((e) => [e.name, e]));
  const pendingFirst = [...pendingNames]
    .reverse()
    .filter((n) => !byName.has(n))
    .map((name) => ({ status: 'pending', name }) as const);
  const rest = entries.map(
    (e): ShownThorName =>
      pendingNames.includes(e.name) && (e.status === 'unknown' || (e.status === 'lost' && e.cause === 'free')) ? { status: 'pending', name: e.name } : e,
  );
  return [...pendingFirst, ...rest];
}

export function yearsLabel(years: number): string {
  return `${years} ${years === 1 ? 'year' : 'years'}`;
}
