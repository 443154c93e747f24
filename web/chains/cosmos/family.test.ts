// @vitest-environment node
import { describe, expect, it } from 'vitest';
import '../families';
import { clearAdapterCache } from '../chainAdapterFactory';
import { loadAdapter } from '../lazyAdapter';
import { CosmosAdapter } from './cosmosAdapter';

describe('the Cosmos Hub family', () => {
  it('loads its adapter from its chunk through the factory', async () => {
    clearAdapterCache();
    expect(await loadAdapter('cosmos')).toBeInstanceOf(CosmosAdapter);
  });
});
