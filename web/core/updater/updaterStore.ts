import { create } from 'zustand';
import { z } from '../zod';
import { hasHostBridge, invoke, listen } from '../platform/hostBridge';

/*
 * The one update state of the page. The native updater plugin checks the feed,
 * downloads, verifies the package's signature and installs it; this store drives
 * it and keeps what the banner and the software-update page show. Nothing throws
 * out of the store: every plugin failure becomes the error state.
 */

export const AUTO_CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

export const BUNDLE_TYPES = ['appimage', 'deb', 'rpm', 'nsis', 'msi', 'app'] as const;
export type BundleType = (typeof BUNDLE_TYPES)[number];

export function needsPrivilegedInstall(bundle: BundleType | null): boolean {
  return bundle === 'deb' || bundle === 'rpm';
}

export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  notes: string;
  pubDate: string | null;
}

export type UpdateErrorKind = 'network' | 'signature' | 'install' | 'unsupported' | 'unknown';
export interface UpdateError {
  kind: UpdateErrorKind;
  message: string;
}

export type UpdateState =
  | { status: 'idle' }
  | { status: 'checking' }
  | { status: 'up-to-date'; checkedAt: number }
  | { status: 'available'; update: AvailableUpdate; checkedAt: number }
  | { status: 'downloading'; update: AvailableUpdate; downloadedBytes: number; totalBytes: number | null }
  | { status: 'downloaded'; update: AvailableUpdate }
  | { status: 'ready'; update: AvailableUpdate }
  | { status: 'error'; error: UpdateError; checkedAt: number };

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The plugin's update object. */
export interface UpdateHandle {
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
  download(onEvent?: (e: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void>;
}

export interface UpdaterPort {
  check(): Promise<UpdateHandle | null>;
  relaunch(): Promise<void>;
  bundleType(): Promise<BundleType | null>;
}

const ERROR_TEXT: Record<UpdateErrorKind, string> = {
  network: 'Could not reach the update server',
  signature: 'Update rejected: the signature did not verify. Do not install it.',
  install: 'The update downloaded but could not be installed',
  unsupported: 'This copy of Qarn Wallet does not update itself',
  unknown: 'Update check failed',
};

export function describeError(kind: UpdateErrorKind): string {
  return ERROR_TEXT[kind];
}

export function describeState(state: UpdateState): string {
  switch (state.status) {
    case 'idle':
      return 'Not checked yet';
    case 'checking':
      return 'Checking for updates…';
    case 'up-to-date':
      return 'You are on the latest version';
    case 'available':
      return `Version ${state.update.version} is available`;
    case 'downloading':
      return 'Downloading update…';
    case 'downloaded':
      return `Version ${state.update.version} is downloaded — install to apply (you will be asked for your password)`;
    case 'ready':
      return `Version ${state.update.version} is ready — restart to apply`;
    case 'error':
      return describeError(state.error.kind);
    default: {
      const never: never = state;
      throw new Error(`Unexpected value: ${JSON.stringify(never)}`);
    }
  }
}

function messageOf(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** Sorts a failure by the words of its message; `fallback` for a message that says nothing known. */
export function classifyUpdateError(e: unknown, fallback: UpdateErrorKind = 'unknown'): UpdateError {
  const message = messageOf(e);
  const m = message.toLowerCase();
  const has = (words: string[]) => words.some((w) => m.includes(w));
  let kind: UpdateErrorKind = fallback;
  if (has(['signature', 'verif', 'minisign', 'untrusted'])) kind = 'signature';
  else if (has(['network', 'fetch', 'timeout', 'dns', 'connect', 'request'])) kind = 'network';
  else if (has(['install', 'permission', 'denied', 'binary format', 'authentication', 'mount point'])) kind = 'install';
  else if (has(['not available', 'unsupported', 'disabled'])) kind = 'unsupported';
  return { kind, message };
}

// ---- the host port over the native plugin

const checkAnswer = z
  .object({
    rid: z.number().int().nonnegative(),
    version: z.string(),
    currentVersion: z.string(),
    body: z.string().nullable().optional(),
    date: z.string().nullable().optional(),
  })
  .nullable();

const progressPayload = z.object({
  rid: z.number(),
  event: z.enum(['Started', 'Progress', 'Finished']),
  data: z.record(z.string(), z.unknown()).optional(),
});

function toDownloadEvent(p: z.infer<typeof progressPayload>): DownloadEvent {
  if (p.event === 'Started') {
    const len = p.data?.contentLength;
    return { event: 'Started', data: { contentLength: typeof len === 'number' ? len : null } };
  }
  if (p.event === 'Progress') {
    const len = p.data?.chunkLength;
    return { event: 'Progress', data: { chunkLength: typeof len === 'number' ? len : 0 } };
  }
  return { event: 'Finished' };
}

async function withProgress(rid: number, command: string, onEvent?: (e: DownloadEvent) => void): Promise<void> {
  const unlisten = onEvent
    ? await listen('updater://progress', (payload) => {
        const p = progressPayload.safeParse(payload);
        if (p.success && p.data.rid === rid) onEvent(toDownloadEvent(p.data));
      })
    : null;
  try {
    await invoke(`plugin:updater|${command}`, { rid });
  } finally {
    unlisten?.();
  }
}

export const hostUpdaterPort: UpdaterPort = {
  async check() {
    const answer = checkAnswer.safeParse((await invoke('plugin:updater|check', {})) ?? null);
    if (!answer.success) throw new Error('Unexpected answer from the update check');
    if (!answer.data) return null;
    const { rid, ...facts } = answer.data;
    return {
      ...facts,
      download: (onEvent) => withProgress(rid, 'download', onEvent),
      install: () => withProgress(rid, 'install'),
      downloadAndInstall: (onEvent) => withProgress(rid, 'download_and_install', onEvent),
    };
  },
  async relaunch() {
    await invoke('plugin:process|restart', {});
  },
  async bundleType() {
    try {
      const t = await invoke('plugin:app|bundle_type', {});
      return typeof t === 'string' && (BUNDLE_TYPES as readonly string[]).includes(t) ? (t as BundleType) : null;
    } catch {
      return null;
    }
  },
};

export function isUpdaterAvailable(): boolean {
  return hasHostBridge();
}

// ---- the store

interface UpdaterStore {
  state: UpdateState;
  handle: UpdateHandle | null;
  handleDownloaded: boolean;
  lastAutoCheckAt: number | null;
  restartPromptDismissed: boolean;
  check(port?: UpdaterPort): Promise<void>;
  download(): Promise<void>;
  install(): Promise<void>;
  restart(port?: UpdaterPort): Promise<void>;
  maybeAutoCheck(port?: UpdaterPort, now?: number): Promise<void>;
  dismissRestartPrompt(): void;
  reset(): void;
}

const INITIAL = {
  state: { status: 'idle' } as UpdateState,
  handle: null,
  handleDownloaded: false,
  lastAutoCheckAt: null,
  restartPromptDismissed: false,
};

function recordOf(h: UpdateHandle): AvailableUpdate {
  return { version: h.version, currentVersion: h.currentVersion, notes: h.body ?? '', pubDate: h.date ?? null };
}

export const useUpdaterStore = create<UpdaterStore>((set, get) => {
  /** Counts bytes from Started to Finished; reports only while the state is still downloading. */
  const progressReporter = (update: AvailableUpdate) => {
    let downloaded = 0;
    let total: number | null = null;
    const report = () => {
      if (get().state.status !== 'downloading') return;
      set({ state: { status: 'downloading', update, downloadedBytes: downloaded, totalBytes: total } });
    };
    return (e: DownloadEvent) => {
      switch (e.event) {
        case 'Started':
          downloaded = 0;
          total = e.data.contentLength ?? null;
          break;
        case 'Progress':
          downloaded += e.data.chunkLength;
          break;
        case 'Finished':
          total = total ?? downloaded;
          break;
        default: {
          const never: never = e;
          throw new Error(`Unexpected value: ${JSON.stringify(never)}`);
        }
      }
      report();
    };
  };

  const fail = (error: UpdateError, keepHandle: boolean) =>
    set({ state: { status: 'error', error, checkedAt: Date.now() }, ...(keepHandle ? {} : { handle: null, handleDownloaded: false }) });

  return {
    ...INITIAL,

    async check(port = hostUpdaterPort) {
      const s = get().state.status;
      if (s === 'checking' || s === 'downloading' || s === 'downloaded' || s === 'ready') return;
      set({ state: { status: 'checking' }, handleDownloaded: false });
      try {
        const handle = await port.check();
        if (!handle) set({ state: { status: 'up-to-date', checkedAt: Date.now() }, handle: null });
        else set({ state: { status: 'available', update: recordOf(handle), checkedAt: Date.now() }, handle });
      } catch (e) {
        fail(classifyUpdateError(e), false);
      }
    },

    async download() {
      const { handle, state } = get();
      if (!handle || state.status !== 'available') return;
      const update = state.update;
      set({ state: { status: 'downloading', update, downloadedBytes: 0, totalBytes: null } });
      try {
        await handle.download(progressReporter(update));
        set({ state: { status: 'downloaded', update }, handleDownloaded: true });
      } catch (e) {
        fail(classifyUpdateError(e, 'install'), false);
      }
    },

    async install() {
      const { handle, state, handleDownloaded } = get();
      if (!handle) return;
      const update = recordOf(handle);
      if (handleDownloaded && (state.status === 'downloaded' || state.status === 'error')) {
        try {
          await handle.install();
          set({ state: { status: 'ready', update }, handleDownloaded: false });
        } catch (e) {
          fail(classifyUpdateError(e, 'install'), true);
        }
        return;
      }
      if (state.status !== 'available') return;
      set({ state: { status: 'downloading', update, downloadedBytes: 0, totalBytes: null } });
      try {
        await handle.downloadAndInstall(progressReporter(update));
        set({ state: { status: 'ready', update } });
      } catch (e) {
        fail(classifyUpdateError(e, 'install'), false);
      }
    },

    async restart(port = hostUpdaterPort) {
      if (get().state.status !== 'ready') return;
      try {
        await port.relaunch();
      } catch (e) {
        fail(classifyUpdateError(e), true);
      }
    },

    async maybeAutoCheck(port = hostUpdaterPort, now = Date.now()) {
      const last = get().lastAutoCheckAt;
      if (last !== null && now - last < AUTO_CHECK_INTERVAL_MS) return;
      set({ lastAutoCheckAt: now });
      await get().check(port);
      if (get().state.status !== 'available') return;
      const bundle = await port.bundleType().catch(() => null);
      if (needsPrivilegedInstall(bundle)) await get().download();
      else await get().install();
    },

    dismissRestartPrompt() {
      set({ restartPromptDismissed: true });
    },

    reset() {
      set({ ...INITIAL, state: { status: 'idle' } });
    },
  };
});
