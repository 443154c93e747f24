import { afterEach, describe, expect, it } from 'vitest';
import { AbiCoder, encodeBytes32String } from 'ethers';
import { setRelayClientDeps } from '../relay/relayClient';
import { lookUpToken, decodeTokenText } from './addToken';
import { checkedWidgetUrl, requestRampUrl } from './ramp';
import { fetchNfts, NftListSchema } from './nftService';
import { loadFixtures } from '../../tests/support/fake-relay/relay.mjs';
import { tokenRegistry } from '../chains/tokens';

const abi = AbiCoder.defaultAbiCoder();
const word = (n: bigint | number) => abi.encode(['uint256'], [n]);
const CONTRACT = '0x5FbDB2315678afecb367f032d93F642f64180aa3';

function relayAnswering(answer: (url: string, init?: RequestInit) => Response) {
  const seen: Array<{ url: string; body: string | null }> = [];
  setRelayClientDeps({
    config: () => ({ proxyUrl: 'https://relay.example', proxyFallbackUrls: [], transakEnvironment: 'staging' }) as never,
    signer: () => ({ scheme: 'hmac-sha256', key: new Uint8Array(32) }),
    fetch: async (input, init) => {
      const url = String(input instanceof Request ? input.url : input);
      seen.push({ url, body: typeof init?.body === 'string' ? init.body : null });
      return answer(url, init);
    },
  });
  return seen;
}
const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status, headers: { 'content-type': 'application/json' } });

afterEach(() => setRelayClientDeps(null));

describe('adding a token by its contract', () => {
  it('reads what the contract says it is, and refuses what is not a token', async () => {
    const answers = (over: Partial<Record<'decimals' | 'symbol' | 'name', string>>) => async (_n: string, _to: string, data: string) =>
      ({
        '0x313ce567': over.decimals ?? word(6),
        '0x95d89b41': over.symbol ?? abi.encode(['string'], ['USDX']),
        '0x06fdde03': over.name ?? abi.encode(['string'], ['Dollar X\u0007']),
      })[data] ?? '0x';
    const ok = await lookUpToken('ethereum', CONTRACT.toLowerCase(), answers({}));
    expect(ok).toEqual({
      ok: true,
      token: {
        tokenId: `user-ethereum-${CONTRACT.toLowerCase()}`,
        networkId: 'ethereum',
        contractAddress: CONTRACT,
        symbol: 'USDX',
        name: 'Dollar X',
        decimals: 6,
      },
    });
    // The older bytes32 form of the symbol.
    expect(await lookUpToken('base', CONTRACT, answers({ symbol: encodeBytes32String('MKR') }))).toMatchObject({ ok: true, token: { symbol: 'MKR' } });

    const listed = tokenRegistry.getAll().find((t) => t.networkId === 'ethereum' && t.contractAddress)!;
    for (const [networkId, contract, call, reason] of [
      ['solana', CONTRACT, answers({}), /EVM networks only/],
      ['ethereum', '0x5FbDB2315678afecb367f032d93F642f64180aA3', answers({}), /checksum/],
      ['ethereum', listed.contractAddress!, answers({}), /already listed/],
      ['ethereum', CONTRACT, answers({ decimals: '0x' }), /not a token contract/],
      ['ethereum', CONTRACT, answers({ decimals: word(255) }), /255 decimals/],
      ['ethereum', CONTRACT, answers({ symbol: '0x' }), /no symbol/],
      ['ethereum', CONTRACT, async () => Promise.reject(new Error('all providers failed')), /could not be asked.*all providers failed/],
    ] as const) {
      const r = await lookUpToken(networkId, contract, call);
      expect(r.ok, `${networkId} ${contract}`).toBe(false);
      expect(!r.ok && r.reason).toMatch(reason);
    }
    expect(decodeTokenText('0x1234')).toBeNull();
  });
});

describe('buying and selling through Transak', () => {
  it("opens only Transak's own https address for the environment the relay created", async () => {
    for (const [url, env, want] of [
      ['https://global-stg.transak.com/?apiKey=k&sessionId=s', 'staging', 'https://global-stg.transak.com/?apiKey=k&sessionId=s'],
      ['https://global.transak.com/?sessionId=s', 'staging', null],
      ['https://global.transak.com/?sessionId=s', 'production', 'https://global.transak.com/?sessionId=s'],
      ['http://global.transak.com/', 'production', null],
      ['https://global.transak.com.evil.example/', 'production', null],
      ['https://x@global.transak.com/', 'production', null],
    ] as const) {
      expect(checkedWidgetUrl(url, env), `${url} ${env}`).toBe(want);
    }
    const token = tokenRegistry.getNativeToken('ethereum')!;
    expect(await requestRampUrl({ side: 'buy', token, walletAddress: '0x1', fiatCurrency: 'USD' })).toMatchObject({ ok: false, noRelay: true });

    let widgetUrl = 'https://global-stg.transak.com/?sessionId=abc';
    const seen = relayAnswering(() => json({ widgetUrl }));
    expect(await requestRampUrl({ side: 'sell', token, walletAddress: '0xabc', fiatCurrency: 'EUR' })).toEqual({ ok: true, url: widgetUrl });
    expect(seen[0]!.url).toBe('https://relay.example/v1/transak/widget-url');
    expect(JSON.parse(seen[0]!.body!)).toEqual({
      productsAvailed: 'SELL',
      cryptoCurrencyCode: 'ETH',
      networkId: 'ethereum',
      walletAddress: '0xabc',
      fiatCurrency: 'EUR',
      environment: 'staging',
    });
    widgetUrl = 'https://phish.example/transak';
    expect(await requestRampUrl({ side: 'buy', token, walletAddress: '0xabc', fiatCurrency: 'EUR' })).toEqual({
      ok: false,
      reason: 'the relay sent an address that is not Transak',
    });
  });
});

describe('NFTs through the relay', () => {
  it('says when no relay is configured, and keeps only https images of a valid answer', async () => {
    expect(await fetchNfts('ethereum', '0xabc')).toMatchObject({ ok: false, noRelay: true });
    let answer: unknown = {
      nfts: [
        { contract: CONTRACT, tokenId: '7', name: 'Punk', collection: 'Punks', image: 'https://img.example/7.png', standard: 'erc721' },
        { contract: CONTRACT, tokenId: '8', image: 'ipfs://Qm…', amount: '3' },
        { contract: CONTRACT, tokenId: '9', image: 'javascript:alert(1)' },
        { contract: CONTRACT, tokenId: '10', name: 'Gift \u202Egnp.exe', collection: 'Free\u200B Drops' },
      ],
      next: 'cursor',
    };
    const seen = relayAnswering(() => json(answer));
    const r = await fetchNfts('polygon', '0xAbC');
    expect(seen[0]!.url).toBe('https://relay.example/v1/nfts/owners/0xAbC?network=polygon&limit=50');
    expect(r).toMatchObject({ ok: true, more: true });
    expect(r.ok && r.nfts.map((n) => [n.name, n.image, n.amount])).toEqual([
      ['Punk', 'https://img.example/7.png', '1'],
      ['#8', null, '3'],
      ['#9', null, '1'],
      ['Gift \\u202Egnp.exe', null, '1'],
    ]);
    expect(r.ok && r.nfts[3]?.collection).toBe('Free\\u200B Drops');
    expect(NftListSchema.safeParse((await loadFixtures()).nfts).success).toBe(true);
    answer = { nfts: [{ contract: '', tokenId: '1' }] };
    expect(await fetchNfts('polygon', '0xAbC')).toMatchObject({ ok: false, reason: expect.stringContaining('Invalid nfts response') });
  });
});
