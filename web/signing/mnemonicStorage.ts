/*
 * Where the key manager keeps recovery phrases: credential-store accounts
 * "mnemonic:<wallet id>" held by the native core.
 */

export interface MnemonicStorage {
  hwSet(account: string, secret: string): Promise<void>;
  hwGet(account: string): Promise<string | null>;
  hwDelete(account: string): Promise<void>;
  migrateFromSecureStore(): Promise<boolean>;
  deleteLegacyMnemonic(): Promise<void>;
}

let storage: MnemonicStorage | null = null;

export function setMnemonicStorage(s: MnemonicStorage): void {
  storage = s;
}

export function getMnemonicStorage(): MnemonicStorage {
  if (!storage) throw new Error('SecureMnemonicStorage not set — call setMnemonicStorage() at bootstrap before accessing key-manager.');
  return storage;
}
