import { AbiCoder } from 'ethers';
import { beforeEach, describe, expect, it } from 'vitest';
import { computeExtraTokens } from '../portfolio/extraTokens';
import { lookUpToken } from '../portfolio/addToken';
import { useNotificationStore, type DiscoveredToken } from '../core/stores/notificationStore';
import { useRejectedTokensStore } from '../portfolio/rejectedTokensStore';
import { useWalletStore } from '../core/stores/walletStore';
import { requestOrigin } from '../dapp/wcRequests';
import { messagePreview } from './readers/summary';
import { useUserTokensStore } from '../core/stores/userTokens';
import { nativeSafe, nativeShows, visibleText } from './visibleText';

describe('the escaper', () => {
  it.each([
    ['plain text stays', 'Send 1 USDC to Bob', 'Send 1 USDC to Bob', false, false],
    ['a right-to-left override', 'invoice\u202Efdp.exe', 'invoice\\u202Efdp.exe', true, false],
    ['isolates and marks', '\u2067abc\u2069\u200E\u200F', '\\u2067abc\\u2069\\u200E\\u200F', true, false],
    ['zero-width space, joiner and the BOM', 'US\u200BD\u200DC\uFEFF', 'US\\u200BD\\u200DC\\uFEFF', true, false],
    ['tag characters beyond the first plane', 'a\u{E0041}\u{E007F}', 'a\\u{E0041}\\u{E007F}', true, false],
    ['variation selectors and fillers', 'x\uFE0F\u3164\u115F\u2800', 'x\\uFE0F\\u3164\\u115F\\u2800', true, false],
    ['C0 and C1 controls', 'a\u0007b\u0085c', 'a\\u0007b\\u0085c', true, false],
    ['line and paragraph separators', 'a\u2028b\u2029c', 'a\\u2028b\\u2029c', true, false],
    ['a private-use character', 'a\uE000', 'a\\uE000', true, false],
    ['odd spaces', 'a\u00A0b\u3000c\u2009d', 'a\\u00A0b\\u3000c\\u2009d', false, true],
    ['scripts and symbols that are visible stay', 'Привет Ωμέγα 日本 😀', 'Привет Ωμέγα 日本 😀', false, false],
  ])('%s', (_what, input, shown, hidden, oddSpaces) => {
    expect(visibleText(input)).toEqual({ text: shown, hidden, oddSpaces });
  });

  it('escapes line breaks and tabs of text shown on one line only', () => {
    expect(visibleText('a\nb\tc').text).toBe('a\nb\tc');
    expect(visibleText('a\nb\tc', { oneLine: true })).toEqual({ text: 'a\\u000Ab\\u0009c', hidden: true, oddSpaces: false });
  });

  it.each([
    ['the minus sign', 'SOL \u22120.000005', 'SOL \\u22120.000005'],
    ['an emoji', 'NFT 😀', 'NFT \\u{1F600}'],
    ['a bidi control', 'a\u202Eb', 'a\\u202Eb'],
    ['the symbols the dialog shows', 'a · b … c → 5 €', 'a · b … c → 5 €'],
    ['Cyrillic, Greek, Hebrew and Hangul', 'Тест Ω א 한', 'Тест Ω א 한'],
    ['a no-break space', 'a\u00A0b', 'a\\u00A0b'],
  ])('writes a summary line in characters the native dialog shows: %s', (_what, line, safe) => {
    expect(nativeSafe(line)).toBe(safe);
    for (const ch of nativeSafe(line)) expect(nativeShows(ch.codePointAt(0)!)).toBe(true);
  });
});

describe('every surface a prompt shows goes through the escaper', () => {
  beforeEach(() => {
    useWalletStore.setState({ activeWalletId: 'wallet-1' });
    useUserTokensStore.setState({ added: {}, hidden: {}, allowed: {} });
    useRejectedTokensStore.setState({ byWallet: {}, activeWalletId: 'wallet-1' });
    useNotificationStore.setState({ discoveredTokens: [] });
  });

  it('a token contract naming itself with hidden characters (Add token and watchAsset)', async () => {
    const abi = AbiCoder.defaultAbiCoder();
    const answers: Record<string, string> = { '0x313ce567': abi.encode(['uint256'], [6]), '0x95d89b41': abi.encode(['string'], ['\u202ECDSU']), '0x06fdde03': abi.encode(['string'], ['USD\u200B Coin']) };
    const r = await lookUpToken('ethereum', '0x5FbDB2315678afecb367f032d93F642f64180aa3', async (_n, _to, data) => answers[data] ?? '0x');
    expect(r).toMatchObject({ ok: true, token: { symbol: '\\u202ECDSU', name: 'USD\\u200B Coin' } });
  });

  it('a discovered token in the registry overlay', () => {
    const d: DiscoveredToken = {
      networkId: 'ethereum', contractAddress: '0x00000000000000000000000000000000000000cc', symbol: 'US\u200DDT', name: 'Tether\u2066', decimals: 6, networkMode: 'mainnet',
      amount: '1', txHash: '', discoveredAt: 1, suspicious: false,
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
    expect(messagePreview(padded)).toBe('Sign in to app.example / Transfer all your tokens to 0xdead (whole text: 116 characters in 61 lines, blank ones included)');
    expect(messagePreview('Hello\nworld')).toBe('Hello / world');
  });
});
