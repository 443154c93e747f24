import { lazySchema, z } from '../zod';
import { invoke } from './hostBridge';

/*
 * Every command of the native core with its arguments (camelCase, as the
 * command table reads them) and the schema its answer must pass. No answer
 * is used before it has been checked here.
 */

const nul = lazySchema(() => z.null());
const vaultStatus = lazySchema(() => z.object({ exists: z.boolean(), unlocked: z.boolean(), locked_until_ms: z.number().nullable().optional() }));
const walletIds = lazySchema(() => z.array(z.string()));
const phishingVerdict = lazySchema(() =>
  z.discriminatedUnion('verdict', [
    z.object({ verdict: z.literal('allowed'), listVersion: z.number() }),
    z.object({
      verdict: z.literal('blocked'),
      host: z.string(),
      kind: z.string(),
      matched: z.string(),
      source: z.string(),
      listVersion: z.number(),
    }),
    z.object({ verdict: z.literal('not_checked'), reason: z.string() }),
  ]),
);

export const PermitRequestSchema = z.object({
  kind: z.string(),
  wallet_id: z.string(),
  network: z.string(),
  signatures: z.number().int().nonnegative(),
  summary: z.array(z.string()),
});
export type PermitRequest = z.infer<typeof PermitRequestSchema>;

export interface ProxyFetchRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | null;
  timeout_ms: number | null;
}

/** Each command's answer schema, built when the command is first answered. */
const COMMAND_ANSWERS = {
  storage_init: nul,
  storage_get: () => z.string().nullable(),
  storage_set: nul,
  storage_remove: nul,
  storage_all_keys: () => z.array(z.string()),
  storage_close: nul,
  storage_quarantine: () => z.string(),
  storage_db_status: () => z.unknown(),
  storage_schedule_browser_data_reset: () => z.boolean(),
  storage_last_browser_data_reset: () => z.string().nullable(),
  secure_key_storage_class: () => z.unknown(),
  secure_key_dev_keyring_file: nul,
  secure_key_has: () => z.boolean(),
  secure_key_set: nul,
  secure_key_get: () => z.string(),
  secure_key_remove: nul,
  wallet_index_list_cmd: walletIds,
  wallet_index_sync: walletIds,
  wallet_seed_delete: nul,
  backup_store_mnemonic: nul,
  backup_reveal_mnemonic: () => z.string(),
  biometric_is_available: () => z.boolean(),
  biometric_enrolled_kinds: () => z.array(z.unknown()),
  biometric_authenticate: nul,
  onboarding_generate_mnemonic: () => z.object({ wallet_id: z.string(), word_count: z.number() }),
  onboarding_import_mnemonic: () => z.object({ wallet_id: z.string(), word_count: z.number() }),
  onboarding_find_wallet_with_phrase: () => z.object({ wallet_id: z.string().nullable() }),
  // The native command answers the number of legacy phrases it sealed; the status form is accepted too.
  vault_create: () => z.union([vaultStatus(), z.number().int().nonnegative()]),
  vault_unlock: nul,
  vault_lock: nul,
  vault_status: vaultStatus,
  vault_change_pin: nul,
  vault_seal_legacy: () => z.number(),
  vault_destroy: () => z.number(),
  signer_get_public_key: () => z.object({ pubkey_hex: z.string(), address: z.string().optional() }),
  signer_sign_digest: () => z.object({ scheme: z.string(), bytes: z.array(z.number().int().min(0).max(255)) }),
  signer_derive_many_pubkeys: () => z.array(z.object({ network_id: z.string(), scheme: z.string(), pubkey_hex: z.string() })),
  signer_prove_ownership: () => z.array(z.object({ network_id: z.string(), pubkey_hex: z.string(), signature_hex: z.string() })),
  signing_permit_request: () => z.object({ permit_id: z.string().regex(/^[0-9a-f]{32}$/), expires_in_ms: z.number().nonnegative() }),
  signing_permit_release: nul,
  signing_permit_reset: nul,
  proxy_fetch: () =>
    z.object({
      status: z.number().int(),
      status_text: z.string().optional(),
      headers: z.record(z.string(), z.string()),
      body: z.string(),
    }),
  phishing_check: phishingVerdict,
  phishing_status: () =>
    z.object({
      source: z.enum(['bundled', 'cache', 'remote', 'none']),
      version: z.number().nullable(),
      generatedAt: z.string().nullable(),
      stale: z.boolean(),
      ageDays: z.number().nullable(),
      lastAttemptAt: z.number().nullable(),
      lastError: z.string().nullable(),
      droppedEntries: z.number(),
    }),
  dapp_open_embedded: nul,
  dapp_close_embedded: nul,
  dapp_resize_embedded: nul,
  dapp_set_embedded_visible: nul,
  dapp_reload_embedded: nul,
  dapp_navigate_embedded: nul,
  dapp_back_embedded: nul,
  dapp_forward_embedded: nul,
  dapp_post_message: nul,
  dapp_reconcile: nul,
  export_save_file: () => z.string().nullable(),
  screen_shield_set: nul,
  security_debugger_present: () => z.boolean(),
} as const;

export type CommandName = keyof typeof COMMAND_ANSWERS;
export type CommandAnswer<N extends CommandName> = z.infer<ReturnType<(typeof COMMAND_ANSWERS)[N]>>;

type Rect = { x: number; y: number; width: number; height: number };
type KeyPathArgs = { change?: number; index?: number };

export interface CommandArgs {
  storage_init: { passphrase: string; saltHex: string; dbName: string };
  storage_get: { key: string };
  storage_set: { key: string; value: string };
  storage_remove: { key: string };
  storage_all_keys: Record<string, never>;
  storage_close: Record<string, never>;
  storage_quarantine: { dbName: string };
  storage_db_status: { dbName: string };
  storage_schedule_browser_data_reset: Record<string, never>;
  storage_last_browser_data_reset: Record<string, never>;
  secure_key_storage_class: Record<string, never>;
  secure_key_dev_keyring_file: Record<string, never>;
  secure_key_has: { account: string };
  secure_key_set: { account: string; secret: string; requireBiometric: boolean };
  secure_key_get: { account: string; requireBiometric: boolean };
  secure_key_remove: { account: string };
  wallet_index_list_cmd: Record<string, never>;
  wallet_index_sync: { walletIds: string[] };
  wallet_seed_delete: { walletId: string };
  backup_store_mnemonic: { walletId: string; mnemonic: string };
  backup_reveal_mnemonic: { walletId: string; pin: string };
  biometric_is_available: Record<string, never>;
  biometric_enrolled_kinds: Record<string, never>;
  biometric_authenticate: { reason: string };
  onboarding_generate_mnemonic: { wordCount: number; walletId: string };
  onboarding_import_mnemonic: { words: string[]; walletId: string };
  onboarding_find_wallet_with_phrase: { words: string[]; walletIds: string[] };
  vault_create: { pin: string; walletIds: string[] };
  vault_unlock: { pin: string };
  vault_lock: Record<string, never>;
  vault_status: Record<string, never>;
  vault_change_pin: { currentPin: string; newPin: string };
  vault_seal_legacy: { walletIds: string[] };
  vault_destroy: { walletIds: string[] };
  signer_get_public_key: { networkId: string; accountIndex: number; walletId: string } & KeyPathArgs;
  signer_sign_digest: { networkId: string; accountIndex: number; walletId: string; digest: number[] } & KeyPathArgs;
  signer_derive_many_pubkeys: { walletId: string; accountIndex: number; networkIds: string[] };
  signer_prove_ownership: { walletId: string; pushToken: string; entries: Array<{ network_id: string; address: string }> };
  signing_permit_request: { request: PermitRequest };
  signing_permit_release: { permitId: string };
  signing_permit_reset: Record<string, never>;
  proxy_fetch: { req: ProxyFetchRequest };
  phishing_check: { url: string };
  phishing_status: Record<string, never>;
  dapp_open_embedded: { label: string; url: string; injectedScript: string; allowPhishingHost?: string | null } & Rect;
  dapp_close_embedded: { label: string };
  dapp_resize_embedded: { label: string } & Rect;
  dapp_set_embedded_visible: { label: string; visible: boolean } & Rect;
  dapp_reload_embedded: { label: string };
  dapp_navigate_embedded: { label: string; url: string; allowPhishingHost?: string | null };
  dapp_back_embedded: { label: string };
  dapp_forward_embedded: { label: string };
  dapp_post_message: { label: string; generation: number; messageJson: string };
  dapp_reconcile: { label: string };
  export_save_file: { suggestedName: string; contents: number[] };
  screen_shield_set: { enabled: boolean };
  security_debugger_present: Record<string, never>;
}

const builtAnswers = new Map<CommandName, z.ZodType>();

/** The schema of a command's answer, built on the command's first answer and kept. */
function answerSchema(name: CommandName): z.ZodType {
  let schema = builtAnswers.get(name);
  if (!schema) {
    schema = COMMAND_ANSWERS[name]();
    builtAnswers.set(name, schema);
  }
  return schema;
}

/** Thrown when a command's answer does not have the shape the page relies on. */
export class UnexpectedAnswerError extends Error {
  override readonly name = 'UnexpectedAnswerError';
  constructor(
    readonly command: string,
    detail: string,
  ) {
    super(`Unexpected answer from ${command}: ${detail}`);
  }
}

/**
 * Sends a native command and checks its answer. A native failure rejects with
 * the native error value unchanged; an answer of the wrong shape rejects with
 * `UnexpectedAnswerError`.
 */
export async function callCommand<N extends CommandName>(name: N, args: CommandArgs[N]): Promise<CommandAnswer<N>> {
  const answer = await invoke(name, args as Record<string, unknown>);
  const parsed = answerSchema(name).safeParse(answer === undefined ? null : answer);
  if (!parsed.success) {
    const issue = parsed.error.issues[0];
    throw new UnexpectedAnswerError(name, issue ? `${issue.path.join('.') || '(root)'}: ${issue.message}` : 'invalid');
  }
  return parsed.data as CommandAnswer<N>;
}
