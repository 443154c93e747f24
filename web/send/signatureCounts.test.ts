import { afterEach, expect, it } from 'vitest';
import { setSponsorTokens } from './tokenHasPermit';
import { sponsoredSignatureCount, utxoSignatureCount } from './signatureCounts';

const PERMIT_TOKEN = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
afterEach(() => setSponsorTokens(null));

it('counts one signature a spent coin on the Bitcoin family, none for another shape', () => {
  const cases: Array<[string, unknown, number | undefined]> = [
    ['bitcoin', { selectedUtxos: [1, 2, 3] }, 3],
    ['litecoin', { selectedUtxos: [] }, 0],
    ['dogecoin', { txData: { selectedUtxos: [1, 2] } }, 2],
    ['dogecoin', { selectedUtxos: [1, 2] }, undefined],
    ['bitcoin', { txData: { selectedUtxos: [1] } }, undefined],
    ['bitcoin', null, undefined],
    ['bitcoin', { selectedUtxos: 'x' }, undefined],
    ['ethereum', null, 1],
    ['solana', { selectedUtxos: [1, 2] }, 1],
  ];
  for (const [network, raw, want] of cases) expect(utxoSignatureCount(network, raw), `${network} ${JSON.stringify(raw)}`).toBe(want);
});

it('counts the signatures of a gas-less send by its road', () => {
  setSponsorTokens([{ network: 'ethereum', address: PERMIT_TOKEN, spender: '0x0000000000000000000000000000000000000001' }] as never);
  const cases: Array<[Parameters<typeof sponsoredSignatureCount>[0], number]> = [
    [{ networkId: 'solana', tokenAddress: 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v' }, 1],
    [{ networkId: 'tron', tokenAddress: 'T', feeText: '0' }, 1],
    [{ networkId: 'tron', tokenAddress: 'T', feeText: '0.000' }, 1],
    [{ networkId: 'tron', tokenAddress: 'T', feeText: '' }, 1],
    [{ networkId: 'tron', tokenAddress: 'T' }, 1],
    [{ networkId: 'tron', tokenAddress: 'T', feeText: '1.5' }, 2],
    [{ networkId: 'tron', tokenAddress: 'T', feeText: '0.01' }, 2],
    [{ networkId: 'ethereum', tokenAddress: PERMIT_TOKEN, needsApproval: true }, 6],
    [{ networkId: 'ethereum', tokenAddress: PERMIT_TOKEN.toLowerCase() }, 2],
    [{ networkId: 'ethereum', tokenAddress: '0x0000000000000000000000000000000000000bad' }, 1],
    [{ networkId: 'base', tokenAddress: PERMIT_TOKEN }, 1],
  ];
  for (const [t, want] of cases) expect(sponsoredSignatureCount(t), JSON.stringify(t)).toBe(want);
});
