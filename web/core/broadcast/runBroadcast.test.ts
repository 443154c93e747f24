import { describe, expect, it, vi } from 'vitest';
import {
  attemptOnce,
  broadcastThrowError,
  BroadcastNotSentError,
  readHttpAnswer,
  resendBroadcastOptions,
  runBroadcast,
  type Answer,
  type BroadcastProvider,
} from './runBroadcast';
import { isBroadcastFailure, type Verdict } from './failure';
import { WalletError, WalletErrorCode } from '../errors/walletError';

type Reply = { status: number; body: string; headers?: Record<string, string> } | { throws: unknown };

function res(status: number, body: string, headers: Record<string, string> = {}) {
  return { status, text: async () => body, headers };
}

/** A toy node dialect: {result} accepted, {error: <reason>} rejected, anything else unrecognised. */
function classify(a: Answer): Verdict {
  const j = a.json as { result?: string; error?: string; fee?: boolean } | undefined;
  if (j?.result !== undefined) return { kind: 'accepted', txHash: j.result };
  if (j?.error === 'nonce') return { kind: 'rejected', reason: 'nonce_conflict', nodeMessage: 'nonce too low' };
  if (j?.error === 'reverted') return { kind: 'rejected', reason: 'contract_revert', nodeMessage: 'reverted', feeCharged: true };
  if (j?.error === 'throw') throw new Error('classifier bug');
  return { kind: 'unrecognized', nodeMessage: a.bodyText };
}

function provider(label: string, reply: Reply, backend?: string): BroadcastProvider {
  return {
    label,
    url: `https://${label}/rpc`,
    ...(backend ? { backend } : {}),
    send: async () => {
      if ('throws' in reply) throw reply.throws;
      return res(reply.status, reply.body, reply.headers);
    },
    classify,
  };
}

const timeout = { throws: Object.assign(new Error('timed out'), { name: 'TimeoutError' }) };
const nonce = { status: 200, body: '{"error":"nonce"}' };
const r429 = { status: 429, body: 'slow down' };

describe('runBroadcast settles every scenario as the model says', () => {
  const rows: Array<{ name: string; providers: BroadcastProvider[]; local: string | null; prior?: boolean; expect: object; attempts: number }> = [
    {
      name: 'time-out, then nonce conflicts on two backends → unknown with the local hash',
      providers: [provider('a', timeout), provider('b', nonce, 'node-b'), provider('c', nonce, 'node-c')],
      local: '0xlocal',
      expect: { ok: false, error: { kind: 'unknown_outcome', txHash: '0xlocal' } },
      attempts: 3,
    },
    {
      name: 'two relay routes to one upstream count once; the next provider is tried',
      providers: [provider('r1', nonce, 'mempool.space'), provider('r2', nonce, 'mempool.space'), provider('n', { status: 200, body: '{"result":"0xnode"}' })],
      local: '0xlocal',
      expect: { ok: true, value: { txHash: '0xnode' } },
      attempts: 3,
    },
    {
      name: 'nonce conflicts on two backends without doubt → rejected',
      providers: [provider('b', nonce, 'node-b'), provider('c', nonce, 'node-c')],
      local: '0xl',
      expect: { ok: false, error: { kind: 'rejected', reason: 'nonce_conflict', retryable: true, txHash: null } },
      attempts: 2,
    },
    {
      name: 'accepted without any hash → unknown with null',
      providers: [provider('a', { status: 200, body: '{"result":""}' })],
      local: null,
      expect: { ok: false, error: { kind: 'unknown_outcome', txHash: null } },
      attempts: 1,
    },
    {
      name: 'accepted without a node hash uses the local hash',
      providers: [provider('a', { status: 200, body: '{"result":""}' })],
      local: '0xl',
      expect: { ok: true, value: { txHash: '0xl' } },
      attempts: 1,
    },
    {
      name: 'a charged fee settles at once with the local hash',
      providers: [provider('a', { status: 200, body: '{"error":"reverted"}' }), provider('b', nonce)],
      local: '0xl',
      expect: { ok: false, error: { kind: 'rejected', reason: 'contract_revert', feeCharged: true, txHash: '0xl' } },
      attempts: 1,
    },
    {
      name: 'all 429 → not sent',
      providers: [provider('a', r429), provider('b', r429)],
      local: '0xl',
      expect: { ok: false, error: { kind: 'not_sent' } },
      attempts: 2,
    },
    {
      name: 'a single rejection when exhausted → rejected',
      providers: [provider('a', r429), provider('b', nonce)],
      local: '0xl',
      expect: { ok: false, error: { kind: 'rejected', reason: 'nonce_conflict' } },
      attempts: 2,
    },
    {
      name: 'an empty 200 body is ambiguous → unknown',
      providers: [provider('a', { status: 200, body: '' }), provider('b', r429)],
      local: '0xl',
      expect: { ok: false, error: { kind: 'unknown_outcome', txHash: '0xl' } },
      attempts: 2,
    },
    {
      name: 'the same unrecognised refusal from two backends → rejected other',
      providers: [provider('a', { status: 400, body: 'bad tx 12' }), provider('b', { status: 400, body: 'BAD  tx 99' })],
      local: null,
      expect: { ok: false, error: { kind: 'rejected', reason: 'other', nodeMessage: 'BAD  tx 99' } },
      attempts: 2,
    },
    {
      name: 'a masked 4xx is opaque → rejected other with its detail',
      providers: [provider('a', { status: 400, body: '{"error":"Upstream request failed"}' })],
      local: null,
      expect: { ok: false, error: { kind: 'rejected', reason: 'other', nodeMessage: 'HTTP 400, reason hidden by the Qarn relay' } },
      attempts: 1,
    },
    {
      name: 'a connect-phase failure is not sent',
      providers: [provider('a', { throws: Object.assign(new Error('refused'), { phase: 'connect' }) })],
      local: '0xl',
      expect: { ok: false, error: { kind: 'not_sent' } },
      attempts: 1,
    },
    { name: 'no providers → not sent', providers: [], local: '0xl', expect: { ok: false, error: { kind: 'not_sent', attempts: [] } }, attempts: 0 },
    {
      name: 'no providers after an unknown outcome → unknown',
      providers: [],
      local: '0xl',
      prior: true,
      expect: { ok: false, error: { kind: 'unknown_outcome', txHash: '0xl' } },
      attempts: 0,
    },
  ];

  it.each(rows)('$name', async (row) => {
    const r = await runBroadcast({ providers: row.providers, chain: 'ethereum', localTxHash: row.local, priorDeliveryPossible: row.prior ?? false });
    expect(r).toMatchObject(row.expect);
    if (!r.ok) {
      expect(r.error.attempts).toHaveLength(row.attempts);
      expect(isBroadcastFailure(r.error)).toBe(true);
    }
  });

  it('tries providers strictly one after the other', async () => {
    let running = 0;
    let peak = 0;
    const slow = (label: string): BroadcastProvider => ({
      label,
      url: `https://${label}/`,
      classify,
      send: async () => {
        running++;
        peak = Math.max(peak, running);
        await Promise.resolve();
        running--;
        return res(503, 'down');
      },
    });
    await runBroadcast({ providers: [slow('a'), slow('b'), slow('c')], chain: 'bitcoin', localTxHash: null, priorDeliveryPossible: false });
    expect(peak).toBe(1);
  });
});

describe('attempt classification', () => {
  it.each([
    [{ 'x-qarn-origin': ' Proxy ' }, 500, { kind: 'ambiguous', detail: 'relay HTTP 500: oops' }],
    [{ 'X-Qarn-Origin': 'proxy' }, 503, { kind: 'node_unavailable', detail: 'relay HTTP 503: oops' }],
    [{}, 302, { kind: 'node_unavailable', detail: 'HTTP 302 redirect' }],
  ])('relay origin %j with status %i', async (headers, status, verdict) => {
    const a = await attemptOnce(provider('p', { status, body: 'oops', headers }), 'tron');
    expect(a.verdict).toEqual(verdict);
  });

  it('classifies HTML pages by status', async () => {
    const page = '  <!DOCTYPE html><html></html>';
    expect((await attemptOnce(provider('p', { status: 400, body: page }), 'tron')).verdict.kind).toBe('node_unavailable');
    expect((await attemptOnce(provider('p', { status: 500, body: page }), 'tron')).verdict.kind).toBe('ambiguous');
  });

  it('a classifier that throws on a 400 gives unrecognised with the error and the body', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const a = await attemptOnce(provider('p', { status: 400, body: '{"error":"throw"}' }), 'ethereum');
    expect(a.verdict).toEqual({
      kind: 'unrecognized',
      nodeMessage: 'classifier failed on HTTP 400: Error: classifier bug — {"error":"throw"}',
    });
    expect(warn).toHaveBeenCalledWith('[broadcast] ethereum classifier threw for p: classifier failed on HTTP 400: Error: classifier bug');
    warn.mockRestore();
  });

  it('unwraps the relay envelope so classifiers see the node body', async () => {
    const body = JSON.stringify({ error: 'Upstream request failed', upstream: '{"error":"nonce"}' });
    const a = await attemptOnce(provider('p', { status: 400, body }), 'ethereum');
    expect(a.verdict).toMatchObject({ kind: 'rejected', reason: 'nonce_conflict' });
    const answer = await readHttpAnswer('https://r/', res(502, JSON.stringify({ error: 'Upstream service error', upstream: 'node text' })));
    expect(answer).toEqual({ url: 'https://r/', status: 502, bodyText: 'node text', json: undefined, origin: 'upstream' });
  });

  it('an unreadable body on a 2xx is ambiguous', async () => {
    const p: BroadcastProvider = { label: 'p', url: 'https://p/', classify, send: async () => ({ status: 200 }) };
    expect((await attemptOnce(p, 'sui')).verdict).toEqual({ kind: 'ambiguous', detail: 'HTTP 200, body unreadable: Error: response has no readable body' });
  });
});

describe('errors of a broadcast', () => {
  it('turns failures into WalletErrors and carries prior delivery into a re-send', async () => {
    const none = await runBroadcast({ providers: [], chain: 'sui', localTxHash: null, priorDeliveryPossible: false });
    if (none.ok) throw new Error('expected a failure');
    const e = WalletError.fromBroadcastFailure(none.error, 'sui');
    expect([e.code, e.message, e.details.retryable, e.details.outcome]).toEqual([
      WalletErrorCode.PROVIDER_UNAVAILABLE,
      'Transaction not sent: no sui broadcast provider is configured',
      false,
      'not_sent',
    ]);
    expect(e.details.technical).toBe('sui · not_sent\nno providers were tried');
    expect(resendBroadcastOptions(e)).toEqual({ priorDeliveryPossible: false });

    const amb = await runBroadcast({
      providers: [provider('a', timeout), provider('b', { status: 400, body: '{"error":"nonce"}' })],
      chain: 'sui',
      localTxHash: '0xl',
      priorDeliveryPossible: false,
    });
    if (amb.ok) throw new Error('expected a failure');
    const u = WalletError.fromBroadcastFailure(amb.error, 'sui');
    expect(u.code).toBe(WalletErrorCode.BROADCAST_OUTCOME_UNKNOWN);
    expect(resendBroadcastOptions(u)).toEqual({ priorDeliveryPossible: true });
  });

  it('a throw before settling is unknown unless nothing can have been sent', () => {
    const base = { chainLabel: 'Solana', chain: 'solana', txHash: 'h' };
    const notSent = new BroadcastNotSentError('could not sign the relay request');
    expect(broadcastThrowError({ ...base, error: notSent, priorDeliveryPossible: false }).details).toMatchObject({ outcome: 'not_sent', retryable: false });
    expect(broadcastThrowError({ ...base, error: notSent, priorDeliveryPossible: true }).details).toMatchObject({ outcome: 'unknown_outcome', txHash: 'h' });
    const other = broadcastThrowError({ ...base, error: new Error('x'), priorDeliveryPossible: false });
    expect([other.message, other.details.outcome]).toEqual(['Solana broadcast failed unexpectedly: x', 'unknown_outcome']);
  });
});
