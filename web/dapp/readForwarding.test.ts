import { afterEach, describe, expect, it } from 'vitest';
import { setEndpointOverrides } from '../chains/registry';
import { forwardRead, LOG_BLOCK_RANGE_MAX } from './readForwarding';

type Reply = { status?: number; json?: unknown } | ((body: { method: string; params: unknown[] }) => { status?: number; json?: unknown });

/** Two Ethereum providers answering from scripts; every request is kept with its URL, headers and body. */
function providers(a: Reply[], b: Reply[] = []) {
  setEndpointOverrides({
    ethereum: [
      { id: 'first', kind: 'evm-rpc', url: 'https://first.example' },
      { id: 'second', kind: 'evm-rpc', url: 'https://second.example' },
    ],
  });
  const scripts: Record<string, Reply[]> = { 'https://first.example': a, 'https://second.example': b };
  const sent: Array<{ url: string; headers: Record<string, string>; body: Record<string, unknown> }> = [];
  const fetchImpl = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const body = JSON.parse(String(init?.body)) as { method: string; params: unknown[] };
    sent.push({ url, headers: init?.headers as Record<string, string>, body });
    const next = scripts[url]?.shift();
    if (!next) throw new TypeError('Load failed');
    const r = typeof next === 'function' ? next(body) : next;
    return new Response(JSON.stringify({ jsonrpc: '2.0', id: (body as { id?: number }).id, ...(r.json as object) }), { status: r.status ?? 200 });
  }) as typeof fetch;
  return { sent, opts: { fetchImpl, mode: 'mainnet' as const } };
}

afterEach(() => setEndpointOverrides({}));

describe('forwarding reads', () => {
  it("sends the page's params as a bare JSON-RPC body and answers the node's result unchanged", async () => {
    const block = { number: '0x10', hash: '0x' + 'aa'.repeat(32), transactions: [] };
    const p = providers([{ json: { result: block } }]);
    expect(await forwardRead('ethereum', 'eth_getBlockByNumber', ['0x10', false], p.opts)).toEqual({ result: block });
    expect(p.sent).toHaveLength(1);
    expect(Object.keys(p.sent[0]!.body).sort()).toEqual(['id', 'jsonrpc', 'method', 'params']);
    expect(p.sent[0]!.body).toMatchObject({ method: 'eth_getBlockByNumber', params: ['0x10', false] });
    // Nothing that names the wallet or the installation rides along.
    expect(
      Object.keys(p.sent[0]!.headers)
        .map((k) => k.toLowerCase())
        .sort(),
    ).toEqual(['accept', 'content-type']);
  });

  it.each([
    ['an HTTP failure', [{ status: 503, json: {} }]],
    ['an unreachable provider', []],
    ['a provider-side JSON-RPC error', [{ json: { error: { code: -32005, message: 'rate limit exceeded' } } }]],
    ['a body without result', [{ json: {} }]],
  ])('fails over to the next provider after %s', async (_what, first) => {
    const p = providers(first as Reply[], [{ json: { result: '0x5' } }]);
    expect(await forwardRead('ethereum', 'eth_blockNumber', [], p.opts)).toEqual({ result: '0x5' });
    expect(p.sent.at(-1)?.url).toBe('https://second.example');
  });

  it("answers a node's own JSON-RPC error as sent, data included, without asking another provider", async () => {
    const revert = { code: 3, message: 'execution reverted', data: '0x08c379a0' };
    const p = providers([{ json: { error: revert } }], [{ json: { result: '0x' } }]);
    expect(await forwardRead('ethereum', 'eth_call', [{ to: '0x' + '11'.repeat(20) }, 'latest'], p.opts)).toEqual({ error: revert });
    expect(p.sent).toHaveLength(1);
  });

  it('answers the last provider-side error, or -32603 naming the network, when no provider answers', async () => {
    const limited = { code: -32005, message: 'rate limit exceeded' };
    const p = providers([{ json: { error: limited } }], [{ json: { error: limited } }]);
    expect(await forwardRead('ethereum', 'eth_gasPrice', [], p.opts)).toEqual({ error: limited });
    const q = providers([], []);
    expect(await forwardRead('ethereum', 'eth_gasPrice', [], q.opts)).toEqual({ error: { code: -32603, message: 'Qarn could not reach Ethereum right now.' } });
  });

  it('refuses params that are not an array before anything is sent', async () => {
    const p = providers([]);
    expect(await forwardRead('ethereum', 'eth_getBalance', { address: '0x00' }, p.opts)).toMatchObject({ error: { code: -32602 } });
    expect(p.sent).toEqual([]);
    await expect(forwardRead('ethereum', 'eth_sendRawTransaction', ['0x00'], p.opts)).rejects.toThrow(/not a forwarded read/);
  });
});

describe('eth_getLogs ranges', () => {
  const hex = (n: bigint) => `0x${n.toString(16)}`;
  const logs = { json: { result: [] } };
  const head = (n: bigint) => ({ json: { result: hex(n) } });

  it.each([
    ['a range of the largest size', { fromBlock: '0x1', toBlock: hex(LOG_BLOCK_RANGE_MAX) }, [logs], 'pass'],
    ['a range one block wider', { fromBlock: '0x0', toBlock: hex(LOG_BLOCK_RANGE_MAX) }, [], 'refused'],
    ['one block by its hash', { blockHash: '0x' + 'cd'.repeat(32) }, [logs], 'pass'],
    ['no range at all (the latest block)', { address: '0x' + '11'.repeat(20) }, [head(50_000n), logs], 'pass'],
    ['everything from the first block', { fromBlock: 'earliest' }, [head(50_000n)], 'refused'],
    ['the latest blocks within the size', { fromBlock: hex(50_000n - LOG_BLOCK_RANGE_MAX + 1n), toBlock: 'latest' }, [head(50_000n), logs], 'pass'],
    ['a hash and a range together', { blockHash: '0x' + 'cd'.repeat(32), fromBlock: '0x1' }, [], 'invalid'],
    ['a block that is no quantity', { fromBlock: 'yesterday' }, [], 'invalid'],
  ] as const)('judges %s', async (_what, filter, replies, outcome) => {
    const p = providers([...replies] as Reply[]);
    const a = await forwardRead('ethereum', 'eth_getLogs', [filter], p.opts);
    if (outcome === 'pass') {
      expect(a).toEqual({ result: [] });
      expect(p.sent.at(-1)?.body.params).toEqual([filter]);
    } else {
      expect(a).toMatchObject({ error: { code: outcome === 'refused' ? -32005 : -32602 } });
      expect(p.sent.filter((s) => s.body.method === 'eth_getLogs')).toEqual([]);
    }
  });
});
