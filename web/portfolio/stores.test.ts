import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { resetStorageBridgeForTests, storeSaved } from '../core/stores/storageBridge';
import { useRejectedTokensStore } from './rejectedTokensStore';
import { MAX_RECENT_RECIPIENTS, useAddressBookStore } from './addressBookStore';
import { useRemoteConfigStore } from './remoteConfigStore';
import { setRelayClientDeps } from '../relay/relayClient';
import { externalUrlOf, openExternal } from './openExternal';

let host: FakeHost;

beforeEach(async () => {
  host = installFakeHost();
  resetStorageBridgeForTests();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  useRejectedTokensStore.setState({ byWallet: {}, activeWalletId: null });
  useAddressBookStore.setState({ contacts: [], recentRecipients: [] });
  useRemoteConfigStore.setState({ config: null, fetchedAt: 0, lastError: null });
  setRelayClientDeps(null);
});

describe('persisted stores of the portfolio', () => {
  it('write under their keys once read, and load what was stored', async () => {
    host.db.set(
      'address-book:address-book-store',
      JSON.stringify({
        state: { contacts: [{ id: 'c1', name: 'Ann', networkId: 'ethereum', address: '0xAB', createdAt: 1 }], recentRecipients: 'junk' },
        version: 0,
      }),
    );
    await Promise.all([useRejectedTokensStore, useAddressBookStore, useRemoteConfigStore].map((s) => s.persist.rehydrate()));
    expect(useAddressBookStore.getState().contactFor('ethereum', '0xab')?.name).toBe('Ann');
    expect(useAddressBookStore.getState().recentRecipients).toEqual([]);

    useRejectedTokensStore.getState().setActiveWallet('wallet-1');
    useRejectedTokensStore.getState().rejectToken('ethereum', '0xDEAD');
    useAddressBookStore.getState().recordRecipient('solana', 'So1', 5);
    useRemoteConfigStore.setState({ config: { version: 1, features: { swaps: true } }, fetchedAt: 9 });
    const saved = [
      ['rejected-tokens', 'rejected-tokens-store'],
      ['address-book', 'address-book-store'],
      ['remote-config', 'remote-config-store'],
    ] as const;
    expect(await Promise.all(saved.map(([bridge, name]) => storeSaved(bridge, name)))).toEqual([true, true, true]);
    const read = (key: string) => JSON.parse(host.db.get(key) ?? 'null')?.state;
    expect(read('rejected-tokens:rejected-tokens-store')).toEqual({ byWallet: { 'wallet-1': ['ethereum:0xdead'] }, activeWalletId: 'wallet-1' });
    expect(read('address-book:address-book-store').recentRecipients).toEqual([{ networkId: 'solana', address: 'So1', lastUsedAt: 5 }]);
    expect(read('remote-config:remote-config-store')).toEqual({ config: { version: 1, features: { swaps: true } }, fetchedAt: 9 });
  });

  it('keep rejected tokens per wallet', () => {
    const s = useRejectedTokensStore.getState();
    s.rejectToken('ethereum', '0x1'); // no active wallet: nothing kept
    s.setActiveWallet('a');
    s.rejectToken('ethereum', '0xAA');
    s.rejectToken('ethereum', '0xaa');
    expect(useRejectedTokensStore.getState().byWallet).toEqual({ a: ['ethereum:0xaa'] });
    s.setActiveWallet('b');
    expect(s.isRejected('ethereum', '0xAA')).toBe(false);
    s.setActiveWallet('a');
    expect(s.isRejected('ethereum', '0xAA')).toBe(true);
    s.unrejectToken('ethereum', '0xAa');
    expect(s.isRejected('ethereum', '0xaa')).toBe(false);
  });

  it('address book: one contact per network and address, the newest recipients first and at most 20', () => {
    const s = useAddressBookStore.getState();
    const id = s.addContact({ name: 'Bob', networkId: 'ethereum', address: '0xAbC' }, 1);
    expect(s.addContact({ name: 'Robert', networkId: 'ethereum', address: '0xabc' }, 2)).toBe(id);
    s.addContact({ name: 'Bob on Solana', networkId: 'solana', address: 'Abc' }, 3);
    expect(useAddressBookStore.getState().contacts.map((c) => c.name)).toEqual(['Robert', 'Bob on Solana']);
    expect(s.contactFor('solana', 'abc')).toBeNull(); // base58 is case-sensitive
    for (let i = 0; i < 25; i++) s.recordRecipient('ethereum', `0x${i}`, i);
    s.recordRecipient('ethereum', '0X3'.replace('X', 'x'), 100);
    const recent = useAddressBookStore.getState().recentRecipients;
    expect(recent).toHaveLength(MAX_RECENT_RECIPIENTS);
    expect(recent.slice(0, 2).map((r) => r.address)).toEqual(['0x3', '0x24']);
    expect(recent.filter((r) => r.address === '0x3')).toHaveLength(1);
  });

  it('remote configuration: a valid answer replaces the kept one; no relay or a malformed answer keeps it', async () => {
    const kept = { version: 1, features: { swaps: true } };
    useRemoteConfigStore.setState({ config: kept, fetchedAt: 1 });
    expect(await useRemoteConfigStore.getState().refresh(2)).toMatchObject({ ok: false });
    expect(useRemoteConfigStore.getState().config).toEqual(kept);
    expect(useRemoteConfigStore.getState().isFeatureEnabled('swaps', false)).toBe(true);
    expect(useRemoteConfigStore.getState().isFeatureEnabled('unknown', true)).toBe(true);

    let answer: unknown = { version: 'two' };
    setRelayClientDeps({
      config: () => ({ proxyUrl: 'https://relay.example', proxyFallbackUrls: [] }) as never,
      signer: () => ({ scheme: 'hmac-sha256', key: new Uint8Array(32) }),
      fetch: async () => new Response(JSON.stringify(answer), { status: 200, headers: { 'content-type': 'application/json' } }),
    });
    expect(await useRemoteConfigStore.getState().refresh(3)).toEqual({ ok: false, reason: 'the configuration is malformed' });
    expect(useRemoteConfigStore.getState().config).toEqual(kept);
    answer = { version: 2, features: { swaps: false }, extra: 1 };
    expect(await useRemoteConfigStore.getState().refresh(4)).toMatchObject({ ok: true });
    expect(useRemoteConfigStore.getState()).toMatchObject({ fetchedAt: 4, lastError: null });
    expect(useRemoteConfigStore.getState().isFeatureEnabled('swaps', true)).toBe(false);
  });
});

describe('openExternal', () => {
  it('opens https addresses only; a failing opener is only logged', async () => {
    for (const [url, want] of [
      ['https://etherscan.io/tx/0x1', 'https://etherscan.io/tx/0x1'],
      [' HTTPS://Example.com ', 'https://example.com/'],
      ['http://example.com', null],
      ['javascript:alert(1)', null],
      ['file:///etc/passwd', null],
      ['https://user:pw@example.com', null],
      ['not a url', null],
    ] as const) {
      expect(externalUrlOf(url), url).toBe(want);
    }
    const opened: string[] = [];
    await openExternal('http://example.com', async (u) => void opened.push(u));
    await openExternal('https://example.com/a', async (u) => void opened.push(u));
    expect(opened).toEqual(['https://example.com/a']);
    await expect(openExternal('https://example.com', async () => Promise.reject(new Error('no browser')))).resolves.toBeUndefined();
    expect(console.warn).toHaveBeenCalledWith('[openExternal] the link could not be opened:', 'no browser');
  });
});
