import { describe, expect, it } from 'vitest';
import { addressInput, loadFailureText, readLoadEvent, readMessage, readNavigated, readOpenExternal } from './dappEvents';

describe('dApp event payloads', () => {
  it('shows no address for a demoted page and keeps origin and generation', () => {
    const demoted = {
      label: 'dapp-emb-1-2',
      origin: 'https://a.example',
      url: 'https://a.example/x',
      generation: 4,
      unverified: true,
      bar: 'unverified',
      phishing: { bypass: 'none', matched: null },
    };
    expect(readNavigated(demoted)).toEqual({
      label: 'dapp-emb-1-2',
      origin: 'https://a.example',
      url: null,
      generation: 4,
      bar: 'unverified',
      phishing: { bypass: 'none', matched: null },
    });
    expect(readNavigated({ ...demoted, bar: 'verified' })?.url).toBe('https://a.example/x');
    expect(readNavigated({ ...demoted, generation: -1 })).toBeNull();
  });

  it('drops a request without an integer id or a method, and an external link without a verdict', () => {
    const msg = { label: 'l', origin: 'https://a.example', url: 'https://a.example/', generation: 1, request: { id: 3, method: 'eth_accounts', params: [] } };
    expect(readMessage(msg)?.request).toEqual({ id: 3, method: 'eth_accounts', params: [] });
    expect(readMessage({ ...msg, request: { id: 1.5, method: 'x' } })).toBeNull();
    // The native side lets an id of 2^53 through, and no higher.
    expect(readMessage({ ...msg, request: { id: 2 ** 53, method: 'x' } })?.request.id).toBe(2 ** 53);
    expect(readMessage({ ...msg, request: { id: 2 ** 53 + 2, method: 'x' } })).toBeNull();
    expect(readMessage({ ...msg, request: { id: 1 } })).toBeNull();
    expect(readOpenExternal({ label: 'l', generation: 1, origin: null, url: 'https://b.example/' })).toBeNull();
    expect(readOpenExternal({ label: 'l', generation: 1, origin: null, url: 'https://b.example/', phishing: { verdict: 'blocked' } })?.blocked).toBe(true);
  });
});

describe('a page that did not load', () => {
  it('reads a load event, dropping one without a label, a generation or a known phase', () => {
    expect(readLoadEvent({ label: 'l', generation: 2, phase: 'failed', url: 'https://a.example/', reason: 'x' })).toEqual({
      label: 'l',
      generation: 2,
      phase: 'failed',
      url: 'https://a.example/',
      reason: 'x',
    });
    expect(readLoadEvent({ label: 'l', generation: 2, phase: 'finished' })?.phase).toBe('finished');
    expect(readLoadEvent({ label: 'l', generation: 2, phase: 'failed' })).toBeNull();
    expect(readLoadEvent({ label: 'l', phase: 'started' })).toBeNull();
    expect(readLoadEvent({ label: 'l', generation: 2, phase: 'crashed' })).toBeNull();
  });

  it.each([
    ['Error resolving “app.example”: Name or service not known', 'Qarn could not open app.example: its server could not be found.'],
    ['Unacceptable TLS certificate', 'Qarn could not open app.example: a secure connection to it could not be made.'],
    ['Socket I/O timed out', 'Qarn could not open app.example: its server did not answer in time.'],
    ['Could not connect: Connection refused', 'Qarn could not open app.example: no connection to its server could be opened.'],
    ['Something odd.', 'Qarn could not open app.example: the load failed (Something odd).'],
    ['', 'Qarn could not open app.example: the load failed.'],
  ])('says "%s" in one sentence of its own', (reason, text) => {
    expect(loadFailureText('https://app.example/swap', reason)).toBe(text);
  });
});

describe('addressInput', () => {
  it.each([
    ['app.uniswap.org', 'https://app.uniswap.org/'],
    ['  https://app.example/swap?x=1 ', 'https://app.example/swap?x=1'],
    ['localhost:8443/x', 'https://localhost:8443/x'],
    ['http://app.example', 'http://app.example/'],
    ['two words', null],
    ['', null],
    ['mailto:a@b.example', null],
  ])('%j opens %j', (typed, url) => {
    expect(addressInput(typed)).toBe(url);
  });
});
