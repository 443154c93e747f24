/*
 * The start-up screen for a keyring that does not answer at once. The database
 * credentials are read from the desktop's keyring before anything can be shown;
 * a locked keyring may be asking for a password in a window of its own, or a
 * keyring service may take the call and never answer. After a second without an
 * answer the page says what it waits for, with Quit; the wait itself stays
 * bounded by the native side, after which the start-up failure page with Retry
 * replaces this screen.
 */

export const KEYRING_WAIT_SCREEN_MS = 1000;

export interface KeyringWaitOptions {
  /** Shows the waiting screen; answers the function that removes it. */
  show: () => () => void;
  ms?: number;
  schedule?: (fn: () => void, ms: number) => () => void;
}

const defaultSchedule = (fn: () => void, ms: number) => {
  const t = setTimeout(fn, ms);
  return () => clearTimeout(t);
};

/** Runs a keyring call; if it has not answered after `ms`, shows the waiting screen until it does. */
export async function whileKeyringAnswers<T>(call: () => Promise<T>, options: KeyringWaitOptions): Promise<T> {
  let hide: (() => void) | null = null;
  const cancel = (options.schedule ?? defaultSchedule)(() => {
    console.warn('[bootstrap] the system keyring has not answered yet — showing the waiting screen');
    hide = options.show();
  }, options.ms ?? KEYRING_WAIT_SCREEN_MS);
  try {
    return await call();
  } finally {
    cancel();
    (hide as (() => void) | null)?.();
  }
}

/** The waiting screen inside `root`, as plain elements (React is not loaded yet); answers its remover. */
export function renderKeyringWait(root: HTMLElement): () => void {
  const light = document.documentElement.getAttribute('data-theme') === 'light';
  const box = document.createElement('div');
  box.setAttribute('role', 'status');
  box.setAttribute('data-testid', 'keyring-wait');
  // When it appeared, in the page's own time since it began loading.
  box.setAttribute('data-shown-at', String(Math.round(performance.now())));
  Object.assign(box.style, {
    minHeight: '100vh',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    boxSizing: 'border-box',
    padding: '32px',
    background: light ? '#FFFFFF' : '#0D0D0D',
    color: light ? '#1A1A1A' : '#FFFFFF',
    fontFamily: 'system-ui, sans-serif',
  });
  const col = document.createElement('div');
  Object.assign(col.style, { maxWidth: '520px', display: 'flex', flexDirection: 'column', gap: '12px' });
  const h = document.createElement('h1');
  h.textContent = 'Waiting for the system keyring';
  Object.assign(h.style, { fontSize: '20px', fontWeight: '600', margin: '0' });
  const p = document.createElement('p');
  p.setAttribute('data-testid', 'keyring-wait-sentence');
  p.textContent =
    "Qarn keeps its keys in your desktop's keyring and is waiting for it to answer. The keyring may be locked, or asking for your password in another window.";
  Object.assign(p.style, { fontSize: '14px', lineHeight: '20px', margin: '0', color: light ? '#4B5563' : '#9CA3AF' });
  const quit = document.createElement('button');
  quit.type = 'button';
  quit.textContent = 'Quit';
  Object.assign(quit.style, {
    alignSelf: 'flex-start',
    marginTop: '8px',
    padding: '10px 20px',
    borderRadius: '10px',
    fontSize: '14px',
    fontWeight: '600',
    cursor: 'pointer',
    border: `1px solid ${light ? '#E5E7EB' : '#2A2A2A'}`,
    background: 'transparent',
    color: light ? '#1A1A1A' : '#FFFFFF',
  });
  // Closing the main window ends the program.
  quit.addEventListener('click', () => window.close());
  col.append(h, p, quit);
  box.append(col);
  root.append(box);
  return () => box.remove();
}
