/*
 * The page's only road to the native core. The native shell injects a bridge
 * object into the main view at document start; it offers
 * `invoke(name, args) → Promise` (rejecting with the command's JSON error
 * value or a plain text) and `listen(event, handler) → unlisten`.
 */

export type Unlisten = () => void;

export interface HostBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
}

/** The global under which the native shell installs the bridge. */
export const HOST_BRIDGE_GLOBAL = '__QARN_BRIDGE__';

let override: HostBridge | null = null;

function isBridge(v: unknown): v is HostBridge {
  return typeof v === 'object' && v !== null && typeof (v as HostBridge).invoke === 'function' && typeof (v as HostBridge).listen === 'function';
}

/** The installed bridge, or null while none is present. */
export function findHostBridge(): HostBridge | null {
  if (override) return override;
  const g = (globalThis as Record<string, unknown>)[HOST_BRIDGE_GLOBAL];
  return isBridge(g) ? g : null;
}

export function hasHostBridge(): boolean {
  return findHostBridge() !== null;
}

/** Replaces the bridge (tests and the fake host); null goes back to the global. */
export function setHostBridge(bridge: HostBridge | null): void {
  override = bridge;
}

/** Error thrown by `invoke` when no bridge is present. */
export const NO_BRIDGE_MESSAGE = 'The native command bridge is not available';

/** Sends one command; rejects with the native error value unchanged. */
export function invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
  const bridge = findHostBridge();
  if (!bridge) return Promise.reject(new Error(`${NO_BRIDGE_MESSAGE} (${name})`));
  try {
    return Promise.resolve(bridge.invoke(name, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a native event; answers the function that ends the subscription. */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = findHostBridge();
  if (!bridge) throw new Error(`${NO_BRIDGE_MESSAGE} (listen ${event})`);
  return await bridge.listen(event, handler);
}

/** Resolves once the bridge is present, checking every `stepMs`; resolves anyway after `timeoutMs`. */
export function waitForHostIpc(
  timeoutMs = 5000,
  stepMs = 50,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
): Promise<void> {
  return (async () => {
    let waited = 0;
    while (!hasHostBridge() && waited < timeoutMs) {
      await sleep(stepMs);
      waited += stepMs;
    }
  })();
}

/**
 * The text form of an error value: a string unchanged, an Error's message,
 * otherwise its JSON text (or its plain string form when JSON fails).
 */
export function errorTextForm(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    const j = JSON.stringify(e);
    if (typeof j === 'string') return j;
  } catch {
    // fall through
  }
  try {
    return String(e);
  } catch {
    return 'unexpected error';
  }
}

/** JSON text of an error value for messages such as "storage.set failed: <json>". */
export function errorJson(e: unknown): string {
  if (e instanceof Error) return JSON.stringify({ name: e.name, message: e.message });
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return errorTextForm(e);
  }
}
