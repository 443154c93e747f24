import { describe, expect, it } from 'vitest';
import { MAX_BROWSER_HISTORY, useBrowserStore } from './browserStore';
import { useDappPermissionStore } from './dappPermissions';

describe('useBrowserStore', () => {
  it("keeps each wallet's history and bookmarks to itself across switches", () => {
    const s = () => useBrowserStore.getState();
    s().setActiveWallet('wallet-1');
    s().addVisit('https://a.example/', 'A', 1);
    s().toggleBookmark('https://a.example/', 'A', 1);
    s().setActiveWallet('wallet-2');
    expect(s().history).toEqual([]);
    expect(s().bookmarks).toEqual([]);
    s().addVisit('https://b.example/', 'B', 2);
    s().setActiveWallet('wallet-1');
    expect(s().history.map((e) => e.url)).toEqual(['https://a.example/']);
    expect(s().isBookmarked('https://a.example/')).toBe(true);
    s().setActiveWallet('wallet-2');
    expect(s().history.map((e) => e.url)).toEqual(['https://b.example/']);
  });

  it('keeps the latest visits first, each address once, at most 50', () => {
    const s = () => useBrowserStore.getState();
    s().setActiveWallet('wallet-3');
    for (let i = 0; i < MAX_BROWSER_HISTORY + 5; i++) s().addVisit(`https://s${i}.example/`, '', i);
    s().addVisit('https://s10.example/', '', 99);
    expect(s().history).toHaveLength(MAX_BROWSER_HISTORY);
    expect(s().history[0]?.url).toBe('https://s10.example/');
    expect(s().history.filter((e) => e.url === 'https://s10.example/')).toHaveLength(1);
  });

  it('forgets a removed wallet, also when it is the active one, so an erase followed by the switch to no wallet keeps nothing of it', () => {
    const s = () => useBrowserStore.getState();
    s().setActiveWallet('gone');
    s().addVisit('https://gone.example/', 'G', 1);
    s().setActiveWallet('kept');
    s().addVisit('https://kept.example/', 'K', 2);
    s().setActiveWallet('gone');
    s().forgetWallet('gone');
    s().setActiveWallet(null);
    expect(s().history).toEqual([]);
    expect(JSON.stringify(s()._walletCache)).not.toContain('gone');
    s().setActiveWallet('kept');
    expect(s().history.map((e) => e.url)).toEqual(['https://kept.example/']);

    const grants = useDappPermissionStore.getState();
    grants.grant('gone', 'https://app.example', 1);
    grants.grant('kept', 'https://app.example', 1);
    grants.forgetWallet('gone');
    expect(useDappPermissionStore.getState().isGranted('gone', 'https://app.example')).toBe(false);
    expect(useDappPermissionStore.getState().isGranted('kept', 'https://app.example')).toBe(true);
  });
});
