import { describe, expect, it } from 'vitest';
import './polyfills';

describe('polyfills', () => {
  it('provides a global Buffer that the chain libraries can use', () => {
    const B = (globalThis as { Buffer?: { from(s: string, enc: string): Uint8Array } }).Buffer;
    expect(B).toBeDefined();
    expect(Array.from(B!.from('00ff', 'hex'))).toEqual([0, 255]);
  });
});
