// @vitest-environment node
import { describe, expect, it } from 'vitest';
import '../families';
import { clearAdapterCache } from '../chainAdapterFactory';
import { loadAdapter } from '../lazyAdapter';
import { PolkadotAdapter } from './polkadotAdapter';

describe('the Polkadot Asset Hub family', () => {
  it('loads its adapter from its chunk through the factory', async () => {
    clearAdapterCache();
    expect(await loadAdapter('polkadot')).toBeInstanceOf(PolkadotAdapter);
  });
});
