import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useConnectivityStore } from './connectivity';
import { FALLBACK_ROUTE_TEXT, OFFLINE_TEXT, OnlineStatusBanner, UNREACHABLE_TEXT } from './OnlineStatusBanner';

const failure = (host: string, kind = 'connect') => ({ kind, host, url: `https://${host}`, detail: `Could not connect to ${host}` });

afterEach(() => {
  cleanup();
  useConnectivityStore.setState({ failures: {}, fallbackRoute: null, noticeShown: false, lastSuccessAt: 0 });
});

describe('OnlineStatusBanner', () => {
  it('shows while relay requests go through a fallback base and clears when they are back on the primary', () => {
    render(<OnlineStatusBanner />);
    expect(screen.queryByTestId('online-status-banner')).toBeNull();
    act(() => useConnectivityStore.getState().setFallbackRoute('https://relay-fallback.test.invalid'));
    expect(screen.getByTestId('online-status-banner').textContent).toBe(FALLBACK_ROUTE_TEXT);
    act(() => screen.getByRole('button', { name: 'Dismiss' }).click());
    expect(screen.queryByTestId('online-status-banner')).toBeNull();
    // A new fallback route shows the notice again.
    act(() => useConnectivityStore.getState().setFallbackRoute('https://relay-other.test.invalid'));
    expect(screen.getByTestId('online-status-banner')).toBeTruthy();
    act(() => useConnectivityStore.getState().setFallbackRoute(null));
    expect(screen.queryByTestId('online-status-banner')).toBeNull();
  });

  it('speaks after three consecutive failures of one host and clears on its next success', () => {
    render(<OnlineStatusBanner />);
    const s = useConnectivityStore.getState();
    act(() => {
      s.recordFailure(failure('a.example'));
      s.recordFailure(failure('a.example'));
      s.recordFailure(failure('b.example'));
    });
    expect(screen.queryByTestId('online-status-banner')).toBeNull();
    act(() => s.recordFailure(failure('a.example')));
    expect(screen.getByTestId('online-status-banner').textContent).toBe(UNREACHABLE_TEXT);
    // A relay on its backup is still named while networks fail.
    act(() => s.setFallbackRoute('https://relay-fallback.test.invalid'));
    expect(screen.getByTestId('online-status-banner').textContent).toBe(`${UNREACHABLE_TEXT} ${FALLBACK_ROUTE_TEXT}`);
    act(() => s.setFallbackRoute(null));
    act(() => s.recordSuccess('a.example'));
    expect(screen.queryByTestId('online-status-banner')).toBeNull();
  });

  it('says the wallet is offline once hosts keep failing at lookup or connection, and not for time-outs or after an answer', () => {
    render(<OnlineStatusBanner />);
    const s = useConnectivityStore.getState();
    act(() => {
      s.recordFailure(failure('a.example', 'dns'), 10);
      s.recordFailure(failure('b.example', 'dns'), 11);
      s.recordFailure(failure('c.example', 'connect'), 12);
    });
    expect(screen.getByTestId('online-status-banner').textContent).toBe(OFFLINE_TEXT);
    // A host that answered since means the connection works: no offline notice.
    act(() => s.recordSuccess('d.example', 13));
    expect(screen.queryByText(OFFLINE_TEXT)).toBeNull();
    // Hosts that were already failing while another answered keep failing: still not offline.
    act(() => {
      s.recordFailure(failure('a.example', 'dns'), 20);
      s.recordFailure(failure('b.example', 'dns'), 21);
      s.recordFailure(failure('c.example', 'connect'), 22);
    });
    expect(screen.queryByText(OFFLINE_TEXT)).toBeNull();
    // Hosts that begin failing after the last answer, all at lookup or connection: offline again.
    act(() => {
      s.recordFailure(failure('e.example', 'dns'), 30);
      s.recordFailure(failure('f.example', 'dns'), 31);
      s.recordFailure(failure('g.example', 'connect'), 32);
    });
    expect(screen.getByTestId('online-status-banner').textContent).toBe(OFFLINE_TEXT);
    // One of them timing out is not a lost connection.
    act(() => s.recordFailure(failure('h.example', 'timeout'), 33));
    expect(screen.queryByText(OFFLINE_TEXT)).toBeNull();
  });
});
