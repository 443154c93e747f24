import { describe, expect, it } from 'vitest';
import { parseSwapMemo } from '../providers/thorchainSwap';
import { fromThorUnits } from './twoStep';
import { bufferedGas, step2GasNote, step2ReserveWei } from './twoStepGas';

describe('THORChain memo limits as the two-step route reads them', () => {
  it.each([
    ['=:BTC.BTC:bc1qdest:990000/1/0:qa:15', 990000n],
    ['SWAP:e:0xdest/0xrefund:99e3', 99000n],
    ['s:b:bc1q', 0n],
    ['=:BTC.BTC:bc1q::', 0n],
  ])('%s has limit %d', (memo, limit) => expect(parseSwapMemo(memo)?.limit).toBe(limit));

  it.each([['add:BTC.BTC:x'], ['=::bc1q'], ['=:BTC.BTC:'], ['=:BTC.BTC:/refund'], ['=:BTC.BTC:x:1.5'], ['=:BTC.BTC:x:1e31'], ['=:BTC.BTC:x:1:aff:10/x']])(
    '%s is not a swap memo',
    (memo) => expect(parseSwapMemo(memo)).toBeNull(),
  );

  it('reads the refund address and the affiliate shares', () => {
    expect(parseSwapMemo('=:ETH.ETH:0xdest/0xrefund:0:a/b:10/5')).toMatchObject({ refundAddress: '0xrefund', affiliateBps: 15 });
  });

  it('converts 8-decimal units to the token, rounding down', () => {
    expect(fromThorUnits(123456789n, 6)).toBe(1234567n);
    expect(fromThorUnits(123456789n, 18)).toBe(1234567890000000000n);
    expect(fromThorUnits(5n, 8)).toBe(5n);
  });
});

describe('step-2 fee reserve', () => {
  // upfrontFeeWei stand-in: one wei per gas unit plus ten per byte.
  const reads = { upfrontFeeWei: async (gas: bigint, bytes: bigint) => gas + bytes * 10n };

  it('takes the dearest rail, buffers gas by 20 % and adds half again for fee rises', async () => {
    // thorchain: two approvals (72,000 + 2,000 each) and a deposit (240,000 + 5,620) = 393,620.
    expect(await step2ReserveWei(reads, 'ethereum', ['nearintents', 'thorchain'])).toBe((393_620n * 3n) / 2n);
    // nearintents alone: 78,000 + 2,000.
    expect(await step2ReserveWei(reads, 'ethereum', ['nearintents'])).toBe(120_000n);
    expect(await step2ReserveWei(reads, 'ethereum', [])).toBe(0n);
  });

  it('counts arbitrum gas ten times, and writes the note in the native coin', async () => {
    expect(await step2ReserveWei(reads, 'arbitrum', ['nearintents'])).toBe(((780_000n + 2_000n) * 3n) / 2n);
    expect(bufferedGas(65_001n)).toBe(78_002n);
    expect(step2GasNote(1_230_000_000_000_000n, { symbol: 'ETH', decimals: 18 })).toBe(' + up to 0.00123 ETH (step 2)');
  });
});
