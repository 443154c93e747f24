/** Replaces the page with a plain start-failure message; every outside text goes in as text, never HTML. */
export function renderFatal(root: HTMLElement, message: string): void {
  const light = document.documentElement.getAttribute('data-theme') === 'light';
  root.replaceChildren();
  const box = document.createElement('div');
  box.setAttribute('role', 'alert');
  box.setAttribute('data-testid', 'bootstrap-fatal');
  Object.assign(box.style, {
    minHeight: '100vh',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    boxSizing: 'border-box',
    padding: '32px',
    background: light ? '#FFFFFF' : '#0D0D0D',
    color: light ? '#1A1A1A' : '#FFFFFF',
    fontFamily: 'system-ui, -apple-system, "Segoe UI", sans-serif',
  });
  const col = document.createElement('div');
  Object.assign(col.style, { maxWidth: '520px', display: 'flex', flexDirection: 'column', gap: '12px' });
  const h = document.createElement('h1');
  h.textContent = 'Qarn could not start';
  Object.assign(h.style, { fontSize: '20px', fontWeight: '600', margin: '0' });
  const msg = document.createElement('p');
  msg.textContent = message;
  Object.assign(msg.style, {
    fontSize: '14px',
    lineHeight: '20px',
    color: light ? '#4B5563' : '#9CA3AF',
    whiteSpace: 'pre-wrap',
    margin: '0',
    overflowWrap: 'anywhere',
  });
  const advice = document.createElement('p');
  advice.textContent =
    'Quit Qarn and start it again once the cause above is addressed. Nothing was deleted. If it keeps happening, back up the app data folder before anything else and contact support with the log file.';
  Object.assign(advice.style, { fontSize: '13px', lineHeight: '18px', margin: '0' });
  col.append(h, msg, advice);
  box.append(col);
  root.append(box);
}
