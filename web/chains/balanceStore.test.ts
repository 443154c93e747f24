import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { clearAdapterCache, registerAdapterFamily } from './chainAdapterFactory';
import type { BalanceEntry, ChainAdapter } from './chainAdapter';
import { WalletError } from '../core/errors/walletError';
import { dropEarlyReads, EARLY_READ_TTL_MS, readShownBalancesEarly, resetBalanceModuleForTests, useBalanceStore } from './balanceStore';
import { useWalletStore } from '../core/stores/walletStore';
import { setTestnetMode } from '../core/stores/networkMode';
import { signerWalletId } from '../core/session/signingStore';

let host: FakeHost;
let failing = new Set<string>();
let gate: Promise<void> | null = null;
const balanceCalls: string[] = [];

function adapter(id: string): ChainAdapter {
  return {
    networkId: id,
    deriveAddress: (pk: Uint8Array) => `${id}-addr-${pk[pk.length - 1]}`,
    async getBalances(address: string) {
      balanceCalls.push(`${id}:${address}`);
      if (gate) await gate;
      if (failing.has(id)) return { ok: false, error: new WalletError('down', 'PROVIDER_UNAVAILABLE', id) };
      const native: BalanceEntry = { tokenId: `x-${id}`, symbol: 'X', balance: '1', balanceRaw: '1' };
      return { ok: true, value: [native, { ...native, tokenId: 't', contractAddress: '0xt' }] };
    },
  } as unknown as ChainAdapter;
}

function setWallets(active: string) {
  useWalletStore.setState({
    wallets: Object.fromEntries(
      ['wallet-1', 'wallet-2'].map((id) => [id, { id, name: id, createdAt: 0, isImported: false, avatarEmoji: '', avatarColor: '' }]),
    ),
    activeWalletId: active,
  });
}

beforeEach(async () => {
  vi.useFakeTimers({ now: 1_000_000, toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  host = installFakeHost();
  await registerDesktopAdapters({ walletId: () => signerWalletId() });
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  for (const f of ['solana', 'ton', 'tron'] as const) registerAdapterFamily(f, adapter);
  clearAdapterCache();
  resetBalanceModuleForTests();
  failing = new Set();
  gate = null;
  balanceCalls.length = 0;
  useBalanceStore.setState({
    byChain: {},
    lastFetchAt: 0,
    _walletCache: {},
    _activeWalletId: 'wallet-1',
    _persistedMode: null,
    _isFetching: false,
    _queuedFetch: null,
  });
  setWallets('wallet-1');
  setTestnetMode(false);
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

const fetch = (ids: string[], force = false) => useBalanceStore.getState().fetchChains(ids, force);

describe('balance store', () => {
  it('fetches, splits native and tokens, and saves the manual cache', async () => {
    await fetch(['solana', 'linea']);
    const s = useBalanceStore.getState();
    expect(s.byChain.solana).toMatchObject({ native: { tokenId: 'x-solana' }, tokens: [{ contractAddress: '0xt' }], address: 'solana-addr-1' });
    expect(s.lastFetchAt).toBe(1_000_000);
    expect(JSON.parse(host.db.get('qarn.balance-cache.wallet-1.mainnet') ?? '{}')).toMatchObject({ savedAt: 1_000_000, lastFetchAt: 1_000_000 });
    expect(console.info).toHaveBeenCalledWith('[balance-store] fetch: 1/2 chains (force=false, wallet=wallet-1)');
    await fetch(['solana']);
    expect(balanceCalls).toHaveLength(1);
    expect(host.callsOf('signer_get_public_key')).toHaveLength(1);
  });

  it('reads the address its cached view showed while the signer derives the key, and keeps the read only when the signer agrees', async () => {
    const view = (address: string) => ({ native: null, tokens: [], address, updatedAt: 0 });
    useBalanceStore.setState({ byChain: { solana: view('solana-addr-1'), ton: view('ton-from-a-tampered-cache') } });
    let answerKey: () => void = () => {};
    const keyHeld = new Promise<void>((r) => (answerKey = r));
    const plain = host.handlers.get('signer_get_public_key')!;
    host.handlers.set('signer_get_public_key', async (a) => (await keyHeld, plain(a)));
    const done = fetch(['solana', 'ton']);
    // Both reads leave before the signer has answered, TON's chained read first.
    await vi.waitFor(() => expect(balanceCalls).toEqual(['ton:ton-from-a-tampered-cache', 'solana:solana-addr-1']));
    answerKey();
    await done;
    // The signer's own address for ton differs: that read is dropped and its address read again.
    expect(balanceCalls).toEqual(['ton:ton-from-a-tampered-cache', 'solana:solana-addr-1', 'ton:ton-addr-1']);
    const s = useBalanceStore.getState();
    expect([s.byChain.solana!.address, s.byChain.ton!.address]).toEqual(['solana-addr-1', 'ton-addr-1']);
  });

  it.each([
    { case: 'the same address, soon after', calls: ['solana:solana-addr-1'] },
    {
      case: 'a cached view the signer disagrees with',
      shown: 'solana-from-a-tampered-cache',
      calls: ['solana:solana-from-a-tampered-cache', 'solana:solana-addr-1'],
    },
    { case: 'a refused PIN', between: () => dropEarlyReads(), calls: ['solana:solana-addr-1', 'solana:solana-addr-1'] },
    { case: 'a read too old', between: () => vi.advanceTimersByTime(EARLY_READ_TTL_MS), calls: ['solana:solana-addr-1', 'solana:solana-addr-1'] },
    {
      case: 'a mode switch meanwhile',
      between: () => useBalanceStore.setState((s) => ({ _fetchEpoch: s._fetchEpoch + 1 })),
      calls: ['solana:solana-addr-1', 'solana:solana-addr-1'],
    },
    { case: 'a read that failed', failEarly: true, calls: ['solana:solana-addr-1', 'solana:solana-addr-1'] },
  ])('a read made while the PIN is checked, then the fetch: $case', async ({ shown, between, failEarly, calls }) => {
    useBalanceStore.setState({ byChain: { solana: { native: null, tokens: [], address: shown ?? 'solana-addr-1', updatedAt: 0 } } });
    if (failEarly) failing.add('solana');
    readShownBalancesEarly(['solana', 'linea']);
    await vi.waitFor(() => expect(balanceCalls).toHaveLength(1));
    // Public data only: the signer, still locked, is not asked.
    expect(host.callsOf('signer_get_public_key')).toHaveLength(0);
    failing.clear();
    between?.();
    await fetch(['solana']);
    expect(balanceCalls).toEqual(calls);
    expect(useBalanceStore.getState().byChain.solana).toMatchObject({ address: 'solana-addr-1', native: { tokenId: 'x-solana' } });
    expect(useBalanceStore.getState().chainErrors).toEqual({});
  });

  it('at a later start, reads at once the address the signer derived for a network whose balance could not be read', async () => {
    // A first start derives the address, but the provider fails: nothing is shown for solana.
    await useBalanceStore.persist.rehydrate();
    failing.add('solana');
    await fetch(['solana']);
    expect(useBalanceStore.getState().byChain.solana).toBeUndefined();
    // The next start: the page's memory is gone, the persisted store is read back.
    await vi.waitFor(() => expect(host.db.get('balance:balance-store')).toContain('solana-addr-1'));
    useBalanceStore.setState({ _knownAddresses: {} });
    resetBalanceModuleForTests();
    await useBalanceStore.persist.rehydrate();
    failing.clear();
    balanceCalls.length = 0;
    let answerKey: () => void = () => {};
    const keyHeld = new Promise<void>((r) => (answerKey = r));
    const plain = host.handlers.get('signer_get_public_key')!;
    host.handlers.set('signer_get_public_key', async (a) => (await keyHeld, plain(a)));
    const done = fetch(['solana']);
    await vi.waitFor(() => expect(balanceCalls).toEqual(['solana:solana-addr-1']));
    answerKey();
    await done;
    expect(balanceCalls).toEqual(['solana:solana-addr-1']);
    expect(useBalanceStore.getState().byChain.solana?.address).toBe('solana-addr-1');
  });

  it('backs off after repeated failures; a forced fetch still includes the network', async () => {
    failing.add('ton');
    for (let i = 0; i < 3; i++) {
      await fetch(['ton'], true);
    }
    balanceCalls.length = 0;
    vi.advanceTimersByTime(119_000);
    await fetch(['ton']);
    expect(balanceCalls).toHaveLength(0);
    vi.advanceTimersByTime(1_000);
    await fetch(['ton']);
    expect(balanceCalls).toHaveLength(1);
    await fetch(['ton'], true);
    expect(balanceCalls).toHaveLength(2);
  });

  it('discards a fetch that crosses a wallet switch and does not cache the address it derived', async () => {
    let release!: () => void;
    gate = new Promise((r) => (release = r));
    const running = fetch(['solana']);
    await vi.waitFor(() => expect(balanceCalls).toHaveLength(1));
    useBalanceStore.setState({ _walletCache: { 'wallet-2': { byChain: { tron: { native: null, tokens: [], address: 'b', updatedAt: 1 } }, lastFetchAt: 7 } } });
    setWallets('wallet-2');
    useBalanceStore.getState().setActiveWallet('wallet-2');
    expect(useBalanceStore.getState().byChain).toHaveProperty('tron');
    release();
    await running;
    expect(useBalanceStore.getState().byChain).not.toHaveProperty('solana');
    expect(console.info).toHaveBeenCalledWith('[balance-store] discard stale fetch started for wallet-1: the active wallet is now wallet-2');
  });

  it('does not cache an address when the wallet switched while the signer answered', async () => {
    let releaseKey!: () => void;
    const keyGate = new Promise<void>((r) => (releaseKey = r));
    const original = host.handlers.get('signer_get_public_key')!;
    host.handlers.set('signer_get_public_key', async (a) => {
      await keyGate;
      return original(a);
    });
    const running = fetch(['solana']);
    await vi.waitFor(() => expect(host.callsOf('signer_get_public_key')).toHaveLength(1));
    setWallets('wallet-2');
    releaseKey();
    await running;
    setWallets('wallet-1');
    host.handlers.set('signer_get_public_key', original);
    await fetch(['solana'], true);
    expect(host.callsOf('signer_get_public_key')).toHaveLength(2);
  });

  it('a mode switch during a fetch discards it', async () => {
    let release!: () => void;
    gate = new Promise((r) => (release = r));
    const running = fetch(['solana']);
    await vi.waitFor(() => expect(balanceCalls).toHaveLength(1));
    useBalanceStore.getState().clearCache();
    release();
    await running;
    expect(useBalanceStore.getState().byChain).toEqual({});
    expect(console.info).toHaveBeenCalledWith('[balance-store] discard stale fetch started for wallet-1: the network mode changed');
  });

  it('folds requests made during a fetch into one queued union', async () => {
    let release!: () => void;
    gate = new Promise((r) => (release = r));
    const running = fetch(['solana']);
    await fetch(['ton']);
    await fetch(['tron'], true);
    expect(useBalanceStore.getState()._queuedFetch).toEqual({ chainIds: ['ton', 'tron'], force: true });
    gate = null;
    release();
    await running;
    await vi.waitFor(() => expect(useBalanceStore.getState().byChain).toHaveProperty('tron'));
    expect(useBalanceStore.getState().byChain).toHaveProperty('ton');
  });

  it('start-up drops balances of the other mode and ignores a manual cache without savedAt', async () => {
    useBalanceStore.setState({ _persistedMode: 'mainnet', byChain: { ton: { native: null, tokens: [], address: 'a', updatedAt: 1 } } });
    setTestnetMode(true);
    host.db.set('qarn.balance-cache.wallet-1.testnet', JSON.stringify({ byChain: {}, lastFetchAt: 5 }));
    await useBalanceStore.getState().primeBalanceCacheFromStorage('wallet-1');
    expect(useBalanceStore.getState()).toMatchObject({ byChain: {}, _persistedMode: null });
    expect(console.info).toHaveBeenCalledWith('[balance-store] no manual cache for wallet=wallet-1, dashboard will start empty');
    host.db.set(
      'qarn.balance-cache.wallet-1.testnet',
      JSON.stringify({ byChain: { sui: { native: null, tokens: [], address: 's', updatedAt: 2 } }, lastFetchAt: 5, savedAt: 990_000 }),
    );
    await useBalanceStore.getState().primeBalanceCacheFromStorage('wallet-1');
    expect(useBalanceStore.getState()).toMatchObject({ lastFetchAt: 5, _activeWalletId: 'wallet-1' });
    expect(console.info).toHaveBeenCalledWith('[balance-store] primed from manual cache wallet=wallet-1 chains=1 age=10s');
  });

  it('forgets a removed wallet', () => {
    useBalanceStore.setState({
      byChain: { ton: { native: null, tokens: [], address: 'a', updatedAt: 1 } },
      _knownAddresses: { 'wallet-1:mainnet': { ton: 'a' }, 'wallet-1:testnet': { ton: 'c' }, 'wallet-2:mainnet': { ton: 'b' } },
    });
    useBalanceStore.getState().forgetWallet('wallet-1');
    expect(useBalanceStore.getState()).toMatchObject({ byChain: {}, _activeWalletId: null });
    expect(useBalanceStore.getState()._knownAddresses).toEqual({ 'wallet-2:mainnet': { ton: 'b' } });
  });

  it('lands each network as it answers, so a slow one holds back neither the others nor their errors', async () => {
    failing.add('tron');
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    registerAdapterFamily('ton', (id) => {
      const a = adapter(id);
      return { ...a, getBalances: async (addr: string) => (await slow, a.getBalances(addr)) } as ChainAdapter;
    });
    clearAdapterCache();
    const run = fetch(['solana', 'ton', 'tron']);
    await vi.waitFor(() => expect(useBalanceStore.getState().byChain.solana).toBeDefined());
    let s = useBalanceStore.getState();
    expect(s.pendingChains).toEqual(['ton']);
    expect(s.chainErrors).toEqual({ tron: 'down' });
    expect(s.byChain.ton).toBeUndefined();
    release();
    await run;
    s = useBalanceStore.getState();
    expect(Object.keys(s.byChain).sort()).toEqual(['solana', 'ton']);
    expect(s.pendingChains).toEqual([]);
    // A later success clears the network's error; a wallet switch forgets the errors of the other wallet.
    failing.clear();
    await fetch(['tron'], true);
    expect(useBalanceStore.getState().chainErrors).toEqual({});
    useBalanceStore.setState({ chainErrors: { ton: 'x' } });
    useBalanceStore.getState().setActiveWallet('wallet-2');
    expect(useBalanceStore.getState().chainErrors).toEqual({});
  });

  it('a fetch asked before the switch reached the balance store fetches for the new wallet, not from the old view', async () => {
    await fetch(['solana']);
    balanceCalls.length = 0;
    // The wallet store has moved; the fan-out to the balance store has not happened yet.
    setWallets('wallet-2');
    await fetch(['solana']);
    expect(balanceCalls).toHaveLength(1);
    expect(useBalanceStore.getState()._activeWalletId).toBe('wallet-2');
    expect(useBalanceStore.getState()._walletCache['wallet-1']?.byChain.solana).toBeDefined();
  });
});
