import { openDB, type IDBPDatabase } from 'idb';
import { Err, Ok, type Result } from '../errors/result';

/** A token's price as stored: US dollars, and when its source last updated it. */
export interface StoredPrice {
  usd: number;
  /** When the source last updated the price, in milliseconds. */
  updatedAt: number;
}

/*
 * The IndexedDB transaction database. History lands with the portfolio
 * subsystem; start-up only opens it, retrying at the next call when an
 * opening failed.
 */

export const TX_DB_NAME = 'qarn-transactions';
let db: IDBPDatabase | null = null;

export async function initTransactionDb(): Promise<Result<IDBPDatabase, { kind: 'unavailable' | 'open_failed'; message: string }>> {
  if (db) return Ok(db);
  if (typeof indexedDB === 'undefined') return Err({ kind: 'unavailable', message: 'IndexedDB is not available' });
  try {
    db = await openDB(TX_DB_NAME, 1, {
      upgrade(d) {
        if (!d.objectStoreNames.contains('transactions')) d.createObjectStore('transactions', { keyPath: 'id' });
      },
    });
    return Ok(db);
  } catch (e) {
    return Err({ kind: 'open_failed', message: e instanceof Error ? e.message : String(e) });
  }
}

type Accessor<T> = { value: T | null; name: string };
function accessor<T>(name: string): Accessor<T> {
  return { value: null, name };
}
function read<T>(a: Accessor<T>): T {
  if (a.value === null) throw new Error(`${a.name}StateAccessor not set — wire set${a.name}StateAccessor() at bootstrap`);
  return a.value;
}

export interface PriceStateAccessor {
  setLoading(flag: boolean): void;
  updatePrices(prices: Record<string, StoredPrice>): void;
  getPrice(tokenId: string): StoredPrice | null;
  getAllPrices(): Record<string, StoredPrice>;
}
export interface ChainBalanceView {
  native: { balance: string; contractAddress: string | null; tokenId: string; symbol: string; balanceRaw: string } | null;
  tokens: Array<{ balance: string; contractAddress: string | null; tokenId: string; symbol: string; balanceRaw: string }>;
  address: string;
  updatedAt: number;
}
export interface BalanceStateAccessor {
  getChainBalance(network: string): ChainBalanceView | null;
}
export interface SettingsStateAccessor {
  isTestnet(): boolean;
}
export interface NotificationBackfillPort {
  requestReBackfill(chain: string, address: string, mode: string): void;
}

const price = accessor<PriceStateAccessor>('Price');
const balance = accessor<BalanceStateAccessor>('Balance');
const settings = accessor<SettingsStateAccessor>('Settings');
const backfill = accessor<NotificationBackfillPort>('NotificationBackfill');

export const setPriceStateAccessor = (a: PriceStateAccessor) => void (price.value = a);
export const getPriceState = () => read(price);
export const setBalanceStateAccessor = (a: BalanceStateAccessor) => void (balance.value = a);
export const getBalanceState = () => read(balance);
export const setSettingsStateAccessor = (a: SettingsStateAccessor) => void (settings.value = a);
export const getSettingsState = () => read(settings);
export const setNotificationBackfillPort = (a: NotificationBackfillPort) => void (backfill.value = a);
export const getNotificationBackfillPort = () => read(backfill);
