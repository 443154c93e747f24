/** The network mode every chain module reads when it picks providers, chain ids and explorers. */
let testnet = false;

export function isTestnetMode(): boolean {
  return testnet;
}

export function setTestnetMode(flag: boolean): void {
  testnet = flag === true;
}

/** Why the mode changed: the person switched it, or it followed the settings as they loaded. */
export type ModeChangeCause = 'switched' | 'followed';

const listeners = new Set<(cause: ModeChangeCause) => void>();

/**
 * Calls `listener` after every change made through `changeNetworkMode` (the
 * adapters drop what they made in the old mode, the balances empty on a
 * switch). Answers the unsubscribe function.
 */
export function onNetworkModeChange(listener: (cause: ModeChangeCause) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Sets the mode and tells every listener why, whether or not the flag differed. */
export function changeNetworkMode(flag: boolean, cause: ModeChangeCause): void {
  setTestnetMode(flag);
  for (const listener of [...listeners]) listener(cause);
}

export type NetworkModeName = 'mainnet' | 'testnet';

export function currentNetworkMode(): NetworkModeName {
  return testnet ? 'testnet' : 'mainnet';
}
