// @vitest-environment node
import { describe, expect, it } from 'vitest';
import '../families';
import { clearAdapterCache } from '../chainAdapterFactory';
import { loadAdapter } from '../lazyAdapter';
import { ThorchainAdapter } from './thorchainAdapter';
import { TonAdapter } from '../ton/tonAdapter';

describe('the TON and THORChain families', () => {
  it('load their adapters from their chunks through the factory', async () => {
    clearAdapterCache();
    expect(await loadAdapter('ton')).toBeInstanceOf(TonAdapter);
    expect(await loadAdapter('thorchain')).toBeInstanceOf(ThorchainAdapter);
  });
});
