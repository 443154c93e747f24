// @vitest-environment node
import { describe, expect, it } from 'vitest';
import '../families';
import { clearAdapterCache } from '../chainAdapterFactory';
import { loadAdapter } from '../lazyAdapter';
import { StellarAdapter } from './stellarAdapter';

describe('the Stellar family', () => {
  it('loads its adapter from its chunk through the factory', async () => {
    clearAdapterCache();
    expect(await loadAdapter('stellar')).toBeInstanceOf(StellarAdapter);
  });
});
