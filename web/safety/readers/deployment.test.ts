import { keccak256 } from 'ethers';
import { describe, expect, it } from 'vitest';
import { evmNetworkFacts, readEvmDeployment, readingSummary } from './index';

describe('a contract deployment', () => {
  it('is read as "Deploy a contract" with its init code size and hash, ranked caution, the code kept for the prompt', () => {
    const code = '0x6080604052348015600f57600080fd5b50';
    const r = readEvmDeployment({
      ...evmNetworkFacts('ethereum', false),
      from: '0x' + '11'.repeat(20),
      value: 10n ** 16n,
      data: code,
      gasLimit: 90_000n,
      feeWei: 90_000n * 10n ** 9n,
    });
    expect(r.title).toBe('Deploy a contract');
    expect(r.rank).toBe('caution');
    expect(r.reasons).toEqual(['Deploys a new contract from code the wallet cannot read', 'Sends 0.01 ETH to the new contract']);
    expect(r.lines.map((l) => [l.label, l.value])).toEqual([
      ['Network', 'Ethereum'],
      ['Deploy', 'a contract from 17 bytes of init code'],
      ['Code hash', keccak256(code)],
      ['Value', '0.01 ETH'],
      ['Network fee', 'up to 0.00009 ETH'],
      ['Gas limit', '90000'],
      ['Data', '17 bytes, shown in full below'],
    ]);
    expect(r.undecoded).toBe(code);
    expect(readingSummary(r, { walletLabel: 'Main', site: 'https://app.example' }).join('\n')).toContain(`Code hash: ${keccak256(code)}`);
  });
});
