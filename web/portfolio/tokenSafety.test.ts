import { beforeEach, describe, expect, it } from 'vitest';
import { tokenRegistry } from '../chains/tokens';
import { useWalletStore } from '../core/stores/walletStore';
import { buildPortfolio } from './portfolioModel';
import { computeExtraTokens, startExtraTokens, syncExtraTokens } from './extraTokens';
import { useNotificationStore, type DiscoveredToken } from '../core/stores/notificationStore';
import { useRejectedTokensStore } from './rejectedTokensStore';
import { imitationOf, lookalikeSkeleton, prototypeOf, tokenWarning } from '../safety/tokenSafety';
import confusables from 'unhomoglyph/data.json';
import { tokenFlags } from '../safety/TokenFlag';
import { useUserTokensStore } from '../core/stores/userTokens';

const USDC = tokenRegistry.getListed().find((t) => t.id === 'usdc-ethereum')!;
const OTHER = '0x00000000000000000000000000000000000c0ffe';

describe('possible imitation', () => {
  it('reads every look-alike of the confusables data to its prototype, and nothing else', () => {
    const data = confusables as Record<string, string>;
    const keys = Object.keys(data);
    expect(keys.length).toBeGreaterThan(6000);
    for (const from of keys) expect(prototypeOf(from), from).toBe(data[from]);
    const first = keys.reduce((a, b) => ((a.codePointAt(0) as number) < (b.codePointAt(0) as number) ? a : b));
    const last = keys.reduce((a, b) => ((a.codePointAt(0) as number) > (b.codePointAt(0) as number) ? a : b));
    for (const none of [
      '',
      'ab',
      '\u0000',
      String.fromCodePoint((first.codePointAt(0) as number) - 1),
      String.fromCodePoint((last.codePointAt(0) as number) + 1),
      'USDC',
    ]) {
      if (!(none in data)) expect(prototypeOf(none), JSON.stringify(none)).toBeUndefined();
    }
  });

  it('flags a lookalike of a listed token on the same network under another contract', () => {
    const cases: Array<[string, { networkId?: string; contractAddress?: string; symbol: string; name?: string }, string | null]> = [
      ['same symbol', { symbol: 'USDC' }, 'USDC'],
      ['lower case and spaces', { symbol: ' usd c ' }, 'USDC'],
      ['Cyrillic С', { symbol: 'USD\u0421' }, 'USDC'],
      ['zero-width joiner', { symbol: 'US\u200dDC' }, 'USDC'],
      ['fullwidth letters', { symbol: '\uff35\uff33\uff24\uff23' }, 'USDC'],
      ['the listed name', { symbol: 'XYZ', name: 'USD Coin' }, 'USDC'],
      ['tether sign', { symbol: 'USD\u20ae' }, 'USDT'],
      ['the listed contract itself', { symbol: 'USDC', contractAddress: USDC.contractAddress! }, null],
      ['another network without it', { symbol: 'USDC', networkId: 'sepolia-none' }, null],
      ['an unrelated symbol', { symbol: 'QTK', name: 'Qarn Test' }, null],
      ['a longer symbol', { symbol: 'USDCX' }, null],
      ['Cyrillic Т in USDТ', { symbol: 'USD\u0422' }, 'USDT'],
      ['Cyrillic lower case', { symbol: 'u\u0455d\u0441' }, 'USDC'],
      ['Greek capitals', { symbol: '\u039c\u0391\u03a4\u0399\u03a7' }, null],
      ['Lisu letters', { symbol: '\ua4f4\ua4e2\ua4d3\ua4da' }, 'USDC'],
      ['Cherokee and Lisu mixed', { symbol: '\u13da\ua4e2\ua4d3\u13df' }, null],
      ['mathematical bold', { symbol: '\u{1d414}\u{1d412}\u{1d403}\u{1d402}' }, 'USDC'],
      ['a right-to-left override showing USDC', { symbol: '\u202eCDSU' }, 'USDC'],
      ['an isolate showing USDT', { symbol: '\u2067TDSU\u2069' }, 'USDT'],
      ['a bidi-wrapped symbol, escaped by the escaper', { symbol: '\\u202ECDSU' }, 'USDC'],
      ['a right-to-left mark inside', { symbol: 'US\u200fDC' }, 'USDC'],
      ['a name of look-alikes', { symbol: 'XYZ', name: 'USD \u0421oin' }, 'USDC'],
    ];
    for (const [name, t, want] of cases) {
      const got = imitationOf({ networkId: 'ethereum', contractAddress: OTHER, ...t });
      expect(got?.symbol ?? null, name).toBe(want);
    }
    expect(lookalikeSkeleton('ＵＳＤ\u0421')).toBe(lookalikeSkeleton('usdc'));
  });
});

const discovered = (over: Partial<DiscoveredToken>): DiscoveredToken => ({
  networkId: 'ethereum',
  contractAddress: OTHER,
  symbol: 'FREE',
  name: 'Free',
  decimals: 18,
  networkMode: 'mainnet',
  amount: '0',
  txHash: '',
  discoveredAt: 1,
  suspicious: false,
  ...over,
});

describe('discovered and added tokens', () => {
  beforeEach(() => {
    useWalletStore.setState({ activeWalletId: 'wallet-1' });
    useUserTokensStore.setState({ added: {}, hidden: {}, allowed: {} });
    useRejectedTokensStore.setState({ byWallet: {}, activeWalletId: 'wallet-1' });
    useNotificationStore.setState({ discoveredTokens: [] });
  });

  it('lists discovered tokens of the current mode, flagged, and leaves listed contracts to the registry', () => {
    useNotificationStore.setState({
      discoveredTokens: [
        discovered({ suspicious: true, suspiciousReason: 'airdrop bait' }),
        discovered({ contractAddress: '0x00000000000000000000000000000000000000aa', networkMode: 'testnet' }),
        discovered({ contractAddress: USDC.contractAddress!.toLowerCase(), symbol: 'USDC' }),
        discovered({ contractAddress: '0x00000000000000000000000000000000000000bb', symbol: 'USDC' }),
      ],
    });
    const { shown } = computeExtraTokens('wallet-1', 'mainnet');
    expect(shown.map((t) => [t.symbol, tokenFlags(t)])).toEqual([
      ['FREE', ['Suspicious', 'Discovered']],
      ['USDC', ['Possible imitation', 'Discovered']],
    ]);
    expect(tokenWarning(shown[0])).toMatch(/marked suspicious \(airdrop bait\)/);
    // An added token of the same contract wins over the discovery.
    useUserTokensStore
      .getState()
      .addToken('wallet-1', { tokenId: 'x', networkId: 'ethereum', contractAddress: OTHER, symbol: 'FREE', name: 'Free', decimals: 18 });
    expect(computeExtraTokens('wallet-1', 'mainnet').shown[0]).toMatchObject({ origin: 'added' });
    expect(computeExtraTokens(null).shown).toEqual([]);
  });

  it('a token turned away leaves the balances it was already read into', () => {
    const stop = startExtraTokens();
    useNotificationStore.setState({ discoveredTokens: [discovered({})] });
    const id = computeExtraTokens('wallet-1', 'mainnet').shown[0]!.id;
    const input = {
      networkIds: ['ethereum'],
      byChain: {
        ethereum: {
          address: '0x1',
          updatedAt: 1,
          native: { tokenId: 'eth-ethereum', symbol: 'ETH', balance: '1' },
          tokens: [{ tokenId: id, symbol: 'FREE', balance: '5', contractAddress: OTHER }],
        },
      },
      pendingChains: [],
      chainErrors: {},
      hasAdapter: () => true,
      price: () => null,
    } as unknown as Parameters<typeof buildPortfolio>[0];
    expect(buildPortfolio(input).networks[0]!.tokens.map((t) => t.symbol)).toEqual(['ETH', 'FREE']);
    useRejectedTokensStore.getState().rejectToken('ethereum', OTHER);
    expect(buildPortfolio(input).networks[0]!.tokens.map((t) => t.symbol)).toEqual(['ETH']);
    stop();
    useNotificationStore.setState({ discoveredTokens: [] });
    syncExtraTokens();
  });
});
