import { formatLogArgs } from './redact';
import { LOG_LEVEL, logPlugin } from '../../core/platform/plugins';

export const FORWARDED_INFO_TAGS = ['[bootstrap]', '[storage', '[installation]', '[main]'] as const;

export interface LogSink {
  info(line: string): Promise<unknown> | unknown;
  warn(line: string): Promise<unknown> | unknown;
  error(line: string): Promise<unknown> | unknown;
}

type ConsoleLike = Pick<Console, 'info' | 'warn' | 'error'>;

/** The native log through the logging plugin. */
export const pluginLogSink: LogSink = {
  info: (line) => logPlugin.log(LOG_LEVEL.info, line),
  warn: (line) => logPlugin.log(LOG_LEVEL.warn, line),
  error: (line) => logPlugin.log(LOG_LEVEL.error, line),
};

const installedConsoles = new WeakSet<object>();

/**
 * Wraps console.info, warn and error so that warnings, errors and tagged
 * info lines also reach the native log, redacted. Answers the function that
 * puts the previous methods back.
 */
export function installLogForwarder(sink: LogSink = pluginLogSink, con: ConsoleLike = console): () => void {
  if (installedConsoles.has(con)) return () => {};
  installedConsoles.add(con);
  const previous = { info: con.info, warn: con.warn, error: con.error };
  let forwarding = false;
  const forward = (level: keyof LogSink, args: unknown[]) => {
    // A failing sink may log itself; never forward from inside a forward.
    if (forwarding) return;
    forwarding = true;
    try {
      const line = formatLogArgs(args);
      void Promise.resolve()
        .then(() => sink[level](line))
        .catch(() => {});
    } catch {
      // forwarding is best effort
    } finally {
      forwarding = false;
    }
  };
  con.info = (...args: unknown[]) => {
    previous.info.apply(con, args);
    const first = args[0];
    if (typeof first === 'string' && FORWARDED_INFO_TAGS.some((t) => first.startsWith(t))) forward('info', args);
  };
  con.warn = (...args: unknown[]) => {
    previous.warn.apply(con, args);
    forward('warn', args);
  };
  con.error = (...args: unknown[]) => {
    previous.error.apply(con, args);
    forward('error', args);
  };
  return () => {
    con.info = previous.info;
    con.warn = previous.warn;
    con.error = previous.error;
    installedConsoles.delete(con);
  };
}

const installedWindows = new WeakSet<object>();

function rejectionText(reason: unknown): string {
  if (reason instanceof Error) {
    let s = `${reason.name}: ${reason.message}`;
    const cause = (reason as { cause?: unknown }).cause;
    if (cause instanceof Error) s += ` (cause: ${cause.name}: ${cause.message})`;
    return s;
  }
  return formatLogArgs([reason]);
}

/** Logs every unhandled rejection as a warning (which the forwarder sends on). */
export function installUnhandledRejectionLogger(win: Window = window): () => void {
  if (installedWindows.has(win)) return () => {};
  installedWindows.add(win);
  const onRejection = (ev: PromiseRejectionEvent) => {
    console.warn('[unhandled-rejection]', rejectionText(ev.reason));
    ev.preventDefault();
  };
  win.addEventListener('unhandledrejection', onRejection);
  return () => {
    win.removeEventListener('unhandledrejection', onRejection);
    installedWindows.delete(win);
  };
}
