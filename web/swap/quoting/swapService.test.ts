import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { formatUnits } from '../../core/amount/amounts';
import { setRelayClientDeps } from '../../relay/relayClient';
import { reportChainDecimals, resetChainDecimalsForTests, setExtraTokens, type TokenRecord } from '../../chains/tokens';
import { SWAP_MAINNET_ONLY_NOTICE } from '../providers/providerModel';
import { SWAP_QUOTE_TIMEOUT_MESSAGE } from '../swapErrors';
import { SwapService, toRawAmount, type QuoteRequest, type SwapServiceDeps } from './swapService';
import { tok, unlisted, useRelay } from '../swapTestTokens';
import { composeTwoStepQuote } from './twoStep';
import type { SwapProviderData, SwapProviderId, SwapQuote } from '../types';

describe('toRawAmount', () => {
  it.each([
    ['1.239', 2, '123'],
    ['.5', 3, '500'],
    ['', 6, '0'],
    ['0', 6, '0'],
    ['.', 6, '0'],
    ['12.9', 0, '12'],
    ['007.10', 2, '710'],
    ['123456789012345678901234567890.123456789012345678', 18, '123456789012345678901234567890123456789012345678'],
  ])('%s at %i decimals is %s', (text, d, want) => expect(toRawAmount(text, d)).toBe(want));

  it.each([
    ['1', 78, 'Invalid decimals: 78'],
    ['1', 1.5, 'Invalid decimals: 1.5'],
    ['-1', 6, 'Invalid amount integer part: -1'],
    ['1e5', 6, 'Invalid amount integer part: 1e5'],
    ['1.2.3', 6, 'Invalid amount fraction: 2.3'],
    [' 1', 6, 'Invalid amount integer part:  1'],
  ])('%s at %d decimals fails', (text, d, message) => expect(() => toRawAmount(text, d)).toThrow(message));
});

const NOW = 1_900_000_000_000;

function quote(provider: SwapProviderId, from: TokenRecord, to: TokenRecord, fromRaw: string, toRaw: string, o: Partial<SwapQuote> = {}): SwapQuote {
  const data: SwapProviderData =
    provider === 'thorchain'
      ? { type: 'thorchain', sellAsset: '', buyAsset: '', inboundAddress: '', memo: '=:x:y:0', expectedAmountOut: '', slippageBps: 100 }
      : { type: 'zerox', to: '', data: '', value: '0', gasPrice: '0', gas: '0', allowanceTarget: '' };
  return {
    provider,
    fromToken: from,
    toToken: to,
    fromAmount: formatUnits(fromRaw, from.decimals),
    toAmount: formatUnits(toRaw, to.decimals),
    fromAmountRaw: fromRaw,
    toAmountRaw: toRaw,
    exchangeRate: '0',
    priceImpact: 0,
    networkFee: `fee-${provider}`,
    platformFee: '0%',
    minimumReceived: formatUnits(toRaw, to.decimals),
    estimatedTimeSeconds: 30,
    route: `${from.symbol} → ${to.symbol}`,
    providerData: data,
    expiry: NOW + 30_000,
    ...o,
  };
}

type Answer = (req: QuoteRequest) => SwapQuote | Promise<SwapQuote>;

/** A service over fake providers; records every provider asked, with its pair. */
function service(answers: Partial<Record<SwapProviderId, Answer>>, over: Partial<SwapServiceDeps> = {}) {
  const asked: string[] = [];
  const warnings: string[] = [];
  const svc = new SwapService({
    getUserAddress: async (n) => `addr-${n}`,
    providerQuote: async (p, req) => {
      asked.push(`${p}:${req.fromToken.id}>${req.toToken.id}`);
      const a = answers[p];
      if (!a) throw new Error(`${p} has no route`);
      return a(req);
    },
    step2FeeNote: async () => null,
    isTestnet: () => false,
    now: () => NOW,
    sleep: () => new Promise<void>(() => undefined),
    warn: (l) => void warnings.push(l),
    ...over,
  });
  return { svc, asked, warnings };
}

const ETH = tok('eth-ethereum');
const USDT = tok('usdt-ethereum');
const USDC = tok('usdc-ethereum');
const LTC = tok('ltc-litecoin');
const FOO = unlisted('FOO', 'ethereum');
const ONE_ETH = '1000000000000000000';

beforeEach(() => useRelay('https://relay.test.invalid'));
afterEach(() => setRelayClientDeps(null));

describe('quoting one provider after another', () => {
  it('asks the first candidate with the amount in base units and the sell-network address', async () => {
    let seen: QuoteRequest | null = null;
    const { svc, asked } = service({ zerox: (r) => ((seen = r), quote('zerox', ETH, USDT, r.fromAmountRaw, '3000000000')) });
    const q = await svc.getQuote(ETH, USDT, '1', 50);
    expect(q.provider).toBe('zerox');
    expect(asked).toEqual(['zerox:eth-ethereum>usdt-ethereum']);
    expect(seen).toMatchObject({ fromAmountRaw: ONE_ETH, userAddress: 'addr-ethereum', slippageBps: 50 });
  });

  it('stops at a quote for another amount although other providers remain', async () => {
    const { svc, asked } = service({
      zerox: () => quote('zerox', ETH, USDT, '999999999999999999', '3000000000'),
      lifi: (r) => quote('lifi', ETH, USDT, r.fromAmountRaw, '3000000000'),
    });
    await expect(svc.getQuote(ETH, USDT, '1')).rejects.toThrow('Swap rejected: the quote would spend a different amount than you entered');
    expect(asked).toEqual(['zerox:eth-ethereum>usdt-ethereum']);
  });

  it('passes a SECURITY refusal on unchanged, and refuses a composite answer', async () => {
    const sec = service({ zerox: () => Promise.reject(new Error('SECURITY: the router is not one we know')) });
    await expect(sec.svc.getQuote(ETH, USDT, '1')).rejects.toThrow(/^SECURITY: the router is not one we know$/);
    expect(sec.asked).toHaveLength(1);
    const comp = service({ zerox: (r) => quote('twostep', ETH, USDT, r.fromAmountRaw, '1') });
    await expect(comp.svc.getQuote(ETH, USDT, '1')).rejects.toThrow('Swap rejected: zerox answered with a composite quote');
  });

  it('reports a later minimum after a first no-route error, and warns with the next provider', async () => {
    const { svc, warnings } = service({
      zerox: () => Promise.reject(new Error('No liquidity available for ETH → USDT on 0x right now')),
      lifi: () => Promise.reject(new Error('Li.Fi error: amount must be at least 0.01 ETH (key=abc123)')),
      nearintents: () => Promise.reject(new Error('NEAR Intents error: the minimum is 0.05 ETH')),
    });
    await expect(svc.getQuote(ETH, USDT, '1')).rejects.toThrow('Li.Fi error: amount must be at least 0.01 ETH (key=***');
    expect(warnings[0]).toBe('[swap] zerox could not quote eth-ethereum → usdt-ethereum: No liquidity available for ETH → USDT on 0x right now — trying lifi');
    expect(warnings[1]).toContain('key=***');
    expect(warnings).toHaveLength(2);
  });

  it('keeps the first error when it is not a no-route text', async () => {
    const { svc } = service({
      zerox: () => Promise.reject(new Error('0x API error: Service error (500)')),
      lifi: () => Promise.reject(new Error('minimum 5 USDT')),
    });
    await expect(svc.getQuote(ETH, USDT, '1')).rejects.toThrow('0x API error: Service error (500)');
  });

  it('ends with "Aborted" between providers and asks no further', async () => {
    const ctl = new AbortController();
    const { svc, asked } = service({
      zerox: () => {
        ctl.abort();
        return Promise.reject(new Error('No liquidity'));
      },
    });
    // The abort during a provider's answer is passed on as that answer's failure.
    await expect(svc.getQuote(ETH, USDT, '1', 100, ctl.signal)).rejects.toThrow('No liquidity');
    expect(asked).toHaveLength(1);
    await expect(
      svc.quoteInOrder(['zerox', 'lifi'], { fromToken: ETH, toToken: USDT, fromAmountRaw: '1', userAddress: 'a', slippageBps: 1 }, ctl.signal),
    ).rejects.toThrow('Aborted');
    expect(asked).toHaveLength(1);
  });

  it('refuses testnet, a zero amount and unswappable tokens before asking', async () => {
    const { svc, asked } = service({});
    await expect(service({}, { isTestnet: () => true }).svc.getQuote(ETH, USDT, '1')).rejects.toThrow(SWAP_MAINNET_ONLY_NOTICE);
    await expect(svc.getQuote(ETH, USDT, '0.0')).rejects.toThrow('Amount must be greater than 0');
    await expect(svc.getQuote(ETH, unlisted('RLUSD', 'xrp', 6), '1')).rejects.toThrow("Swapping RLUSD on XRP Ledger isn't available in the app yet");
    expect(asked).toEqual([]);
  });

  it('sends a pair without candidates to its route provider and shows that failure', async () => {
    const sun = unlisted('SUN', 'tron', 18, { contractAddress: 'TSSMHYeV2uE9qYH95DqyoCuNCzEL1NvU3S' });
    const { svc, asked } = service({});
    await expect(svc.getQuote(sun, tok('usdt-tron'), '1')).rejects.toThrow('sunswap has no route');
    expect(asked).toEqual(['sunswap:sun-tron>usdt-tron']);
  });
});

describe('tokens outside the registry', () => {
  const found = (decimals: number) => unlisted('FND', 'ethereum', decimals, { id: 'user-ethereum-found', origin: 'discovered' });
  afterEach(() => {
    setExtraTokens([]);
    resetChainDecimalsForTests();
  });

  it.each([18, 0, 2])('sells and buys in the chain’s 6 decimals where the relay said %i', async (relay) => {
    setExtraTokens([found(relay)]);
    reportChainDecimals('ethereum', found(relay).contractAddress!, 6, 'mainnet');
    const seen: QuoteRequest[] = [];
    const answer: Answer = (r) => (seen.push(r), quote('zerox', r.fromToken, r.toToken, r.fromAmountRaw, '2500000'));
    const { svc } = service({ zerox: answer, lifi: answer });
    // The pair on the form was picked before the chain answered: it still carries the relay's figure.
    const sold = await svc.getQuote(found(relay), USDC, '1.5');
    expect(seen[0]).toMatchObject({ fromAmountRaw: '1500000', fromToken: { decimals: 6 } });
    expect([sold.fromToken.decimals, sold.fromAmount]).toEqual([6, '1.5']);
    const bought = await svc.getQuote(USDC, found(relay), '1');
    expect([bought.toToken.decimals, bought.toAmount, bought.minimumReceived]).toEqual([6, '2.5', '2.5']);
  });

  it('refuses either side before asking any provider while the chain has not given its decimals', async () => {
    setExtraTokens([found(18)]);
    const { svc, asked } = service({ zerox: (r) => quote('zerox', r.fromToken, r.toToken, r.fromAmountRaw, '1') });
    const text = 'Swap rejected: Qarn has not yet read how many decimals FND has on Ethereum. Refresh your balances and try again.';
    await expect(svc.getQuote(found(18), USDC, '1')).rejects.toThrow(text);
    await expect(svc.getQuote(USDC, found(18), '1')).rejects.toThrow(text);
    expect(asked).toEqual([]);
  });
});

describe('two-step quotes', () => {
  const HUB_OUT = '1000000000'; // 1,000 USDC
  const leg1 =
    (o: Partial<SwapQuote> = {}): Answer =>
    (r) =>
      quote('zerox', r.fromToken, r.toToken, r.fromAmountRaw, HUB_OUT, { minimumReceived: '990', ...o });
  const leg2 =
    (o: Partial<SwapQuote> = {}): Answer =>
    (r) =>
      quote('thorchain', r.fromToken, r.toToken, r.fromAmountRaw, '1000000', {
        providerData: {
          type: 'thorchain',
          sellAsset: '',
          buyAsset: 'LTC.LTC',
          inboundAddress: '',
          memo: '=:LTC.LTC:ltc1q:990000/1/0',
          expectedAmountOut: '',
          slippageBps: 100,
        },
        ...o,
      });

  it('composes the route minimum from both guarantees and appends the fee note', async () => {
    const { svc, asked } = service({ zerox: leg1(), thorchain: leg2() }, { step2FeeNote: async () => ' + up to 0.0012 ETH (step 2)' });
    const q = await svc.getQuote(FOO, LTC, '5');
    expect(q.provider).toBe('twostep');
    expect([q.fromAmountRaw, q.toAmount, q.minimumReceived]).toEqual(['5000000000000000000', '0.01', '0.009801']);
    expect(q.networkFee).toBe('fee-zerox + fee-thorchain + up to 0.0012 ETH (step 2)');
    expect(q.providerData).toMatchObject({ type: 'twostep', routeMinRaw: '980100' });
    expect(asked).toEqual(['zerox:foo-ethereum>usdc-ethereum', 'thorchain:usdc-ethereum>ltc-litecoin']);
  });

  it('asks step 1 again with 8 s of life left, not with 12 s', async () => {
    for (const [left, asks] of [
      [8_000, 2],
      [12_000, 1],
    ] as const) {
      const { svc, asked } = service({ zerox: leg1({ expiry: NOW + left }), thorchain: leg2() });
      await svc.getQuote(FOO, LTC, '5');
      expect(asked.filter((a) => a.startsWith('zerox'))).toHaveLength(asks);
    }
  });

  it('refuses legs whose earlier expiry is 4 s away with the time-out text', async () => {
    const { svc } = service({ zerox: leg1(), thorchain: leg2({ expiry: NOW + 4_000 }) });
    await expect(svc.getQuote(FOO, LTC, '5')).rejects.toThrow(SWAP_QUOTE_TIMEOUT_MESSAGE);
  });

  it('passes a tamper text of step 2 through unchanged and tries no other hub', async () => {
    const { svc, asked } = service({ zerox: leg1(), thorchain: () => Promise.reject(new Error('Swap rejected: THORChain named another asset')) });
    await expect(svc.getQuote(FOO, LTC, '5')).rejects.toThrow(/^Swap rejected: THORChain named another asset$/);
    expect(asked.some((a) => a.includes('usdt-ethereum'))).toBe(false);
  });

  it('names step 2 in its other failures and moves to the next hub', async () => {
    const { svc, asked, warnings } = service({ zerox: leg1(), thorchain: () => Promise.reject(new Error('pool halted')) });
    await expect(svc.getQuote(FOO, LTC, '5')).rejects.toThrow('Step 2 (USDC → LTC): pool halted');
    expect(asked).toContain('zerox:foo-ethereum>usdt-ethereum');
    expect(warnings).toContain('[swap] two-step via usdc-ethereum could not quote foo-ethereum → ltc-litecoin: Step 2 (USDC → LTC): pool halted');
  });

  it('stops trying hubs once the budget is spent', async () => {
    let now = NOW;
    const { svc, asked } = service(
      {
        zerox: (r) => {
          now += 46_000;
          return leg1()(r);
        },
        thorchain: leg2(),
      },
      { now: () => now },
    );
    await expect(svc.getQuote(FOO, LTC, '5')).rejects.toThrow(SWAP_QUOTE_TIMEOUT_MESSAGE);
    expect(asked).toEqual(['zerox:foo-ethereum>usdc-ethereum']);
  });

  it('shows no fee note when the estimate is late or fails', async () => {
    const late = service({ zerox: leg1(), thorchain: leg2() }, { step2FeeNote: () => new Promise(() => undefined), sleep: async () => undefined });
    expect((await late.svc.getQuote(FOO, LTC, '5')).networkFee).toBe('fee-zerox + fee-thorchain');
    const failed = service({ zerox: leg1(), thorchain: leg2() }, { step2FeeNote: () => Promise.reject(new Error('rpc down')) });
    expect((await failed.svc.getQuote(FOO, LTC, '5')).networkFee).toBe('fee-zerox + fee-thorchain');
    expect(failed.warnings).toEqual(['[swap] step-2 fee estimate unavailable: rpc down']);
  });
});

describe('composeTwoStepQuote', () => {
  const hub = USDC;
  const first = quote('zerox', FOO, hub, '5', '1000000000', { minimumReceived: '990' });
  it.each([
    ['a step 2 minimum above its expected output', quote('zerox', hub, LTC, '1000000000', '1000000', { minimumReceived: '0.02' }), 'bad_amounts'],
    ['steps that do not meet at the hub', quote('zerox', USDT, LTC, '1000000000', '1000000'), 'mismatch'],
    ['an unreadable amount', quote('zerox', hub, LTC, '1e9', '1000000'), 'bad_amounts'],
    ['legs that meet with sound amounts', quote('zerox', hub, LTC, '1000000000', '1000000', { minimumReceived: '0.0099' }), 'ok'],
  ])('%s', (_name, second, kind) => {
    const r = composeTwoStepQuote(hub, first, second, 100);
    expect(r.ok ? 'ok' : r.error.kind).toBe(kind);
  });

  it('refuses a zero route minimum', () => {
    const tiny = quote('zerox', hub, LTC, '2000000000', '1', { minimumReceived: '0.00000001' });
    expect(composeTwoStepQuote(hub, first, tiny, 100)).toEqual({ ok: false, error: { kind: 'bad_amounts', detail: 'the route guarantees nothing' } });
  });
});
