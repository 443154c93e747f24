import { Err, Ok, type Result } from '../core/errors/result';
import { getContainer } from '../core/platform/container';
import { useWalletStore } from '../core/stores/walletStore';
import { callCommand } from '../core/platform/commands';
import { buildPublicConfig } from '../relay/publicConfig';
import { useDAppStore, wcRespondAllowed, type WcProposal, type WcValidation } from './dappStore';

/*
 * WalletConnect v2 for the wallet side: one client for the page's life,
 * started in the background at start-up, with its libraries loaded only then.
 * Its records (the session keys among them) live in the encrypted database
 * under "wc:" keys, and the client logs nothing, so no key reaches the log.
 * Proposals and requests wait in the dApp store for the WalletConnect dialogs.
 */

export type PairError = { kind: 'not_initialised' } | { kind: 'invalid_uri' } | { kind: string; message?: string };

interface WcMetadata {
  name?: string;
  url?: string;
}

interface WcVerifyContext {
  verified?: { origin?: string; validation?: string; isScam?: boolean | null };
}

export interface WcSessionRecord {
  topic: string;
  peer?: { metadata?: WcMetadata };
}

/** What the service uses of the WalletConnect wallet client. */
export interface WcClient {
  pair(p: { uri: string }): Promise<unknown>;
  approveSession(p: { id: number; namespaces: Record<string, unknown> }): Promise<WcSessionRecord>;
  rejectSession(p: { id: number; reason: { code: number; message: string } }): Promise<unknown>;
  respondSessionRequest(p: {
    topic: string;
    response: { id: number; jsonrpc: '2.0'; result?: unknown; error?: { code: number; message: string; data?: unknown } };
  }): Promise<unknown>;
  disconnectSession(p: { topic: string; reason: { code: number; message: string } }): Promise<unknown>;
  getActiveSessions(): Record<string, WcSessionRecord>;
  on(event: string, listener: (args: never) => void): unknown;
}

export type WcClientFactory = (projectId: string) => Promise<WcClient>;

export const WC_STORAGE_PREFIX = 'wc:';
const USER_REJECTED = { code: 5000, message: 'User rejected.' };
const USER_DISCONNECTED = { code: 6000, message: 'User disconnected.' };
const UNAUTHORIZED_REQUEST = { code: 3001, message: 'Unauthorized method.' };

/** WalletConnect's key-value storage over the encrypted database. */
export function encryptedWcStorage() {
  const db = () => getContainer().storage;
  const key = (k: string) => WC_STORAGE_PREFIX + k;
  const read = async <T>(k: string): Promise<T | undefined> => {
    const r = await db().get(key(k));
    if (!r.ok) return undefined;
    try {
      return JSON.parse(r.value) as T;
    } catch {
      return undefined;
    }
  };
  const keys = async (): Promise<string[]> => {
    const r = await db().getAllKeys();
    return r.ok ? r.value.filter((k) => k.startsWith(WC_STORAGE_PREFIX)).map((k) => k.slice(WC_STORAGE_PREFIX.length)) : [];
  };
  return {
    getKeys: keys,
    getEntries: async <T>(): Promise<Array<[string, T]>> => {
      const out: Array<[string, T]> = [];
      for (const k of await keys()) {
        const v = await read<T>(k);
        if (v !== undefined) out.push([k, v]);
      }
      return out;
    },
    getItem: read,
    setItem: async <T>(k: string, value: T): Promise<void> => {
      const r = await db().set(key(k), JSON.stringify(value));
      if (!r.ok) throw new Error(`WalletConnect storage write failed (${r.error.kind})`);
    },
    removeItem: async (k: string): Promise<void> => {
      await db().remove(key(k));
    },
  };
}

/** The real client, its libraries loaded on demand, on the relay of the build setting (WalletConnect's own when it is empty). */
export const walletKitFactory =
  (relayUrl: string = buildPublicConfig().wcRelayUrl): WcClientFactory =>
  async (projectId) => {
    const [{ Core }, { WalletKit }] = await Promise.all([import('@walletconnect/core'), import('@reown/walletkit')]);
    const core = new Core({ projectId, logger: 'silent', storage: encryptedWcStorage() as never, telemetryEnabled: false, ...(relayUrl ? { relayUrl } : {}) });
    const kit = await WalletKit.init({
      core: core as never,
      metadata: { name: 'Qarn Wallet', description: 'Qarn Wallet for desktop', url: 'https://qarn.app', icons: [] },
    });
    return kit as unknown as WcClient;
  };

export const loadWalletKit: WcClientFactory = walletKitFactory();

let client: WcClient | null = null;
/** Set when the start found no project id: pairing then says so instead of a failed start. */
let noProjectId = false;
let onRefusal: ((message: string) => void) | null = null;

/** Who is told when a proposal is refused without asking the person (the interface shows a notice). */
export function onWcRefusal(fn: ((message: string) => void) | null): void {
  onRefusal = fn;
}
let attempt: Promise<void> | null = null;
let running: Promise<void> | null = null;

const validationOf = (v: unknown): WcValidation => (v === 'VALID' || v === 'INVALID' ? v : 'UNKNOWN');

function chainsOf(ns: unknown): string[] {
  const out: string[] = [];
  if (typeof ns !== 'object' || ns === null) return out;
  for (const [key, value] of Object.entries(ns as Record<string, { chains?: unknown }>)) {
    const chains = Array.isArray(value?.chains) ? value.chains : key.includes(':') ? [key] : [];
    for (const c of chains) if (typeof c === 'string' && !out.includes(c)) out.push(c);
  }
  return out;
}

/** The eip155 methods or events a proposal's namespaces ask for. */
function namesOf(ns: unknown, field: 'methods' | 'events'): string[] {
  const out: string[] = [];
  if (typeof ns !== 'object' || ns === null) return out;
  for (const [key, value] of Object.entries(ns as Record<string, Record<string, unknown>>)) {
    if (key !== 'eip155' && !key.startsWith('eip155:')) continue;
    const list = value?.[field];
    if (Array.isArray(list)) for (const m of list) if (typeof m === 'string' && !out.includes(m)) out.push(m);
  }
  return out;
}

/** An https origin of a claimed or verified URL, or null. */
function httpsOrigin(url: string): string | null {
  try {
    const u = new URL(url);
    return u.protocol === 'https:' ? u.origin : null;
  } catch {
    return null;
  }
}

/**
 * Refuses a dApp whose claimed or verified origin the phishing list blocks,
 * lookalikes of protected names among them. A list that could not judge
 * refuses nothing (the dialog still shows the origin as unverified).
 */
export async function wcOriginRefusal(
  urls: readonly string[],
  check: (url: string) => Promise<{ verdict: string; matched?: string }> = (url) => callCommand('phishing_check', { url }),
): Promise<string | null> {
  for (const url of urls) {
    const origin = httpsOrigin(url);
    if (!origin) continue;
    try {
      const v = await check(origin);
      if (v.verdict === 'blocked') return `${origin} is on the phishing list${v.matched ? ` (it looks like ${v.matched})` : ''}. Qarn refused to connect it.`;
    } catch {
      // The check is not available; the origin stays marked as unverified.
    }
  }
  return null;
}

const PEER_RATE_REFUSED = { code: 5000, message: 'Too many requests waiting.' };

function wire(c: WcClient): void {
  c.on('session_proposal', ((e: {
    id: number;
    params?: { proposer?: { metadata?: WcMetadata }; requiredNamespaces?: unknown; optionalNamespaces?: unknown };
    verifyContext?: WcVerifyContext;
  }) => {
    const v = e.verifyContext?.verified;
    const claimed = e.params?.proposer?.metadata?.url ?? '';
    const proposal: WcProposal = {
      id: e.id,
      peerName: e.params?.proposer?.metadata?.name ?? 'A dApp',
      origin: v?.origin ?? claimed,
      validation: validationOf(v?.validation),
      isScam: v?.isScam === true,
      chains: [...chainsOf(e.params?.requiredNamespaces), ...chainsOf(e.params?.optionalNamespaces)].filter((x, i, a) => a.indexOf(x) === i),
      methods: [...namesOf(e.params?.requiredNamespaces, 'methods'), ...namesOf(e.params?.optionalNamespaces, 'methods')].filter(
        (x, i, a) => a.indexOf(x) === i,
      ),
      events: [...namesOf(e.params?.requiredNamespaces, 'events'), ...namesOf(e.params?.optionalNamespaces, 'events')].filter((x, i, a) => a.indexOf(x) === i),
    };
    void (async () => {
      const refusal = await wcOriginRefusal([claimed, v?.origin ?? ''].filter((x, i, a) => x && a.indexOf(x) === i));
      if (refusal) {
        console.warn('[wc] refused a proposal from a listed phishing origin');
        await c.rejectSession({ id: e.id, reason: { code: 5000, message: 'Origin refused.' } }).catch(() => {});
        onRefusal?.(refusal);
        return;
      }
      // A proposal waits behind the one on screen; it never replaces it.
      if (!useDAppStore.getState().setPendingProposal(proposal)) {
        await c.rejectSession({ id: e.id, reason: PEER_RATE_REFUSED }).catch(() => {});
      }
    })();
  }) as never);
  c.on('session_request', ((e: {
    id: number;
    topic: string;
    params?: { request?: { method?: string; params?: unknown }; chainId?: string };
    verifyContext?: WcVerifyContext;
  }) => {
    const st = useDAppStore.getState();
    const session = st.sessions.find((s) => s.topic === e.topic);
    const verified = e.verifyContext?.verified;
    const request = {
      topic: e.topic,
      id: e.id,
      method: e.params?.request?.method ?? '',
      params: e.params?.request?.params,
      chainId: e.params?.chainId,
      origin: verified?.origin ?? session?.peerUrl ?? '',
      validation: verified?.origin ? validationOf(verified.validation) : ('UNKNOWN' as const),
      peerName: session?.peerName,
    };
    // A session of another wallet, or a method the session was not granted, never answers.
    if (!wcRespondAllowed(request, st.sessions, useWalletStore.getState().activeWalletId)) {
      void c.respondSessionRequest({ topic: e.topic, response: { id: e.id, jsonrpc: '2.0', error: UNAUTHORIZED_REQUEST } }).catch(() => {});
      return;
    }
    // Requests queue and are shown one at a time; each is answered, none replaces another.
    if (!st.setPendingRequest(request)) {
      void c.respondSessionRequest({ topic: e.topic, response: { id: e.id, jsonrpc: '2.0', error: PEER_RATE_REFUSED } }).catch(() => {});
    }
  }) as never);
  c.on('session_delete', ((e: { topic: string }) => useDAppStore.getState().removeSession(e.topic)) as never);
}

/** Starts WalletConnect once; later calls share the first start. The promise settles when the start ended, well or not. */
export function initWC(projectId: string, createClient: WcClientFactory = loadWalletKit): Promise<void> {
  if (attempt) return attempt;
  attempt = (async () => {
    if (!projectId) {
      noProjectId = true;
      console.warn('[wc] missing projectId — WalletConnect disabled');
      return;
    }
    noProjectId = false;
    try {
      await Promise.resolve(useDAppStore.persist.rehydrate()).catch(() => {});
      const c = await createClient(projectId);
      wire(c);
      client = c;
      useDAppStore.getState().keepSessions(new Set(Object.keys(c.getActiveSessions())));
    } catch (e) {
      console.warn('[wc] WalletConnect could not start:', e instanceof Error ? e.message : String(e));
    }
  })();
  running = attempt.finally(() => {
    running = null;
  });
  return attempt;
}

export function isWCReady(): boolean {
  return client !== null;
}

/** True when the start found no project id: WalletConnect cannot run in this wallet at all. */
export function isWCAbsent(): boolean {
  return noProjectId;
}

export const WC_ABSENT_TEXT = 'This wallet does not connect to dApps through WalletConnect.';

export function whenWCReady(): Promise<void> {
  return running ?? Promise.resolve();
}

/** Forgets the client; only tests start a second page life in one process. */
export function resetWalletConnectForTests(): void {
  client = null;
  attempt = null;
  running = null;
  noProjectId = false;
}

function libraryError(e: unknown): { kind: string; message?: string } {
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : undefined;
  const name = e instanceof Error && e.name && e.name !== 'Error' ? e.name : 'walletconnect_error';
  return message === undefined ? { kind: name } : { kind: name, message };
}

async function withClient<T>(run: (c: WcClient) => Promise<T>): Promise<Result<T, PairError>> {
  if (!client) return Err({ kind: 'not_initialised' });
  try {
    return Ok(await run(client));
  } catch (e) {
    return Err(libraryError(e));
  }
}

/** What the person is told when pairing fails. */
export function pairErrorText(e: PairError): string {
  if (e.kind === 'invalid_uri') return 'Not a valid WalletConnect link';
  if (e.kind === 'not_initialised') return noProjectId ? WC_ABSENT_TEXT : 'WalletConnect could not start on this profile';
  return 'Could not pair with the dApp';
}

export async function pair(uri: string): Promise<Result<void, PairError>> {
  if (typeof uri !== 'string' || !uri.startsWith('wc:') || !uri.includes('@')) return Err({ kind: 'invalid_uri' });
  return withClient(async (c) => void (await c.pair({ uri })));
}

/** Whether the client still has the session; a client that cannot say is taken to have it. */
function holdsSession(c: WcClient, topic: string): boolean {
  try {
    return Object.hasOwn(c.getActiveSessions(), topic);
  } catch {
    return true;
  }
}

/** The WalletConnect operations behind the interface; each answers a result. */
export const wcService = {
  pair,
  disconnectSession: (topic: string) =>
    withClient(async (c) => {
      try {
        await c.disconnectSession({ topic, reason: USER_DISCONNECTED });
      } catch (e) {
        // A session the client still holds stays listed, so the person can try again.
        if (!holdsSession(c, topic)) useDAppStore.getState().removeSession(topic);
        throw e;
      }
      useDAppStore.getState().removeSession(topic);
    }),
  approveSession: (proposalId: number, namespaces: Record<string, unknown>) =>
    withClient(async (c) => {
      const walletId = useWalletStore.getState().activeWalletId;
      if (!walletId) throw new Error('no active wallet');
      const s = await c.approveSession({ id: proposalId, namespaces });
      const granted = (namespaces.eip155 as { methods?: unknown } | undefined)?.methods;
      useDAppStore.getState().addSession({
        topic: s.topic,
        walletId,
        peerName: s.peer?.metadata?.name ?? 'A dApp',
        peerUrl: s.peer?.metadata?.url ?? '',
        methods: Array.isArray(granted) ? granted.filter((m): m is string => typeof m === 'string') : [],
      });
    }),
  rejectSession: (proposalId: number) => withClient(async (c) => void (await c.rejectSession({ id: proposalId, reason: USER_REJECTED }))),
  respondRequest: (topic: string, id: number, result: unknown) =>
    withClient(async (c) => void (await c.respondSessionRequest({ topic, response: { id, jsonrpc: '2.0', result } }))),
  /** Refuses a request: as the person's no with `message`, or with the node's own `error` (a revert, code 3 with its data). */
  rejectRequest: (topic: string, id: number, message: string, error?: { code: number; message: string; data?: unknown }) =>
    withClient(
      async (c) => void (await c.respondSessionRequest({ topic, response: { id, jsonrpc: '2.0', error: error ?? { code: USER_REJECTED.code, message } } })),
    ),
};
