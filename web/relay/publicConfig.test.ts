import { describe, expect, it } from 'vitest';
import { buildPublicConfig, getPublicConfig, setPublicConfig } from './publicConfig';

describe('public configuration', () => {
  it('must be set before it is read', () => {
    expect(() => getPublicConfig()).toThrow('PublicConfig not set — call setPublicConfig() at app bootstrap before any core service.');
    const c = buildPublicConfig(() => '');
    setPublicConfig(c);
    expect(getPublicConfig()).toBe(c);
  });

  it('has no relay, bundler, key or id unless the build gives them', () => {
    expect(buildPublicConfig(() => '')).toEqual({
      bundlerUrlEth: '',
      paymasterUrlEth: '',
      paymasterAddress: '0x8b1f6cb5d062aa2ce8d581942bbb960420d875ba',
      entrypointAddress: '0x0000000071727De22E5E9d8BAf0edAc6f37da032',
      swapFeeRecipient: '',
      transakEnvironment: 'staging',
      configUrl: '',
      proxyUrl: '',
      proxyFallbackUrls: [],
      proxyHmacKey: '',
      wcProjectId: '',
      wcRelayUrl: '',
      nftApiUrl: '',
      appSecret: '',
    });
  });

  it('reads the build values: fallbacks split at commas, the paymaster following the bundler, production only when exact', () => {
    const values: Record<string, string> = {
      VITE_PROXY_URL: 'https://relay.example',
      VITE_PROXY_FALLBACK_URLS: ' https://a.example , ,https://b.example,',
      VITE_BUNDLER_URL_ETH: 'https://bundler.example/public/v3/ethereum',
      VITE_TRANSAK_ENVIRONMENT: 'Production',
    };
    const c = buildPublicConfig((n) => values[n] ?? '');
    expect([c.proxyUrl, c.proxyFallbackUrls, c.paymasterUrlEth, c.transakEnvironment]).toEqual([
      'https://relay.example',
      ['https://a.example', 'https://b.example'],
      'https://bundler.example/public/v3/ethereum',
      'staging',
    ]);
    expect(buildPublicConfig((n) => (n === 'VITE_TRANSAK_ENVIRONMENT' ? 'production' : '')).transakEnvironment).toBe('production');
  });
});
