// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ChainAdapter } from './chainAdapter';
import { AptosAdapter } from './aptos/aptosAdapter';
import { getEndpoints } from './registry';
import { StellarAdapter } from './stellar/stellarAdapter';

/*
 * The registry's own mainnet providers, each host answered by a loopback
 * stand-in: with the first provider down, the second one answers.
 */

type Answer = { status: number; body: unknown } | undefined;

const XLM_ACCOUNT = 'GA7QYNF7SOWQ3GLR2BGMZEHXAVIRZA4KVWLTJJFC7MGXUA74P7UJVSGZ';
const APTOS_ACCOUNT = `0x${'a1'.repeat(32)}`;

function horizon(url: URL): Answer {
  if (url.pathname === `/accounts/${XLM_ACCOUNT}`) {
    return {
      status: 200,
      body: {
        id: XLM_ACCOUNT,
        account_id: XLM_ACCOUNT,
        sequence: '1',
        subentry_count: 0,
        num_sponsoring: 0,
        num_sponsored: 0,
        balances: [{ balance: '12.5000000', buying_liabilities: '0.0000000', selling_liabilities: '0.0000000', asset_type: 'native' }],
      },
    };
  }
  if (url.pathname === '/ledgers')
    return { status: 200, body: { _embedded: { records: [{ sequence: 5000000, base_fee_in_stroops: 100, base_reserve_in_stroops: 5000000 }] } } };
  return undefined;
}

function aptosNode(url: URL, init?: RequestInit): Answer {
  if (url.pathname.endsWith('/view') && init?.method === 'POST') {
    const view = JSON.parse(String(init.body)) as { function: string };
    return { status: 200, body: [view.function === '0x1::coin::balance' ? '250000000' : '0'] };
  }
  return undefined;
}

const cases: Array<{
  network: string;
  kind: string;
  adapter: (fetchImpl: typeof fetch) => ChainAdapter;
  address: string;
  answer: (url: URL, init?: RequestInit) => Answer;
  balance: string;
}> = [
  {
    network: 'stellar',
    kind: 'horizon',
    adapter: (fetchImpl) => new StellarAdapter({ api: { mode: 'mainnet', fetchImpl } }),
    address: XLM_ACCOUNT,
    answer: horizon,
    balance: '12.5',
  },
  {
    network: 'aptos',
    kind: 'aptos-rest',
    adapter: (fetchImpl) => new AptosAdapter({ api: { mode: 'mainnet', fetchImpl } }),
    address: APTOS_ACCOUNT,
    answer: aptosNode,
    balance: '2.5',
  },
];

describe('second keyless providers', () => {
  it.each(cases)('$network: with the first provider down, the registry’s second one answers', async ({ network, kind, adapter, address, answer, balance }) => {
    const [first, second] = getEndpoints(network, 'mainnet').filter((e) => e.kind === kind);
    expect(second, 'a second provider').toBeDefined();
    expect(new URL(second!.url).host).not.toBe(new URL(first!.url).host);
    const asked: string[] = [];
    const fetchImpl = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input));
      asked.push(url.host);
      if (url.host === new URL(first!.url).host) return new Response('Service Unavailable', { status: 503 });
      if (url.host !== new URL(second!.url).host || !url.pathname.startsWith(new URL(second!.url).pathname)) return new Response('{}', { status: 404 });
      const rel = new URL(url.pathname.slice(new URL(second!.url).pathname.replace(/\/$/, '').length) + url.search, 'https://x');
      const a = answer(rel, init);
      return a
        ? new Response(JSON.stringify(a.body), { status: a.status, headers: { 'content-type': 'application/json' } })
        : new Response('{}', { status: 404 });
    }) as typeof fetch;
    const r = await adapter(fetchImpl).getBalances(address);
    if (!r.ok) throw r.error;
    expect(r.value[0]?.balance).toBe(balance);
    expect(asked[0]).toBe(new URL(first!.url).host);
    expect(asked).toContain(new URL(second!.url).host);
  });
});
