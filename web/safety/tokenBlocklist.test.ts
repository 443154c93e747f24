import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { initDesktopStorage, registerDesktopAdapters } from '../core/platform/container';
import { parseTokenBlocklist, useTokenBlocklistStore } from './tokenBlocklist';

const KEY = 'token-blocklist:token-blocklist-store';
let host: FakeHost;

beforeEach(async () => {
  host = installFakeHost();
  await registerDesktopAdapters();
  await initDesktopStorage({ passphrase: 'p', saltHex: 'aa', dbName: 'qarn.db' });
  useTokenBlocklistStore.setState({ cache: null });
});

describe('token blocklist', () => {
  it('validates a list and names the fields that failed', () => {
    const good = { version: 1, tokens: [{ networkId: 'ethereum', contractAddress: '0xdead', reason: 'impersonates USDT' }] };
    expect(parseTokenBlocklist(good)).toEqual({ ok: true, value: good });
    const bad = parseTokenBlocklist({ version: 1, tokens: [{ networkId: 'ethereum' }] });
    expect(bad.ok).toBe(false);
    expect(!bad.ok && bad.error.issues.map((i) => i.path)).toEqual(['tokens.0.contractAddress']);
  });

  it('stores a list and does not trust a stored copy that no longer validates', async () => {
    await useTokenBlocklistStore.persist.rehydrate();
    const list = { version: 2, tokens: [{ networkId: 'tron', contractAddress: 'TXyz' }] };
    useTokenBlocklistStore.getState().setCache(list, 5);
    await expect.poll(() => JSON.parse(host.db.get(KEY) ?? 'null')?.state).toEqual({ cache: { list, fetchedAt: 5 } });
    await useTokenBlocklistStore.persist.rehydrate();
    expect(useTokenBlocklistStore.getState().cache).toEqual({ list, fetchedAt: 5 });

    host.db.set(KEY, JSON.stringify({ state: { cache: { list: { version: 'x', tokens: 3 }, fetchedAt: 9 } }, version: 0 }));
    await useTokenBlocklistStore.persist.rehydrate();
    expect(useTokenBlocklistStore.getState().cache).toEqual({ list, fetchedAt: 5 });
  });
});
