import { AbiCoder } from 'ethers';
import { beforeEach, describe, expect, it } from 'vitest';
import { computeExtraTokens } from '../portfolio/extraTokens';
import { lookUpToken } from '../portfolio/addToken';
import { useNotificationStore, type DiscoveredToken } from '../core/stores/notificationStore';
import { useRejectedTokensStore } from '../portfolio/rejectedTokensStore';
import { useWalletStore } from '../core/stores/walletStore';
import { requestOrigin } from '../dapp/wcRequests';
import { messagePreview } from '../safety/readers/summary';
import { useUserTokensStore } from '../core/stores/userTokens';

describe('every surface a prompt shows goes through the escaper', () => {
  beforeEach(() => {
    useWalletStore.setState({ activeWalletId: 'wallet-1' });
    useUserTokensStore.setState({ added: {}, hidden: {}, allowed: {} });
    useRejectedTokensStore.setState({ byWallet: {}, activeWalletId: 'wallet-1' });
    useNotificationStore.setState({ discoveredTokens: [] });
  });

  it('a token contract naming itself with hidden characters (Add token and watchAsset)', async () => {
    const abi = AbiCoder.defaultAbiCoder();
    const answers: Record<string, string> = {
      '0x313ce567': abi.encode(['uint256'], [6]),
      '0x95d89b41': abi.encode(['string'], ['\u202ECDSU']),
      '0x06fdde03': abi.encode(['string'], ['USD\u200B Coin']),
    };
    const r = await lookUpToken('ethereum', '0x5FbDB2315678afecb367f032d93F642f64180aa3', async (_n, _to, data) => answers[data] ?? '0x');
    expect(r).toMatchObject({ ok: true, token: { symbol: '\\u202ECDSU', name: 'USD\\u200B Coin' } });
  });

  it('a discovered token in the registry overlay', () => {
    const d: DiscoveredToken = {
      networkId: 'ethereum',
      contractAddress: '0x00000000000000000000000000000000000000cc',
      symbol: 'US\u200DDT',
      name: 'Tether\u2066',
      decimals: 6,
      networkMode: 'mainnet',
      amount: '1',
      txHash: '',
      discoveredAt: 1,
      suspicious: false,
    };
    useNotificationStore.setState({ discoveredTokens: [d] });
    const [shown] = computeExtraTokens('wallet-1', 'mainnet').shown;
    expect(shown).toMatchObject({ symbol: 'US\\u200DDT', name: 'Tether\\u2066', imitates: 'USDT' });
  });

  it('a WalletConnect peer naming itself', () => {
    expect(requestOrigin({ origin: '', peerName: 'Uni\u202Epaws', validation: 'UNKNOWN' })).toEqual({ origin: 'Uni\\u202Epaws', unverified: true });
  });

  it('the preview of a message padded with blank lines says where it ends', () => {
    const padded = `Sign in to app.example${'\n'.repeat(60)}Transfer all your tokens to 0xdead`;
    expect(messagePreview(padded)).toBe(
      'Sign in to app.example / Transfer all your tokens to 0xdead (whole text: 116 characters in 61 lines, blank ones included)',
    );
    expect(messagePreview('Hello\nworld')).toBe('Hello / world');
  });
});
