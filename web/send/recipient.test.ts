import { describe, expect, it } from 'vitest';
import { hexToBytes } from '@noble/hashes/utils.js';
import type { ChainAdapter } from '../core/chains/chainAdapter';
import { createAdapter as evm } from '../chains/evm';
import { createAdapter as utxo } from '../chains/utxo';
import { createAdapter as solana } from '../chains/solana';
import { createAdapter as ton } from '../chains/ton';
import { createAdapter as tron } from '../chains/tron';
import { createAdapter as xrp } from '../chains/xrp';
import { createAdapter as cardano } from '../chains/cardano';
import { createAdapter as stellar } from '../chains/stellar';
import { createAdapter as polkadot } from '../chains/polkadot';
import { createAdapter as cosmos } from '../chains/cosmos';
import { createAdapter as thorchain } from '../chains/thorchain';
import { createAdapter as near } from '../chains/near';
import { createAdapter as sui } from '../chains/sui';
import { createAdapter as aptos } from '../chains/aptos';
import { checkMemo, checkRecipient, EVM_CHECKSUM_PROBLEM, RECIPIENT_EMPTY, SELF_SEND_PROBLEM } from './recipient';

// The secp256k1 generator point and the RFC 8032 test key: any valid key gives a real address of each network.
const SECP = hexToBytes('0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798');
const ED = hexToBytes('d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a');

const families: Array<[string, (id: never) => ChainAdapter, Uint8Array]> = [
  ['ethereum', evm as never, SECP],
  ['bitcoin', utxo as never, SECP],
  ['litecoin', utxo as never, SECP],
  ['dogecoin', utxo as never, SECP],
  ['solana', solana as never, ED],
  ['ton', ton as never, ED],
  ['tron', tron as never, SECP],
  ['xrp', xrp as never, SECP],
  ['cardano', cardano as never, new Uint8Array([...ED, ...ED])],
  ['stellar', stellar as never, ED],
  ['polkadot', polkadot as never, ED],
  ['cosmos', cosmos as never, SECP],
  ['thorchain', thorchain as never, SECP],
  ['near', near as never, ED],
  ['sui', sui as never, ED],
  ['aptos', aptos as never, ED],
];

const NO_CHECKSUM = new Set(['solana', 'near', 'aptos', 'sui']);

/** One character of the address's body changed to another of its alphabet, so that only the checksum can tell. */
function typo(address: string): string {
  const i = address.length - 5;
  const c = address[i]!;
  const swap = /[0-9]/.test(c) ? (c === '2' ? '3' : '2') : c === c.toLowerCase() ? (c === 'q' ? 'p' : 'q') : c === 'Q' ? 'P' : 'Q';
  return address.slice(0, i) + swap + address.slice(i + 1);
}

describe('checkRecipient per network family', () => {
  it.each(families)('%s: its own address passes, a typo and an Ethereum address do not', (networkId, create, key) => {
    const adapter = create(networkId as never);
    const address = adapter.deriveAddress(key);
    expect(checkRecipient(adapter, networkId, `  ${address} `)).toEqual({ ok: true, address });
    // Solana keys in base58, NEAR implicit accounts, Aptos and Sui addresses in hex carry no checksum to catch a typo.
    if (!NO_CHECKSUM.has(networkId)) expect(checkRecipient(adapter, networkId, typo(address)).ok).toBe(false);
    if (networkId !== 'ethereum') expect(checkRecipient(adapter, networkId, '0x9858EfFD232B4033E47d90003D41EC34EcaEda94').ok).toBe(false);
    expect(checkRecipient(adapter, networkId, address, address)).toEqual({ ok: false, problem: SELF_SEND_PROBLEM });
    expect(checkRecipient(adapter, networkId, '   ')).toEqual({ ok: false, problem: RECIPIENT_EMPTY });
  });

  it('EVM: the mixed-case checksum is checked, one-case spellings are accepted, and the own address matches in any case', () => {
    const a = evm('ethereum' as never);
    expect(checkRecipient(a, 'ethereum', '0x9858EfFD232B4033E47d90003D41EC34EcaEda94').ok).toBe(true);
    expect(checkRecipient(a, 'ethereum', '0x9858effd232b4033e47d90003d41ec34ecaeda94').ok).toBe(true);
    expect(checkRecipient(a, 'ethereum', '0x9858EfFD232B4033E47d90003D41EC34EcaEda95')).toEqual({ ok: false, problem: EVM_CHECKSUM_PROBLEM });
    expect(checkRecipient(a, 'ethereum', '0x9858EfFD232B4033E47d90003D41EC34EcaEda94', '0x9858effd232b4033e47d90003d41ec34ecaeda94')).toEqual({
      ok: false,
      problem: SELF_SEND_PROBLEM,
    });
    expect(checkRecipient(a, 'ethereum', '9858EfFD232B4033E47d90003D41EC34EcaEda94').ok).toBe(false);
  });
});

describe('checkMemo', () => {
  it.each([
    ['xrp', '12345', true],
    ['xrp', '4294967295', true],
    ['xrp', '4294967296', false],
    ['xrp', '0123', false],
    ['xrp', 'invoice 7', true],
    ['stellar', 'a'.repeat(28), true],
    ['stellar', 'a'.repeat(29), false],
    ['stellar', 'é'.repeat(15), false],
    ['cosmos', 'deposit 1', true],
    ['ethereum', 'hello', false],
    ['ethereum', '  ', true],
  ])('%s %j → %s', (networkId, memo, ok) => {
    expect(checkMemo(networkId, memo).ok).toBe(ok);
  });
});
