import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { closeScope, openScope, SIGNING_IN_PROGRESS_MESSAGE, useSigningStore } from '../core/session/signingStore';
import { useWalletStore, type WalletRecord } from '../core/stores/walletStore';
import { useSwapStore } from '../swap/swapStore';
import {
  useDappApprovalStore,
  WALLET_CHANGE_IN_PROGRESS_MESSAGE,
  WALLET_DELETE_DURING_SWAP_MESSAGE,
  WALLET_ERASE_DURING_SWAP_MESSAGE,
  WALLET_SWITCH_DURING_SWAP_MESSAGE,
} from '../core/stores/walletChangeGate';
import { ACTIVE_ID_KEY } from '../core/stores/activeWallet';
import { getWalletEpoch, registerWalletScopedStore } from '../core/stores/walletScope';
import {
  DAPP_APPROVAL_IN_PROGRESS_MESSAGE,
  switchActiveWalletAtomic,
  walletChangeInProgressRefusal,
  walletEraseRefusal,
  walletRemovalRefusal,
  walletSwitchRefusal,
} from './walletSwitch';

let host: FakeHost;
const wallet = (id: string): WalletRecord => ({ id, name: `Name ${id}`, createdAt: 1, isImported: false, avatarEmoji: '', avatarColor: '' });

beforeEach(async () => {
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  useWalletStore.setState({ wallets: { 'wallet-1': wallet('wallet-1'), 'wallet-2': wallet('wallet-2') }, activeWalletId: 'wallet-1' });
  host.db.set(ACTIVE_ID_KEY, 'wallet-1');
  useSwapStore.setState({ executing: false });
  useDappApprovalStore.setState({ active: 0 });
  useSigningStore.setState({ scopes: [], nextId: 1, permitDialogs: 0 });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('refusal precedence', () => {
  type Hold = 'swap' | 'dapp' | 'scope';
  const hold = (which: Hold[]) => {
    useSwapStore.setState({ executing: which.includes('swap') });
    useDappApprovalStore.setState({ active: which.includes('dapp') ? 1 : 0 });
    useSigningStore.setState({ scopes: which.includes('scope') ? [{ id: 1, walletId: 'wallet-1', deadline: Date.now() + 60_000 }] : [] });
  };
  const cases: Array<{ holds: Hold[]; sw: string | null; erase: string | null; removeActive: string | null; removeOther: string | null }> = [
    { holds: [], sw: null, erase: null, removeActive: null, removeOther: null },
    {
      holds: ['swap', 'dapp', 'scope'],
      sw: WALLET_SWITCH_DURING_SWAP_MESSAGE,
      erase: WALLET_ERASE_DURING_SWAP_MESSAGE,
      removeActive: WALLET_DELETE_DURING_SWAP_MESSAGE,
      removeOther: SIGNING_IN_PROGRESS_MESSAGE,
    },
    {
      holds: ['swap'],
      sw: WALLET_SWITCH_DURING_SWAP_MESSAGE,
      erase: WALLET_ERASE_DURING_SWAP_MESSAGE,
      removeActive: WALLET_DELETE_DURING_SWAP_MESSAGE,
      removeOther: null,
    },
    {
      holds: ['dapp', 'scope'],
      sw: DAPP_APPROVAL_IN_PROGRESS_MESSAGE,
      erase: SIGNING_IN_PROGRESS_MESSAGE,
      removeActive: DAPP_APPROVAL_IN_PROGRESS_MESSAGE,
      removeOther: SIGNING_IN_PROGRESS_MESSAGE,
    },
    { holds: ['dapp'], sw: DAPP_APPROVAL_IN_PROGRESS_MESSAGE, erase: null, removeActive: DAPP_APPROVAL_IN_PROGRESS_MESSAGE, removeOther: null },
    {
      holds: ['scope'],
      sw: SIGNING_IN_PROGRESS_MESSAGE,
      erase: SIGNING_IN_PROGRESS_MESSAGE,
      removeActive: SIGNING_IN_PROGRESS_MESSAGE,
      removeOther: SIGNING_IN_PROGRESS_MESSAGE,
    },
  ];
  it.each(cases)('holds $holds', ({ holds, sw, erase, removeActive, removeOther }) => {
    hold(holds);
    expect(walletSwitchRefusal()).toBe(sw);
    expect(walletEraseRefusal()).toBe(erase);
    expect(walletRemovalRefusal('wallet-1')).toBe(removeActive);
    expect(walletRemovalRefusal('wallet-2')).toBe(removeOther);
  });
});

describe('switchActiveWalletAtomic', () => {
  it('moves the wallet store, the pointer and every scoped store together, raising the epoch once', async () => {
    const seen: Array<string | null> = [];
    registerWalletScopedStore({ name: 'probe', setActiveWallet: (id) => seen.push(id) });
    const epoch = getWalletEpoch();
    expect(await switchActiveWalletAtomic('wallet-2')).toEqual({ ok: true });
    expect(useWalletStore.getState().activeWalletId).toBe('wallet-2');
    expect(host.db.get(ACTIVE_ID_KEY)).toBe('wallet-2');
    expect(host.db.get('qarn.wallet.name')).toBe('Name wallet-2');
    expect(seen).toEqual(['wallet-2']);
    expect(getWalletEpoch()).toBe(epoch + 1);
  });

  it('refuses before anything moves while a signature is in progress', async () => {
    const scope = openScope('wallet-1', Date.now() + 60_000);
    const epoch = getWalletEpoch();
    expect(await switchActiveWalletAtomic('wallet-2')).toEqual({ ok: false, reason: SIGNING_IN_PROGRESS_MESSAGE });
    expect(useWalletStore.getState().activeWalletId).toBe('wallet-1');
    expect(getWalletEpoch()).toBe(epoch);
    closeScope(scope);
  });

  it('puts the previous wallet back when a swap starts while the switch runs', async () => {
    const seen: Array<string | null> = [];
    registerWalletScopedStore({
      name: 'probe',
      setActiveWallet: (id) => {
        seen.push(id);
        if (id === 'wallet-2') useSwapStore.setState({ executing: true });
      },
    });
    expect(await switchActiveWalletAtomic('wallet-2')).toEqual({ ok: false, reason: WALLET_SWITCH_DURING_SWAP_MESSAGE });
    expect(useWalletStore.getState().activeWalletId).toBe('wallet-1');
    expect(host.db.get(ACTIVE_ID_KEY)).toBe('wallet-1');
    expect(seen).toEqual(['wallet-2', 'wallet-1']);
  });

  it('refuses a second switch while one runs, and an unknown wallet', async () => {
    registerWalletScopedStore({ name: 'probe', setActiveWallet: () => {} });
    let release!: () => void;
    host.handlers.set('storage_get', () => new Promise((r) => (release = () => r('wallet-1'))));
    const first = switchActiveWalletAtomic('wallet-2');
    await vi.waitFor(() => expect(release).toBeDefined());
    expect(walletChangeInProgressRefusal()).toBe(WALLET_CHANGE_IN_PROGRESS_MESSAGE);
    expect(await switchActiveWalletAtomic('wallet-1')).toEqual({ ok: false, reason: WALLET_CHANGE_IN_PROGRESS_MESSAGE });
    release();
    expect(await first).toEqual({ ok: true });
    expect(walletChangeInProgressRefusal()).toBeNull();
    expect((await switchActiveWalletAtomic('wallet-9')).ok).toBe(false);
  });
});
