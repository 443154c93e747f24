/*
 * The persisted stores that start-up rehydrates from the encrypted database,
 * all at once, after the database is open and before the first render. Each
 * subsystem registers its stores here; a store is never loaded at creation.
 */

export interface Rehydratable {
  persist: { rehydrate(): Promise<void> | void; hasHydrated(): boolean };
}

const stores = new Map<string, Rehydratable>();

export function registerPersistedStore(name: string, store: Rehydratable): void {
  stores.set(name, store);
}

export function persistedStores(): Array<[string, Rehydratable]> {
  return [...stores.entries()];
}

/** Loads every registered store; a store whose load throws is logged and keeps its defaults (and holds its writes). */
export async function rehydrateAllStores(): Promise<void> {
  await Promise.all(
    persistedStores().map(async ([name, s]) => {
      try {
        await s.persist.rehydrate();
      } catch (e) {
        console.error(`[storage] ${name} could not be rehydrated:`, e instanceof Error ? e.message : e);
      }
    }),
  );
}
