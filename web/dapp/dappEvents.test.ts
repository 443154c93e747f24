import { describe, expect, it } from 'vitest';
import { addressInput, readMessage, readNavigated, readOpenExternal } from './dappEvents';

describe('dApp event payloads', () => {
  it('shows no address for a demoted page and keeps origin and generation', () => {
    const demoted = { label: 'dapp-emb-1-2', origin: 'https://a.example', url: 'https://a.example/x', generation: 4, unverified: true, bar: 'unverified', phishing: { bypass: 'none', matched: null } };
    expect(readNavigated(demoted)).toEqual({ label: 'dapp-emb-1-2', origin: 'https://a.example', url: null, generation: 4, bar: 'unverified', phishing: { bypass: 'none', matched: null } });
    expect(readNavigated({ ...demoted, bar: 'verified' })?.url).toBe('https://a.example/x');
    expect(readNavigated({ ...demoted, generation: -1 })).toBeNull();
  });

  it('drops a request without an integer id or a method, and an external link without a verdict', () => {
    const msg = { label: 'l', origin: 'https://a.example', url: 'https://a.example/', generation: 1, request: { id: 3, method: 'eth_accounts', params: [] } };
    expect(readMessage(msg)?.request).toEqual({ id: 3, method: 'eth_accounts', params: [] });
    expect(readMessage({ ...msg, request: { id: 1.5, method: 'x' } })).toBeNull();
    expect(readMessage({ ...msg, request: { id: 1 } })).toBeNull();
    expect(readOpenExternal({ label: 'l', generation: 1, origin: null, url: 'https://b.example/' })).toBeNull();
    expect(readOpenExternal({ label: 'l', generation: 1, origin: null, url: 'https://b.example/', phishing: { verdict: 'blocked' } })?.blocked).toBe(true);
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
