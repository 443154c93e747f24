import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import {
  AUTO_CHECK_INTERVAL_MS,
  classifyUpdateError,
  describeState,
  type BundleType,
  type DownloadEvent,
  type UpdateHandle,
  type UpdaterPort,
  useUpdaterStore,
} from './updaterStore';
import { UpdateReadyBanner } from './UpdateReadyBanner';
import pkg from '../../package.json';

const HOUR = 60 * 60 * 1000;

/** A scripted update handle: records calls, plays progress events, fails on request. */
function fakeHandle(opts: { events?: DownloadEvent[]; failInstall?: number } = {}) {
  const calls: string[] = [];
  let installFailures = opts.failInstall ?? 0;
  let releaseDownload: (() => void) | null = null;
  const handle: UpdateHandle & { calls: string[]; finishDownload: () => void } = {
    version: '1.0.18',
    currentVersion: pkg.version,
    body: 'Fixes',
    date: null,
    calls,
    finishDownload: () => releaseDownload?.(),
    async download(onEvent) {
      calls.push('download');
      for (const e of opts.events ?? []) {
        onEvent?.(e);
        if (e.event === 'Progress') await new Promise<void>((r) => (releaseDownload = r));
      }
    },
    async install() {
      calls.push('install');
      if (installFailures-- > 0) throw new Error('authentication failed: install was denied');
    },
    async downloadAndInstall(onEvent) {
      calls.push('downloadAndInstall');
      for (const e of opts.events ?? []) onEvent?.(e);
    },
  };
  return handle;
}

function fakePort(handle: UpdateHandle | null, bundle: BundleType | null = 'appimage', checkError?: unknown) {
  const port: UpdaterPort & { checks: number; relaunches: number } = {
    checks: 0,
    relaunches: 0,
    async check() {
      port.checks++;
      if (checkError !== undefined) throw checkError;
      return handle;
    },
    async relaunch() {
      port.relaunches++;
    },
    async bundleType() {
      return bundle;
    },
  };
  return port;
}

beforeEach(() => useUpdaterStore.getState().reset());
afterEach(cleanup);

describe('update checks', () => {
  it('checks automatically at most every six hours', async () => {
    const port = fakePort(null);
    const t0 = 1_000_000_000;
    await useUpdaterStore.getState().maybeAutoCheck(port, t0);
    await useUpdaterStore.getState().maybeAutoCheck(port, t0 + 5 * HOUR);
    expect(port.checks).toBe(1);
    await useUpdaterStore.getState().maybeAutoCheck(port, t0 + 7 * HOUR);
    expect(port.checks).toBe(2);
    expect(AUTO_CHECK_INTERVAL_MS).toBe(6 * HOUR);
    expect(describeState(useUpdaterStore.getState().state)).toBe('You are on the latest version');
  });

  it('sorts failures by their message', () => {
    const table: [unknown, string][] = [
      ['signature verification failed: the package does not match its signature', 'signature'],
      [new Error('update request failed: timeout'), 'network'],
      ['Permission denied', 'install'],
      ['Updates are disabled in this build: no update key is configured', 'unsupported'],
      ['something odd', 'unknown'],
    ];
    for (const [e, kind] of table) expect(classifyUpdateError(e).kind).toBe(kind);
    expect(classifyUpdateError('something odd', 'install').kind).toBe('install');
  });

  it('shows the signature text for a check that failed verification, and drops the handle', async () => {
    await useUpdaterStore.getState().check(fakePort(null, null, 'could not verify the signature'));
    const s = useUpdaterStore.getState();
    expect(describeState(s.state)).toBe('Update rejected: the signature did not verify. Do not install it.');
    expect(s.handle).toBeNull();
  });
});

describe('downloads and installs', () => {
  it('ignores a check while downloading, and reports a null total until Finished', async () => {
    const handle = fakeHandle({
      events: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 300 } }, { event: 'Finished' }],
    });
    const port = fakePort(handle);
    await useUpdaterStore.getState().check(port);
    const downloading = useUpdaterStore.getState().download();
    await Promise.resolve();
    expect(useUpdaterStore.getState().state).toMatchObject({ status: 'downloading', downloadedBytes: 300, totalBytes: null });
    await useUpdaterStore.getState().check(port);
    expect(port.checks).toBe(1);
    handle.finishDownload();
    await downloading;
    expect(useUpdaterStore.getState().state.status).toBe('downloaded');
    expect(useUpdaterStore.getState().handleDownloaded).toBe(true);
  });

  it('a failed install after a download keeps the handle, and Install Now retries without a new download', async () => {
    const handle = fakeHandle({ failInstall: 1 });
    const port = fakePort(handle, 'deb');
    await useUpdaterStore.getState().maybeAutoCheck(port, 0);
    expect(useUpdaterStore.getState().state.status).toBe('downloaded');
    render(<UpdateReadyBanner />);
    expect(screen.getByTestId('update-ready-banner').textContent).toContain(
      'Qarn Wallet 1.0.18 is downloaded. Install it to update (you will be asked for your password).',
    );
    await act(async () => fireEvent.click(screen.getByText('Install Now')));
    const failed = useUpdaterStore.getState();
    expect(failed.state).toMatchObject({ status: 'error', error: { kind: 'install' } });
    expect(failed.handle).toBe(handle);
    await act(async () => useUpdaterStore.getState().install());
    expect(useUpdaterStore.getState().state.status).toBe('ready');
    expect(handle.calls).toEqual(['download', 'install', 'install']);
    expect(screen.getByText('Restart Now')).toBeTruthy();
  });

  it('installs at once on a bundle that needs no password; Later hides the banner; Restart relaunches', async () => {
    const handle = fakeHandle();
    const port = fakePort(handle, 'appimage');
    await useUpdaterStore.getState().maybeAutoCheck(port, 0);
    expect(handle.calls).toEqual(['downloadAndInstall']);
    render(<UpdateReadyBanner />);
    expect(screen.getByTestId('update-ready-banner').textContent).toContain('Qarn Wallet 1.0.18 is ready to install. Restart to update.');
    await useUpdaterStore.getState().restart(port);
    expect(port.relaunches).toBe(1);
    act(() => fireEvent.click(screen.getByText('Later')));
    expect(screen.queryByTestId('update-ready-banner')).toBeNull();
  });
});
