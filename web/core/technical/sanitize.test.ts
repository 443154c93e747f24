import { describe, expect, it } from 'vitest';
import { sanitizeTechnical, sanitizeTechnicalLine } from './sanitize';
import { describeProvider, relayUpstreamHost } from './providers';
import { QARN_RELAY_DOMAIN } from '../config/build';

describe('sanitizeTechnicalLine', () => {
  it.each([
    [
      'a URL with a key in its path keeps the full stop after the host label',
      'Node said: failed at https://eth-mainnet.example.com/v2/abcdefghijklmnopqrstuvwx.',
      'Node said: failed at eth-mainnet.example.com.',
    ],
    ['only a password value is redacted', 'password=hunter2 next', 'password=[redacted] next'],
    ['a mnemonic value becomes one marker up to the comma', 'mnemonic: apple banana cherry dog, rest', 'mnemonic: [redacted], rest'],
    ['bearer tokens are masked', 'Authorization failed for Bearer abc.def.ghi', 'Authorization failed for Bearer [redacted]'],
    ['credentials before a host are removed', 'dial user:pw@10.0.0.1:8545/rpc failed', 'dial 10.0.0.1 failed'],
    ['a bare host and path becomes its label', 'GET api.example.org/v1/x?token=1 refused', 'GET api.example.org refused'],
    ['query keys are masked', 'bad request ?apikey=SECRET&x=1', 'bad request ?apikey=[redacted]&x=1'],
    ['a UUID is masked', 'request 123e4567-e89b-12d3-a456-426614174000 failed', 'request [redacted-id] failed'],
    ['JSON escapes are dropped', 'body {\\"error\\":\\"nonce too low\\"}', 'body {"error":"nonce too low"}'],
    ['a percent-encoded URL is labelled', 'redirect=https%3A%2F%2Fnode.example.net%2Fpath done', 'redirect=node.example.net done'],
    ['a bracketed IPv6 URL is labelled', 'to http://[::1]:8545/ failed', 'to [::1] failed'],
  ])('%s', (_name, input, expected) => {
    expect(sanitizeTechnicalLine(input)).toBe(expected);
  });

  it('shortens long hex and base64 blobs', () => {
    const hex = `0x${'ab'.repeat(60)}`;
    expect(sanitizeTechnicalLine(`raw ${hex} end`)).toBe(`raw ${hex.slice(0, 18)}…(122 hex chars) end`);
    const b64 = 'QUJD'.repeat(50);
    expect(sanitizeTechnicalLine(`tx ${b64}`)).toBe(`tx ${b64.slice(0, 16)}…(200 chars)`);
  });

  it('keeps a 20,000-character body to one line of at most 400 ending in an ellipsis', () => {
    const body = 'word '.repeat(2000) + '\n' + 'x y\n'.repeat(2000);
    const line = sanitizeTechnicalLine(body);
    expect(line.length).toBeLessThanOrEqual(400);
    expect(line.endsWith('…')).toBe(true);
    expect(line).not.toMatch(/\n/);
  });

  it('cuts a wasm backtrace and marks the cut', () => {
    expect(sanitizeTechnicalLine('panic: boom\nWASM Backtrace:\n  0: frame')).toBe('panic: boom …');
  });

  it('stays fast on adversarial 16 KiB inputs', () => {
    const inputs = [
      'a.'.repeat(8192),
      `${'a'.repeat(16000)}@`,
      '@a.b'.repeat(4096),
      '0'.repeat(16384),
      'A'.repeat(16383) + '!',
      'https://'.repeat(2048),
      '['.repeat(8192) + ':'.repeat(8192),
      'mnemonic:'.repeat(1800),
      `${'v1/'.repeat(5000)}`,
      '\\'.repeat(16384),
    ];
    const started = performance.now();
    for (const input of inputs) {
      sanitizeTechnical(input);
      sanitizeTechnicalLine(input);
    }
    // A super-linear pattern takes minutes on these; linear ones take milliseconds.
    expect(performance.now() - started).toBeLessThan(3000);
  });
});

describe('sanitizeTechnical', () => {
  it('keeps non-blank lines, each cleaned, within the limit', () => {
    const text = 'first https://a.example.com/x\n\n   \nsecond secret=abc\n' + 'long line\n'.repeat(500);
    const out = sanitizeTechnical(text, 100);
    expect(out.split('\n').slice(0, 2)).toEqual(['first a.example.com', 'second secret=[redacted]']);
    expect(out.length).toBeLessThanOrEqual(100);
  });
});

describe('describeProvider and relayUpstreamHost', () => {
  const relay = `https://${QARN_RELAY_DOMAIN}`;
  it.each([
    ['https://x.example/v1/chain-api/btc-mempool/tx', 'Qarn relay · btc-mempool', 'mempool.space'],
    ['https://x.example/v1/chain-api/nope/tx', 'Qarn relay · nope', null],
    [`${relay}/v1/toncenter/api/v2/sendBoc`, 'Qarn relay · toncenter', 'toncenter.com'],
    [`https://eu.${QARN_RELAY_DOMAIN}/health`, 'Qarn relay', null],
    ['https://API.Example.COM/rpc', 'api.example.com', null],
    ['justaword', 'unknown provider', null],
  ])('%s', (url, label, upstream) => {
    expect(describeProvider(url)).toBe(label);
    expect(relayUpstreamHost(url)).toBe(upstream);
  });

  it('treats URLs under a given relay base as relay routes', () => {
    expect(describeProvider('https://base.example/v1/swaps/x', ['', 'https://base.example'])).toBe('Qarn relay · swaps');
  });
});
