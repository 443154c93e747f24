import { Err, Ok, type Result } from '../../errors/result';
import { callCommand } from '../commands';
import { errorTextForm } from '../hostBridge';

export type SecureKeyError =
  | { kind: 'not_found'; account: string }
  | { kind: 'authentication_failed' }
  | { kind: 'user_cancelled' }
  | { kind: 'hardware_unavailable' }
  | { kind: 'policy_violation'; reason: string };

export type StorageClass = 'tee' | 'software_keystore' | 'ephemeral';

export interface SecureKeyAdapter {
  getStorageClass(): Promise<StorageClass>;
  has(account: string): Promise<Result<boolean, SecureKeyError>>;
  set(account: string, secret: string, options?: { requireBiometric?: boolean }): Promise<Result<void, SecureKeyError>>;
  get(account: string, options?: { requireBiometric?: boolean }): Promise<Result<string, SecureKeyError>>;
  remove(account: string): Promise<Result<void, SecureKeyError>>;
}

function field(e: unknown, name: string): string | null {
  const v = (e as Record<string, unknown> | null)?.[name];
  return typeof v === 'string' && v !== '' ? v : null;
}

/** Maps a native credential-store error value to the adapter's error record. */
export function mapSecureKeyError(e: unknown, account: string): SecureKeyError {
  const kind = typeof e === 'object' && e !== null ? field(e, 'kind') : null;
  if (kind !== null) {
    switch (kind) {
      case 'not_found':
        return { kind: 'not_found', account };
      case 'auth_failed':
        return { kind: 'authentication_failed' };
      case 'user_cancelled':
        return { kind: 'user_cancelled' };
      case 'hardware_unavailable':
        return { kind: 'hardware_unavailable' };
      case 'keyring_unavailable':
        return { kind: 'policy_violation', reason: `keyring_unavailable: ${field(e, 'reason') ?? 'keyring unavailable'}` };
      case 'keyring':
        return { kind: 'policy_violation', reason: `keyring: ${field(e, 'message') ?? errorTextForm(e)}` };
      case 'vault_locked':
        return { kind: 'policy_violation', reason: 'vault_locked' };
      case 'not_allowed':
        return { kind: 'policy_violation', reason: `not_allowed: ${account}` };
      default:
        return { kind: 'policy_violation', reason: errorTextForm(e) };
    }
  }
  const text = errorTextForm(e);
  const lower = text.toLowerCase();
  if (lower.includes('not found')) return { kind: 'not_found', account };
  if (lower.includes('user cancelled') || lower.includes('user canceled')) return { kind: 'user_cancelled' };
  if (lower.includes('hardware unavailable')) return { kind: 'hardware_unavailable' };
  if (lower.includes('authentication failed')) return { kind: 'authentication_failed' };
  if (lower.includes('not allowed')) return { kind: 'policy_violation', reason: `not_allowed: ${account}` };
  if (lower.includes('keyring unavailable')) return { kind: 'policy_violation', reason: `keyring_unavailable: ${text}` };
  return { kind: 'policy_violation', reason: text };
}

/** Credential-store accounts behind the secure_key_* commands. */
export class KeyringSecureKeyAdapter implements SecureKeyAdapter {
  constructor(private readonly biometricAvailable: () => Promise<boolean>) {}

  private async needsBiometric(options?: { requireBiometric?: boolean }): Promise<boolean> {
    if (options?.requireBiometric !== true) return false;
    try {
      return (await this.biometricAvailable()) === true;
    } catch {
      return false;
    }
  }

  async getStorageClass(): Promise<StorageClass> {
    try {
      const c = await callCommand('secure_key_storage_class', {});
      return c === 'tee' || c === 'software_keystore' || c === 'ephemeral' ? c : 'ephemeral';
    } catch {
      return 'ephemeral';
    }
  }

  async has(account: string): Promise<Result<boolean, SecureKeyError>> {
    try {
      return Ok(await callCommand('secure_key_has', { account }));
    } catch (e) {
      return Err(mapSecureKeyError(e, account));
    }
  }

  async set(account: string, secret: string, options?: { requireBiometric?: boolean }): Promise<Result<void, SecureKeyError>> {
    try {
      await callCommand('secure_key_set', { account, secret, requireBiometric: await this.needsBiometric(options) });
      return Ok(undefined);
    } catch (e) {
      return Err(mapSecureKeyError(e, account));
    }
  }

  async get(account: string, options?: { requireBiometric?: boolean }): Promise<Result<string, SecureKeyError>> {
    try {
      return Ok(await callCommand('secure_key_get', { account, requireBiometric: await this.needsBiometric(options) }));
    } catch (e) {
      return Err(mapSecureKeyError(e, account));
    }
  }

  async remove(account: string): Promise<Result<void, SecureKeyError>> {
    try {
      await callCommand('secure_key_remove', { account });
      return Ok(undefined);
    } catch (e) {
      return Err(mapSecureKeyError(e, account));
    }
  }
}
