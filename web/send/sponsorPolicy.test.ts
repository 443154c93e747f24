import { describe, expect, it } from 'vitest';
import { buildSponsorPolicy, DEFAULT_SPONSOR_FEE_CAP, DEFAULT_SPONSOR_FEE_MAX_BPS, pinnedSponsor, sponsorFeeLimit, sponsorOffReason } from './sponsorPolicy';

const A = '0x1111111254EEB25477B68fb85Ed929f73A960582';
const B = '0x2222222254eeb25477b68fb85ed929f73a960582';
const SOL = 'HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk';

describe('sponsor policy from the build settings', () => {
  it('pins contracts per network, drops what does not read, and defaults the fee bound', () => {
    const warned: string[] = [];
    const p = buildSponsorPolicy(
      (n) =>
        ({ VITE_SPONSOR_CONTRACTS: ` ethereum:${A}, base:${B},ethereum:${B}, polygon:0x12, nonsense, solana:${SOL}, solana:0x${'ab'.repeat(20)} ` })[n] ?? '',
      (m) => warned.push(m),
    );
    expect([...p.contracts]).toEqual([
      ['ethereum', [A, B]],
      ['base', [B]],
      ['solana', [SOL]],
    ]);
    expect(warned).toHaveLength(3);
    expect(p.feeMaxBps).toBe(DEFAULT_SPONSOR_FEE_MAX_BPS);
    expect(p.feeCap).toBe(DEFAULT_SPONSOR_FEE_CAP);
    expect(pinnedSponsor('ethereum', A.toLowerCase(), p)).toBe(A);
    expect(pinnedSponsor('base', A, p)).toBeNull();
    expect(sponsorOffReason('ethereum', p)).toBeNull();
    expect(sponsorOffReason('polygon', p)).toBe('This wallet does not make gas-less sends on Polygon, so this send pays its own network fee.');
  });

  it('bounds the fee by the smaller of the share and the cap; a bad setting falls back to the default', () => {
    const p = buildSponsorPolicy((n) => ({ VITE_SPONSOR_FEE_MAX_BPS: '250', VITE_SPONSOR_FEE_CAP: '1.5' })[n] ?? '');
    expect(sponsorFeeLimit(10_000_000n, 6, p)).toBe(250_000n);
    expect(sponsorFeeLimit(1_000_000_000n, 6, p)).toBe(1_500_000n);
    const bad = buildSponsorPolicy(
      (n) => ({ VITE_SPONSOR_FEE_MAX_BPS: '20000', VITE_SPONSOR_FEE_CAP: '-3' })[n] ?? '',
      () => {},
    );
    expect([bad.feeMaxBps, bad.feeCap]).toEqual([DEFAULT_SPONSOR_FEE_MAX_BPS, DEFAULT_SPONSOR_FEE_CAP]);
  });
});
