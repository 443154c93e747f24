import { z } from '../core/zod';
import { useSettingsStore, type SettingsPersisted } from '../core/stores/settingsStore';
import { useAddressBookStore } from '../portfolio/addressBookStore';
import { useUserTokensStore } from '../core/stores/userTokens';
import { useBrowserStore } from '../dapp/browserStore';

/*
 * The encrypted settings export: the person's preferences, contacts, the
 * active wallet's added tokens and browser bookmarks, and the networks shown,
 * sealed under a password the person chooses. Nothing secret of a wallet (a
 * phrase, a key, the PIN, the database credentials) is ever part of it.
 *
 * File layout (docs/settings-export.md), all integers big-endian:
 *   "QARN" | version u8 (1) | salt 16 B | PBKDF2 iterations u32 | nonce 12 B | AES-256-GCM ciphertext ‖ 16 B tag
 * The key is PBKDF2-HMAC-SHA256 of the password (UTF-8) over the salt; the
 * header (everything before the ciphertext) is the additional data, so a
 * changed header fails the tag like a changed ciphertext.
 */

export const EXPORT_MAGIC = 'QARN';
export const EXPORT_VERSION = 1;
export const EXPORT_ITERATIONS = 600_000;
/** A file asking for more work than this is refused rather than tying the page up. */
export const MAX_IMPORT_ITERATIONS = 10_000_000;
const SALT_BYTES = 16;
const NONCE_BYTES = 12;
const HEADER_BYTES = 4 + 1 + SALT_BYTES + 4 + NONCE_BYTES;
const TAG_BYTES = 16;
export const MIN_EXPORT_PASSWORD_LENGTH = 12;

export const PASSWORD_TOO_WEAK = 'Use at least 12 characters, mixing letters with digits or symbols.';
export const PASSWORDS_DIFFER = 'The two passwords are not the same.';
export const NOT_AN_EXPORT = 'This file is not a Qarn settings export.';
export const NEWER_EXPORT = 'This settings file was made by a newer version of Qarn and cannot be read here.';
export const WRONG_PASSWORD_OR_DAMAGED = 'The password is wrong or the file is damaged. Nothing was changed.';
export const UNREADABLE_CONTENTS = 'The file opened but its contents are not settings this version can use. Nothing was changed.';

/** null when the password may seal an export; else the sentence saying why not. */
export function exportPasswordProblem(password: string, repeated: string): string | null {
  const chars = Array.from(password);
  const letters = /\p{L}/u.test(password);
  const others = /[^\p{L}\s]/u.test(password);
  if (chars.length < MIN_EXPORT_PASSWORD_LENGTH || !letters || !others || new Set(chars).size < 5) return PASSWORD_TOO_WEAK;
  if (password !== repeated) return PASSWORDS_DIFFER;
  return null;
}

const EXPORTED_SETTING_KEYS = [
  'theme',
  'fiatCurrency',
  'language',
  'isTestnet',
  'hideBalances',
  'hideZeroBalances',
  'selectedTokenIds',
  'swapSlippageBps',
  'selectedNetworkIds',
  'notificationsEnabled',
  'posCurrencies',
] as const satisfies ReadonlyArray<keyof SettingsPersisted>;

const text = (max: number) => z.string().max(max);
const PayloadSchema = z.object({
  kind: z.literal('qarn-settings'),
  settings: z.object({
    theme: z.enum(['light', 'dark', 'system']),
    fiatCurrency: text(8),
    language: text(16),
    isTestnet: z.boolean(),
    hideBalances: z.boolean(),
    hideZeroBalances: z.boolean(),
    selectedTokenIds: z.array(text(200)).max(2000),
    swapSlippageBps: z.number().finite(),
    selectedNetworkIds: z.array(text(40)).max(100),
    notificationsEnabled: z.boolean(),
    posCurrencies: z.array(text(8)).max(100),
  }),
  contacts: z.array(z.object({ name: text(200), networkId: text(40), address: text(200), memo: text(200).optional() })).max(5000),
  addedTokens: z
    .array(
      z.object({
        tokenId: text(200),
        networkId: text(40),
        contractAddress: text(200),
        symbol: text(64),
        name: text(200),
        decimals: z.number().int().min(0).max(255),
      }),
    )
    .max(2000),
  bookmarks: z.array(z.object({ url: text(2048), title: text(500) })).max(5000),
});
export type SettingsPayload = z.infer<typeof PayloadSchema>;

/** What an export holds, taken from the stores (the added tokens and bookmarks of the given wallet). */
export function collectSettings(walletId: string | null): SettingsPayload {
  const s = useSettingsStore.getState();
  const settings = Object.fromEntries(EXPORTED_SETTING_KEYS.map((k) => [k, s[k]])) as SettingsPayload['settings'];
  return {
    kind: 'qarn-settings',
    settings,
    contacts: useAddressBookStore.getState().contacts.map((c) => ({
      name: c.name,
      networkId: c.networkId,
      address: c.address,
      ...(c.memo !== undefined ? { memo: c.memo } : {}),
    })),
    addedTokens: walletId ? (useUserTokensStore.getState().added[walletId] ?? []).map((t) => ({ ...t })) : [],
    bookmarks: useBrowserStore.getState().bookmarks.map((b) => ({ url: b.url, title: b.title })),
  };
}

export interface ExportCrypto {
  randomBytes(n: number): Uint8Array;
}
const systemCrypto: ExportCrypto = { randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)) };

async function deriveKey(password: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey']);
  return crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations }, base, { name: 'AES-GCM', length: 256 }, false, [
    'encrypt',
    'decrypt',
  ]);
}

/** Seals a payload into the bytes of a ".qarn" file. */
export async function sealSettings(
  payload: SettingsPayload,
  password: string,
  { iterations = EXPORT_ITERATIONS, random = systemCrypto }: { iterations?: number; random?: ExportCrypto } = {},
): Promise<Uint8Array> {
  if (iterations < EXPORT_ITERATIONS) throw new Error(`an export needs at least ${EXPORT_ITERATIONS} iterations`);
  const salt = random.randomBytes(SALT_BYTES);
  const nonce = random.randomBytes(NONCE_BYTES);
  const header = new Uint8Array(HEADER_BYTES);
  header.set(new TextEncoder().encode(EXPORT_MAGIC), 0);
  header[4] = EXPORT_VERSION;
  header.set(salt, 5);
  new DataView(header.buffer).setUint32(5 + SALT_BYTES, iterations, false);
  header.set(nonce, 5 + SALT_BYTES + 4);
  const key = await deriveKey(password, salt, iterations);
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt(
      { name: 'AES-GCM', iv: nonce as BufferSource, additionalData: header as BufferSource, tagLength: TAG_BYTES * 8 },
      key,
      new TextEncoder().encode(JSON.stringify(payload)),
    ),
  );
  const out = new Uint8Array(HEADER_BYTES + sealed.length);
  out.set(header, 0);
  out.set(sealed, HEADER_BYTES);
  return out;
}

export type OpenResult = { ok: true; payload: SettingsPayload } | { ok: false; reason: string };

/** Opens a ".qarn" file; every failure answers the sentence the person sees, and nothing is changed. */
export async function openSettings(bytes: Uint8Array, password: string): Promise<OpenResult> {
  if (bytes.length < HEADER_BYTES + TAG_BYTES || new TextDecoder().decode(bytes.subarray(0, 4)) !== EXPORT_MAGIC) {
    return { ok: false, reason: NOT_AN_EXPORT };
  }
  if (bytes[4] !== EXPORT_VERSION) return { ok: false, reason: bytes[4]! > EXPORT_VERSION ? NEWER_EXPORT : NOT_AN_EXPORT };
  const header = bytes.slice(0, HEADER_BYTES);
  const salt = header.slice(5, 5 + SALT_BYTES);
  const iterations = new DataView(header.buffer).getUint32(5 + SALT_BYTES, false);
  // The count is in the additional data too, but it must be read before the tag can be checked.
  if (iterations < EXPORT_ITERATIONS || iterations > MAX_IMPORT_ITERATIONS) return { ok: false, reason: WRONG_PASSWORD_OR_DAMAGED };
  const nonce = header.slice(5 + SALT_BYTES + 4, HEADER_BYTES);
  let plain: Uint8Array;
  try {
    const key = await deriveKey(password, salt, iterations);
    plain = new Uint8Array(
      await crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: nonce as BufferSource, additionalData: header as BufferSource, tagLength: TAG_BYTES * 8 },
        key,
        bytes.slice(HEADER_BYTES) as BufferSource,
      ),
    );
  } catch {
    return { ok: false, reason: WRONG_PASSWORD_OR_DAMAGED };
  }
  let json: unknown;
  try {
    json = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
  } catch {
    return { ok: false, reason: UNREADABLE_CONTENTS };
  }
  const parsed = PayloadSchema.safeParse(json);
  return parsed.success ? { ok: true, payload: parsed.data } : { ok: false, reason: UNREADABLE_CONTENTS };
}

/** The name offered in the save dialog. */
export function exportFileName(now: Date): string {
  return `qarn-settings-${now.toISOString().slice(0, 10)}.qarn`;
}
