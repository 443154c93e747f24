import { describe, expect, it } from 'vitest';
import { extractErrorMessage, fetchWithRateLimitRetry, maskCredentials, platformFeeText, providerErrorText, usdLossPct } from './providerCommon';

function answers(...statuses: number[]) {
  const sent: number[] = [];
  const send = async () => {
    const status = statuses[sent.length] ?? 200;
    sent.push(status);
    return new Response(`{"n":${sent.length}}`, { status });
  };
  return { send, sent };
}

describe('fetchWithRateLimitRetry', () => {
  it('waits 2 s then 4 s over three 429 answers and hands back the last one', async () => {
    const { send, sent } = answers(429, 429, 429, 200);
    const waits: number[] = [];
    const r = await fetchWithRateLimitRetry(send, 3, async (ms) => void waits.push(ms));
    expect(waits).toEqual([2000, 4000]);
    expect(sent).toHaveLength(3);
    expect(r.status).toBe(429);
  });

  it('uses the answer after one 429', async () => {
    const { send } = answers(429, 200);
    const waits: number[] = [];
    const r = await fetchWithRateLimitRetry(send, 3, async (ms) => void waits.push(ms));
    expect(waits).toEqual([2000]);
    expect(await r.json()).toEqual({ n: 2 });
  });

  it('never retries other failures or a transport error', async () => {
    const { send, sent } = answers(503);
    const r = await fetchWithRateLimitRetry(send, 3, async () => undefined);
    expect([r.status, sent.length]).toEqual([503, 1]);
    let calls = 0;
    const broken = async (): Promise<Response> => {
      calls++;
      throw new Error('connection reset');
    };
    await expect(fetchWithRateLimitRetry(broken, 3, async () => undefined)).rejects.toThrow('connection reset');
    expect(calls).toBe(1);
  });
});

describe('extractErrorMessage', () => {
  it.each([
    ['masks an echoed key', { error: 'upstream said api key=sk_live_123 is wrong' }, 'upstream said api key=*** is wrong'],
    ['masks api_key, token and secret forms', { message: 'apiKey: abc token=t0k secret:  s3' }, 'api_key=*** token=*** secret=***'],
    ['takes the first present key: an object reason gives the fallback', { reason: { code: 1 }, error: 'text' }, 'Service error (400)'],
    ['skips null values', { reason: null, msg: 'slow down' }, 'slow down'],
    ['refuses 200 characters', { error: 'x'.repeat(200) }, 'Service error (400)'],
    ['keeps 199 characters', { error: 'y'.repeat(199) }, 'y'.repeat(199)],
    ['refuses an empty text', { error: '' }, 'Service error (400)'],
    ['no usable key', { detail: 'nope' }, 'Service error (400)'],
  ])('%s', (_name, body, want) => {
    expect(extractErrorMessage(JSON.stringify(body), 400)).toBe(want);
  });

  it('gives the fallback for a body that is not JSON', () => {
    expect(extractErrorMessage('<html>502</html>', 502)).toBe('Service error (502)');
    expect(extractErrorMessage('"just text"', 500)).toBe('Service error (500)');
  });
});

describe('provider error texts shown or logged', () => {
  it('masks credentials and caps the length', () => {
    const long = `failed: key=${'k'.repeat(40)} ${'z'.repeat(300)}`;
    const shown = providerErrorText(long);
    expect(shown).not.toContain('kkkk');
    expect(shown).toHaveLength(200);
    expect(shown.endsWith('…')).toBe(true);
    expect(maskCredentials('Bearer TOKEN:abc')).toBe('Bearer token=***');
  });
});

describe('usdLossPct', () => {
  it.each([
    ['100', '98', 30, 1.7],
    ['100', '101', 0, 0],
    [undefined, '98', 0, 0],
    ['0', '1', 0, 0],
    ['100', '-1', 0, 0],
    ['abc', '98', 0, 0],
    ['100', '99.5', 50, 0],
    ['3', '2', 0, 33.33],
  ] as const)('sell %s buy %s fee %i bps gives %d', (sell, buy, fee, want) => {
    expect(usdLossPct(sell, buy, fee)).toBe(want);
  });
});

describe('platformFeeText', () => {
  it.each([
    [30, '0.3%'],
    [0, '0%'],
    [15, '0.15%'],
    [100, '1%'],
  ])('%i bps is %s', (bps, want) => expect(platformFeeText(bps)).toBe(want));
});
