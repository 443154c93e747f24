import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../platform/container';
import { useWalletStore } from './walletStore';
import { startActiveWalletLoad, takeActiveWalletLoad } from './activeWallet';

// The generator point of secp256k1, whose Ethereum address is well known.
const G = '0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798';
const wallet = (id: string, name: string) => ({ id, name, createdAt: 1, isImported: false, avatarEmoji: '', avatarColor: '' });

let host: FakeHost;
beforeEach(async () => {
  host = installFakeHost();
  host.handlers.set('signer_get_public_key', () => ({ pubkey_hex: G, address: '' }));
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  useWalletStore.setState({ wallets: { w1: wallet('w1', 'Main') }, activeWalletId: 'w1' });
  // Nothing left over from an earlier case.
  await takeActiveWalletLoad();
  host.calls.length = 0;
});

describe('the wallet load started as the vault opens', () => {
  it('is what the restore takes, once', async () => {
    startActiveWalletLoad();
    const first = await takeActiveWalletLoad();
    expect(first).toEqual({ id: 'w1', name: 'Main', address: '0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf' });
    expect(host.callsOf('signer_get_public_key')).toHaveLength(1);
    await takeActiveWalletLoad();
    expect(host.callsOf('signer_get_public_key')).toHaveLength(2);
  });

  it.each([
    ['renamed', () => useWalletStore.getState().renameWallet('w1', 'Savings'), { id: 'w1', name: 'Savings' }],
    [
      'switched',
      () => {
        useWalletStore.getState().addWallet(wallet('w2', 'Travel'));
        useWalletStore.getState().setActiveWallet('w2');
      },
      { id: 'w2', name: 'Travel' },
    ],
  ])('is dropped when the wallet was %s meanwhile', async (_case, change, expected) => {
    startActiveWalletLoad();
    change();
    expect(await takeActiveWalletLoad()).toMatchObject(expected);
  });
});
