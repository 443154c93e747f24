/** What stopped the start, in a person's words, by the kind of native failure in the message. */
export type StartFailureKind = 'keyring_missing' | 'keyring_silent' | 'prompt_dismissed' | 'keyring_locked' | 'credentials_damaged' | 'database' | 'other';

const SENTENCES: Readonly<Record<StartFailureKind, string>> = Object.freeze({
  keyring_missing:
    "Qarn keeps its keys in your desktop's keyring, and no keyring answered. Start a keyring such as GNOME Keyring (logging in to a full desktop session does this), then press Retry.",
  keyring_silent:
    'Your keyring did not answer. It may be locked and asking for your password in another window, or busy: unlock it or start it again, then press Retry.',
  prompt_dismissed: 'The keyring asked for your password and the prompt was closed. Press Retry and unlock the keyring to continue.',
  keyring_locked: 'Your keyring is locked. Press Retry and unlock it when your desktop asks for your password.',
  credentials_damaged: 'The key of the wallet database stored in your keyring is damaged. Qarn left it untouched, so nothing is lost.',
  database: 'The wallet database on this computer could not be opened. Nothing was deleted.',
  other: 'Something went wrong while Qarn was starting.',
});

export function classifyStartFailure(message: string): StartFailureKind {
  const m = message.toLowerCase();
  if (m.includes('malformed')) return 'credentials_damaged';
  if (m.includes('dismissed') || m.includes('user_cancelled') || m.includes('user cancelled')) return 'prompt_dismissed';
  if (m.includes('did not answer within') || m.includes('timeout was reached')) return 'keyring_silent';
  if (
    m.includes('keyring_unavailable') ||
    m.includes('keyring unavailable') ||
    m.includes('serviceunknown') ||
    m.includes('org.freedesktop.secrets') ||
    m.includes('secret service')
  )
    return 'keyring_missing';
  if (m.includes('secure store') && (m.includes('locked') || m.includes('authentication_failed'))) return 'keyring_locked';
  if (m.includes('database') || m.includes('storage init') || m.includes('.db')) return 'database';
  return 'other';
}

export function startFailureSentence(message: string): string {
  return SENTENCES[classifyStartFailure(message)];
}

function button(label: string, primary: boolean, light: boolean, onClick: () => void): HTMLButtonElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  Object.assign(b.style, {
    padding: '10px 20px',
    borderRadius: '10px',
    fontSize: '14px',
    fontWeight: '600',
    cursor: 'pointer',
    border: primary ? 'none' : `1px solid ${light ? '#E5E7EB' : '#2A2A2A'}`,
    background: primary ? (light ? '#1B7459' : '#1F8465') : 'transparent',
    color: primary ? '#FFFFFF' : light ? '#1A1A1A' : '#FFFFFF',
  });
  b.addEventListener('click', onClick);
  return b;
}

/**
 * Replaces the page with a plain start-failure message: a sentence for the kind
 * of failure, the technical text folded below it, and Retry and Quit. Every
 * outside text goes in as text, never HTML.
 */
export function renderFatal(root: HTMLElement, message: string): void {
  const light = document.documentElement.getAttribute('data-theme') === 'light';
  root.replaceChildren();
  const box = document.createElement('div');
  box.setAttribute('role', 'alert');
  box.setAttribute('data-testid', 'bootstrap-fatal');
  box.setAttribute('data-kind', classifyStartFailure(message));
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
  h.textContent = 'Qarn could not start';
  Object.assign(h.style, { fontSize: '20px', fontWeight: '600', margin: '0' });
  const sentence = document.createElement('p');
  sentence.setAttribute('data-testid', 'bootstrap-fatal-sentence');
  sentence.textContent = startFailureSentence(message);
  Object.assign(sentence.style, { fontSize: '14px', lineHeight: '20px', margin: '0' });

  const details = document.createElement('details');
  const summary = document.createElement('summary');
  summary.textContent = 'Technical details';
  Object.assign(summary.style, { fontSize: '13px', cursor: 'pointer', color: light ? '#4B5563' : '#9CA3AF' });
  const msg = document.createElement('p');
  msg.setAttribute('data-testid', 'bootstrap-fatal-technical');
  msg.textContent = message;
  Object.assign(msg.style, {
    fontSize: '14px',
    lineHeight: '20px',
    color: light ? '#4B5563' : '#9CA3AF',
    whiteSpace: 'pre-wrap',
    margin: '8px 0 0',
    overflowWrap: 'anywhere',
    userSelect: 'text',
    webkitUserSelect: 'text',
  });
  details.append(summary, msg);

  const advice = document.createElement('p');
  advice.textContent =
    'Quit Qarn and start it again once the cause above is addressed. Nothing was deleted. If it keeps happening, back up the app data folder before anything else and contact support with the log file.';
  Object.assign(advice.style, { fontSize: '13px', lineHeight: '18px', margin: '0' });

  const actions = document.createElement('div');
  Object.assign(actions.style, { display: 'flex', gap: '12px', marginTop: '8px' });
  // Retry starts the page again; Quit closes the main window, which ends the program.
  actions.append(
    button('Retry', true, light, () => window.location.reload()),
    button('Quit', false, light, () => window.close()),
  );
  col.append(h, sentence, details, advice, actions);
  box.append(col);
  root.append(box);
}
