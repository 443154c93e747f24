import { describe, expect, it } from 'vitest';
import { chooseSiteFee } from './siteFees';

const G = 1_000_000_000n;
// Base fee 1 gwei, node tip 1 gwei: medium up to 3.25 gwei (tip 1.25), fast up to 4 gwei (tip 2).
const NODE = {
  baseFeePerGas: G,
  levels: {
    slow: { maxFeePerGas: (G * 5n) / 4n + G, maxPriorityFeePerGas: G },
    medium: { maxFeePerGas: 2n * G + (G * 5n) / 4n, maxPriorityFeePerGas: (G * 5n) / 4n },
    fast: { maxFeePerGas: 2n * G + 2n * G, maxPriorityFeePerGas: 2n * G },
  },
};
const hex = (n: bigint) => `0x${n.toString(16)}`;
const QARN = "Qarn's: up to 3.25 gwei, tip 1.25 gwei";

describe('the fees of a site transaction', () => {
  it.each<[string, Parameters<typeof chooseSiteFee>[0], 'site' | 'wallet', bigint, bigint, string]>([
    ['no fee fields', {}, 'wallet', NODE.levels.medium.maxFeePerGas, NODE.levels.medium.maxPriorityFeePerGas, QARN],
    [
      'EIP-1559 fees within the band',
      { maxFeePerGas: hex(7n * G), maxPriorityFeePerGas: hex(3n * G) },
      'site',
      7n * G,
      3n * G,
      "The site's: up to 7 gwei, tip 3 gwei",
    ],
    ['a legacy gas price within the band', { gasPrice: String(2n * G) }, 'site', 2n * G, 2n * G, "The site's: up to 2 gwei, tip 2 gwei"],
    ['a maximum fee alone, below the node tip', { maxFeePerGas: hex(G) }, 'site', G, G, "The site's: up to 1 gwei, tip 1 gwei"],
    ['a tip alone', { maxPriorityFeePerGas: hex(G / 2n) }, 'site', 2n * G + G / 2n, G / 2n, "The site's: up to 2.5 gwei, tip 0.5 gwei"],
    [
      'a maximum over three times the fast fee',
      { maxFeePerGas: hex(5000n * G), maxPriorityFeePerGas: hex(3n * G) },
      'wallet',
      NODE.levels.medium.maxFeePerGas,
      NODE.levels.medium.maxPriorityFeePerGas,
      `${QARN}; the site's 5000 gwei was over three times the network's fast fee`,
    ],
    [
      'a maximum below the base fee',
      { maxFeePerGas: hex(G / 2n), maxPriorityFeePerGas: '0x0' },
      'wallet',
      NODE.levels.medium.maxFeePerGas,
      NODE.levels.medium.maxPriorityFeePerGas,
      `${QARN}; the site's 0.5 gwei was below the network's base fee of 1 gwei`,
    ],
    [
      'a tip above its maximum',
      { maxFeePerGas: hex(2n * G), maxPriorityFeePerGas: hex(3n * G) },
      'wallet',
      NODE.levels.medium.maxFeePerGas,
      NODE.levels.medium.maxPriorityFeePerGas,
      `${QARN}; the site's tip of 3 gwei was above its maximum fee of 2 gwei`,
    ],
    [
      'a tip over three times the fast tip',
      { maxFeePerGas: hex(12n * G), maxPriorityFeePerGas: hex(7n * G) },
      'wallet',
      NODE.levels.medium.maxFeePerGas,
      NODE.levels.medium.maxPriorityFeePerGas,
      `${QARN}; the site's tip of 7 gwei was over three times the network's fast tip`,
    ],
    [
      'fields that are not numbers',
      { maxFeePerGas: '7 gwei' },
      'wallet',
      NODE.levels.medium.maxFeePerGas,
      NODE.levels.medium.maxPriorityFeePerGas,
      `${QARN}; the site's fee fields could not be read`,
    ],
  ])('%s', (_what, site, source, max, tip, note) => {
    expect(chooseSiteFee(site, NODE)).toEqual({ fee: { maxFeePerGas: max, maxPriorityFeePerGas: tip }, source, note });
  });
});
