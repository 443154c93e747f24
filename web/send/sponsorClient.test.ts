import { describe, expect, it } from 'vitest';
import { z } from '../core/zod';
import { askSponsorQuote, lapseClock, submitToSponsor, type SponsorFetch } from './sponsorClient';

const hashSchema = z.object({ txHash: z.string().regex(/^0x[0-9a-f]{64}$/) });
const HASH = `0x${'ab'.repeat(32)}`;

function answering(reply: () => Promise<Response>) {
  const calls: Array<{ service: string; path: string; init: RequestInit & { movesMoney?: boolean } }> = [];
  const f = (async (service: string, path: string, init: RequestInit & { movesMoney?: boolean }) => {
    calls.push({ service, path, init });
    return reply();
  }) as unknown as SponsorFetch;
  return { f, calls };
}

describe('sponsor client', () => {
  it.each([
    ['a success naming a hash', async () => Response.json({ txHash: HASH }), { verdict: 'sent', answer: { txHash: HASH } }],
    ['a refusal of the sponsor', async () => new Response('{"error":"limit"}', { status: 422 }), { verdict: 'refused', status: 422 }],
    ['a request timeout, which may still be served', async () => new Response('', { status: 408 }), { verdict: 'unknown' }],
    ['a server error after the request left', async () => new Response('bad gateway', { status: 502 }), { verdict: 'unknown' }],
    ['a success without a hash', async () => Response.json({ ok: true }), { verdict: 'unknown' }],
    ['a success that is not JSON', async () => new Response('sent!', { status: 200 }), { verdict: 'unknown' }],
    ['an error status whose body looks sent', async () => Response.json({ txHash: HASH }, { status: 503 }), { verdict: 'unknown' }],
    ['a request lost on the way', async () => Promise.reject(new Error('reset')), { verdict: 'unknown' }],
  ])('a hand-over answered by %s is %j', async (_name, reply, verdict) => {
    const { f, calls } = answering(reply);
    expect(await submitToSponsor(f, { quoteId: 'q1' }, hashSchema)).toEqual(verdict);
    expect(calls).toMatchObject([{ service: 'sponsor', path: '/send', init: { method: 'POST', body: '{"quoteId":"q1"}', movesMoney: true } }]);
  });

  it('names the minute a signature has lapsed by, never one while it still works', () => {
    const at = (h: number, m: number, s = 0, ms = 0) => new Date(2026, 0, 5, h, m, s, ms).getTime();
    expect([lapseClock(at(10, 35)), lapseClock(at(10, 35, 0, 1)), lapseClock(at(10, 35, 40)), lapseClock(at(23, 59, 30))]).toEqual([
      '10:35',
      '10:36',
      '10:36',
      '00:00',
    ]);
  });

  it('asks a quote for one send, and reads an unusable answer as nothing signed or sent', async () => {
    const quoteSchema = z.object({ quoteId: z.string().min(1), fee: z.string().regex(/^\d+$/) });
    const request = { network: 'ethereum', token: '0xt', from: '0xf', to: '0xr', amountRaw: 1_500_000n };
    const good = answering(async () => Response.json({ quoteId: 'q1', fee: '25' }));
    expect(await askSponsorQuote(good.f, request, quoteSchema)).toEqual({ ok: true, answer: { quoteId: 'q1', fee: '25' } });
    expect(JSON.parse(String(good.calls[0]!.init.body))).toEqual({ network: 'ethereum', token: '0xt', from: '0xf', to: '0xr', amount: '1500000' });
    expect(good.calls[0]!.path).toBe('/quote');

    expect(await askSponsorQuote(answering(async () => Response.json({ quoteId: 'q1', fee: '-1' })).f, request, quoteSchema)).toEqual({
      ok: false,
      outcome: { kind: 'not_sent', message: 'The sponsor could not quote this send (HTTP 200). Nothing was signed or sent.' },
    });
    expect(await askSponsorQuote(answering(async () => new Response('', { status: 503 })).f, request, quoteSchema)).toEqual({
      ok: false,
      outcome: { kind: 'not_sent', message: 'The sponsor could not quote this send (HTTP 503). Nothing was signed or sent.' },
    });
    expect(await askSponsorQuote(answering(async () => Promise.reject(new Error('offline'))).f, request, quoteSchema)).toEqual({
      ok: false,
      outcome: { kind: 'not_sent', message: 'The sponsor could not be reached, so nothing was signed or sent: offline' },
    });
  });
});
