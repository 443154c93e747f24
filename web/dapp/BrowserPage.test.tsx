import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import BrowserPage from './BrowserPage';

let host: FakeHost;
const URL_ = 'https://app.example/swap';

beforeEach(() => {
  host = installFakeHost();
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  // The built-in list of a build that never refreshed: older than its refresh period.
  host.handlers.set('phishing_status', () => ({
    source: 'bundled',
    version: 1_700_000_000,
    generatedAt: null,
    stale: true,
    ageDays: 40,
    lastAttemptAt: null,
    lastError: null,
    droppedEntries: 0,
  }));
  host.handlers.set('phishing_check', () => ({ verdict: 'allowed', listVersion: 1 }));
  for (const c of ['dapp_open_embedded', 'dapp_set_embedded_visible', 'dapp_navigate_embedded', 'dapp_close_embedded', 'dapp_resize_embedded'])
    host.handlers.set(c, () => null);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const bar = () => screen.getByTestId('browser-bar-state').dataset.bar;

describe('browser page', () => {
  it("says the list's age; shows the lock only once the committed page loaded; a failed load shows the wallet's own page with Try again", async () => {
    render(
      <MemoryRouter>
        <BrowserPage />
      </MemoryRouter>,
    );
    expect((await screen.findByTestId('browser-list-age')).textContent).toBe('The phishing list in use is 40 days old.');
    for (const name of ['Back', 'Forward', 'Reload']) expect(screen.getByRole('button', { name })).toBeTruthy();

    fireEvent.change(screen.getByTestId('browser-address'), { target: { value: URL_ } });
    fireEvent.submit(screen.getByTestId('browser-address').closest('form')!);
    await waitFor(() => expect(host.callsOf('dapp_open_embedded')).toHaveLength(1));
    const label = String(host.callsOf('dapp_open_embedded')[0]!.label);
    const send = (event: string, p: Record<string, unknown>) => act(() => host.emit(event, { label, generation: 1, ...p }));

    await send('dapp:navigated', { origin: 'https://app.example', url: URL_, unverified: false, bar: 'verified', phishing: { bypass: 'none', matched: null } });
    await send('dapp:load_event', { phase: 'started' });
    expect(bar()).toBe('provisional');
    await send('dapp:load_event', { phase: 'finished' });
    expect(bar()).toBe('verified');

    await send('dapp:load_event', { phase: 'started' });
    await send('dapp:load_event', { phase: 'failed', url: URL_, reason: 'Error resolving “app.example”: Name or service not known' });
    await send('dapp:load_event', { phase: 'finished' });
    expect(screen.getByTestId('browser-load-failed-text').textContent).toBe('Qarn could not open app.example: its server could not be found.');
    expect(bar()).not.toBe('verified');
    // The native view is hidden under the wallet's page.
    await waitFor(() => expect(host.callsOf('dapp_set_embedded_visible').at(-1)?.visible).toBe(false));

    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(host.callsOf('dapp_navigate_embedded').at(-1)?.url).toBe(URL_));
    expect(screen.queryByTestId('browser-load-failed')).toBeNull();
  });
});
