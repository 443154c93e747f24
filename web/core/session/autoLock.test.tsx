import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { useEffect } from 'react';
import { createAutoLockScheduler } from './autoLock';
import { WalletSessionProvider, useWalletSession, REQUEST_LOCK_EVENT } from './WalletSession';
import { closeScope, openScope, useSigningStore } from './signingStore';

const MIN = 60_000;

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  useSigningStore.setState({ scopes: [], nextId: 1, permitDialogs: 0 });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('createAutoLockScheduler', () => {
  it('holds while a scope is ahead, re-checking every 30 s, and treats a throwing hold as none', () => {
    const onExpire = vi.fn();
    let hold: () => number | null = () => 90_000 - Date.now() + 5 * MIN;
    const s = createAutoLockScheduler({ timeoutMs: 5 * MIN, holdMs: () => hold(), onExpire });
    s.reset();
    vi.advanceTimersByTime(5 * MIN);
    expect(onExpire).not.toHaveBeenCalled();
    vi.advanceTimersByTime(60_000);
    expect(onExpire).not.toHaveBeenCalled();
    hold = () => null;
    vi.advanceTimersByTime(30_000);
    expect(onExpire).toHaveBeenCalledTimes(1);
    hold = () => {
      throw new Error('store gone');
    };
    s.reset();
    vi.advanceTimersByTime(5 * MIN);
    expect(onExpire).toHaveBeenCalledTimes(2);
  });
});

function Unlocker() {
  const { unlock } = useWalletSession();
  useEffect(() => unlock({ id: 'wallet-1', name: 'Main', address: '0x' }), [unlock]);
  return null;
}

describe('WalletSessionProvider', () => {
  it('asks for the lock once after five idle minutes, held off by a signing scope until it closes', () => {
    const requests = vi.fn();
    window.addEventListener(REQUEST_LOCK_EVENT, requests);
    render(
      <WalletSessionProvider>
        <Unlocker />
      </WalletSessionProvider>,
    );
    act(() => void vi.advanceTimersByTime(4 * MIN));
    act(() => void window.dispatchEvent(new Event('keydown')));
    act(() => void vi.advanceTimersByTime(4 * MIN));
    expect(requests).not.toHaveBeenCalled();
    const id = openScope('wallet-1', Date.now() + 10 * MIN);
    act(() => void vi.advanceTimersByTime(2 * MIN));
    expect(requests).not.toHaveBeenCalled();
    act(() => closeScope(id));
    expect(requests).toHaveBeenCalledTimes(1);
    act(() => void vi.advanceTimersByTime(20 * MIN));
    expect(requests).toHaveBeenCalledTimes(1);
    window.removeEventListener(REQUEST_LOCK_EVENT, requests);
  });
});
