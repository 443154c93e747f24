// @vitest-environment node
import { describe, expect, it } from 'vitest';
import '../families';
import { clearAdapterCache } from '../chainAdapterFactory';
import { loadAdapter } from '../lazyAdapter';
import { AptosAdapter } from './aptosAdapter';

describe('the Aptos family', () => {
  it('loads its adapter from its chunk through the factory', async () => {
    clearAdapterCache();
    expect(await loadAdapter('aptos')).toBeInstanceOf(AptosAdapter);
  });
});
