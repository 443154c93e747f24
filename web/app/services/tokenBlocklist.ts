/*
 * Refreshes the token blocklist from the relay every 6 hours. A failed or
 * invalid answer keeps the stored list; the list's format and store belong to
 * the transaction-safety layer, injected here.
 */

export const TOKEN_BLOCKLIST_REFRESH_MS = 6 * 60 * 60 * 1000;

export type BlocklistRefreshError =
  | { kind: 'proxy_unavailable' }
  | { kind: 'http_error'; status: number }
  | { kind: 'network_error'; message: string }
  | { kind: 'invalid_body'; issues: unknown };

export type BlocklistResult<L> = { ok: true; list: L } | { ok: false; error: BlocklistRefreshError };

export interface BlocklistDeps<L> {
  isRelayAvailable(): boolean;
  /** GET of the relay service "token-blocklist". */
  fetchBlocklist(): Promise<{ ok: boolean; status: number; json(): Promise<unknown> }>;
  parse(body: unknown): { success: true; data: L } | { success: false; issues: unknown };
  setCache(list: L, at: number): void;
  now(): number;
  /**
   * Calls `fn` whenever the relay becomes usable (the installation's
   * enrolment finishing after start); answers the unsubscribe function.
   */
  onRelayUsable?(fn: () => void): () => void;
}

export async function refreshTokenBlocklist<L>(deps: BlocklistDeps<L>): Promise<BlocklistResult<L>> {
  if (!deps.isRelayAvailable()) return { ok: false, error: { kind: 'proxy_unavailable' } };
  const failed = (error: BlocklistRefreshError): BlocklistResult<L> => {
    console.warn('[token-blocklist] refresh failed, keeping the previous list:', error);
    return { ok: false, error };
  };
  let body: unknown;
  try {
    const response = await deps.fetchBlocklist();
    if (!response.ok) return failed({ kind: 'http_error', status: response.status });
    body = await response.json();
  } catch (e) {
    return failed({ kind: 'network_error', message: e instanceof Error ? e.message : String(e) });
  }
  const parsed = deps.parse(body);
  if (!parsed.success) return failed({ kind: 'invalid_body', issues: parsed.issues });
  deps.setCache(parsed.data, deps.now());
  return { ok: true, list: parsed.data };
}

/** Refreshes now, every 6 hours and when the relay becomes usable; answers the stop function. */
export function startTokenBlocklistSync<L>(
  deps: BlocklistDeps<L>,
  every: (ms: number, fn: () => void) => () => void = (ms, fn) => {
    const t = setInterval(fn, ms);
    return () => clearInterval(t);
  },
): () => void {
  const run = () => void refreshTokenBlocklist(deps);
  run();
  const stopTimer = every(TOKEN_BLOCKLIST_REFRESH_MS, run);
  const stopWatch = deps.onRelayUsable?.(run);
  return () => {
    stopTimer();
    stopWatch?.();
  };
}
