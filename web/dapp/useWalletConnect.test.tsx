import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { useWalletConnect } from './useWalletConnect';
import { installFakeHost } from '../test/fakeHost';
import { registerDesktopAdapters } from '../core/platform/container';
import { useDAppStore } from './dappStore';

beforeEach(async () => {
  installFakeHost();
  await registerDesktopAdapters();
});
afterEach(() => cleanup());

describe('useWalletConnect', () => {
  it('rejecting a request that is no longer pending leaves the pending one', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const waiting = { topic: 't', id: 2, method: 'eth_sign' };
    useDAppStore.setState({ pendingRequest: waiting, requests: [waiting], pendingProposal: { id: 9, peerName: 'x' } });
    const { result } = renderHook(() => useWalletConnect());
    await act(async () => void (await result.current.rejectRequest('t', 1)));
    expect(useDAppStore.getState().pendingRequest).toEqual({ topic: 't', id: 2, method: 'eth_sign' });
    await act(async () => void (await result.current.rejectRequest('t', 2)));
    expect(useDAppStore.getState().pendingRequest).toBeNull();
    await act(async () => void (await result.current.rejectProposal(9)));
    expect(useDAppStore.getState().pendingProposal).toBeNull();
  });
});
