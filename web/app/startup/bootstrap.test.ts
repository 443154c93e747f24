import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHostBridge, waitForHostIpc } from '../../core/platform/hostBridge';
import { resetContainerForTests } from '../../core/platform/container';
import { installFakeHost } from '../../test/fakeHost';
import { bootstrapDesktop, warmUp } from './bootstrap';
import { clearAdapterCache, hasAdapterFor, registerAdapterFamily } from '../../chains/chainAdapterFactory';
import { getEnabledNetworks } from '../../chains/registry';
import type { ChainAdapter } from '../../chains/chainAdapter';

const realFetch = globalThis.fetch;
beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  globalThis.fetch = realFetch;
  setHostBridge(null);
});

describe('bootstrapDesktop', () => {
  it('without a bridge, waits the full time and then fails on the credential read', async () => {
    resetContainerForTests();
    setHostBridge(null);
    let waited = 0;
    await waitForHostIpc(5000, 50, async (ms) => void (waited += ms));
    expect(waited).toBe(5000);
    const background = vi.fn();
    await expect(bootstrapDesktop({ background })).rejects.toThrow(/^Secure store unavailable — cannot read DB credentials: /);
    expect(background).not.toHaveBeenCalled();
    expect(console.warn).toHaveBeenCalledWith('[signing] permit reset at boot failed:', expect.stringContaining('not available'));
  });

  it('with a host, mints credentials, opens qarn.db and warms up without failing', async () => {
    const host = installFakeHost();
    host.handlers.set('storage_db_status', () => ({ exists: false, quarantined: [] }));
    await bootstrapDesktop();
    expect(host.keyring.has('qarn.db.credentials')).toBe(true);
    expect(host.callsOf('storage_init')[0]).toMatchObject({ dbName: 'qarn.db' });
    const order = host.calls.map((c) => c.name).filter((n) => ['signing_permit_reset', 'secure_key_get', 'secure_key_set', 'storage_init'].includes(n));
    expect(order).toEqual(['signing_permit_reset', 'secure_key_get', 'secure_key_set', 'storage_init']);
  });

  it('opens the database while the permit reset is answered, and ends only once it is', async () => {
    const host = installFakeHost();
    host.handlers.set('storage_db_status', () => ({ exists: false, quarantined: [] }));
    let answerReset: () => void = () => {};
    host.handlers.set('signing_permit_reset', () => new Promise<null>((resolve) => (answerReset = () => resolve(null))));
    let done = false;
    const started = bootstrapDesktop().then(() => (done = true));
    await vi.waitFor(() => expect(host.callsOf('storage_init')).toHaveLength(1));
    expect(host.calls[0]?.name).toBe('signing_permit_reset');
    // Every later step has run (WalletConnect is started last) and start-up still waits.
    await vi.waitFor(() => expect(console.info).toHaveBeenCalledWith('[bootstrap] WalletConnect unavailable for this session'));
    expect(done).toBe(false);
    answerReset();
    await started;
    expect(done).toBe(true);
  });

  it('ends without the work it does not wait for, which starts only when the page lets it', async () => {
    const host = installFakeHost();
    host.handlers.set('storage_db_status', () => ({ exists: false, quarantined: [] }));
    vi.mocked(console.info).mockClear();
    const held: (() => void)[] = [];
    await bootstrapDesktop({ background: (task) => held.push(task) });
    const infos = () => vi.mocked(console.info).mock.calls.map((c) => String(c[0]));
    // Enrolment, the adapter warm-up and WalletConnect: none has begun.
    expect(held).toHaveLength(3);
    expect(infos()).not.toContain('[bootstrap] WalletConnect unavailable for this session');
    for (const task of held) task();
    await vi.waitFor(() => expect(infos()).toContain('[bootstrap] WalletConnect unavailable for this session'));
  });

  it('names the networks without an adapter in one line and warns only about a broken one', () => {
    clearAdapterCache();
    vi.mocked(console.warn).mockClear();
    vi.mocked(console.info).mockClear();
    registerAdapterFamily('ton', (id) => ({ networkId: id }) as unknown as ChainAdapter);
    registerAdapterFamily('solana', () => {
      throw new Error('bad key table');
    });
    const listed = getEnabledNetworks().map((n) => n.id);
    warmUp(listed);
    const warnings = vi.mocked(console.warn).mock.calls.map((c) => String(c[0]));
    expect(warnings).toEqual(['[ChainAdapterFactory] Failed to load adapter for solana:', '[bootstrap] adapter solana failed to warm up:']);
    const infos = vi.mocked(console.info).mock.calls.map((c) => String(c[0]));
    // With every listed network carried by a family there is no such line at all.
    const missing = listed.filter((id) => !hasAdapterFor(id));
    expect(infos).toHaveLength(missing.length ? 1 : 0);
    expect(missing).not.toContain('ton');
    expect(infos).toEqual(missing.length ? [`[bootstrap] no adapter in this build yet for ${missing.length} networks: ${missing.join(', ')}`] : []);
  });
});
