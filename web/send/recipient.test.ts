import { describe, expect, it } from 'vitest';
import { hexToBytes } from '@noble/hashes/utils.js';
import type { ChainAdapter } from '../chains/chainAdapter';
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
import { classicAddressToXAddress } from 'ripple-address-codec';
import { Address } from '@ton/core';
import { deriveAssociatedTokenAddress } from '../chains/solana/programs';

const USDC_MINT = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
import {
  EVM_DEAD_ADDRESS_PROBLEM,
  EVM_ZERO_ADDRESS_PROBLEM,
  SOLANA_OFF_CURVE_PROBLEM,
  SOLANA_PROGRAM_PROBLEM,
  TON_MASTERCHAIN_PROBLEM,
  TON_TESTNET_ONLY_PROBLEM,
} from '../chains/burnRecipients';
import { setTestnetMode } from '../core/stores/networkMode';
import {
  checkMemo,
  MEMO_CONTROL_PROBLEM,
  checkRecipient,
  DESTINATION_TAG_PROBLEM,
  EVM_CHECKSUM_PROBLEM,
  RECIPIENT_EMPTY,
  SELF_SEND_PROBLEM,
  STELLAR_MEMO_ID_PROBLEM,
} from './recipient';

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

describe('burn recipients', () => {
  const sol = solana('solana' as never);
  const owner = sol.deriveAddress(ED);
  const tonAdapter = ton();
  const tonAddress = Address.parse(tonAdapter.deriveAddress(ED));

  it.each([
    ['ethereum', '0x0000000000000000000000000000000000000000', EVM_ZERO_ADDRESS_PROBLEM, false],
    ['base', '0x0000000000000000000000000000000000000000', EVM_ZERO_ADDRESS_PROBLEM, false],
    ['ethereum', '0x000000000000000000000000000000000000dEaD', EVM_DEAD_ADDRESS_PROBLEM, false],
    ['polygon', '0x000000000000000000000000000000000000dead', EVM_DEAD_ADDRESS_PROBLEM, false],
    ['solana', 'MemoSq4gqABAXKb96qnH8TysNcWxMyWCqXgDLGmfcHr', SOLANA_PROGRAM_PROBLEM, false],
    ['solana', '11111111111111111111111111111111', SOLANA_PROGRAM_PROBLEM, false],
    ['solana', 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA', SOLANA_PROGRAM_PROBLEM, false],
    ['solana', deriveAssociatedTokenAddress(owner, USDC_MINT), SOLANA_OFF_CURVE_PROBLEM, true],
    ['ton', tonAddress.toString({ testOnly: true, bounceable: false }), TON_TESTNET_ONLY_PROBLEM, false],
    ['ton', `-1:${tonAddress.hash.toString('hex')}`, TON_MASTERCHAIN_PROBLEM, false],
  ])('%s %s is refused with its sentence', (networkId, address, problem, confirmable) => {
    const adapter = networkId === 'ton' ? ton() : networkId === 'solana' ? solana(networkId) : evm(networkId as never);
    expect(adapter.validateAddress(address)).toBe(true);
    expect(checkRecipient(adapter, networkId, address)).toEqual(confirmable ? { ok: false, problem, confirmable: true } : { ok: false, problem });
    // Only the program-owned account can be confirmed; the others stay refused.
    expect(checkRecipient(adapter, networkId, address, null, { programAccountConfirmed: true }).ok).toBe(confirmable);
  });

  it('a testnet-only TON address is a recipient on testnet, and plain addresses pass on mainnet', () => {
    const testOnly = tonAddress.toString({ testOnly: true, bounceable: false });
    setTestnetMode(true);
    try {
      expect(checkRecipient(tonAdapter, 'ton', testOnly).ok).toBe(true);
    } finally {
      setTestnetMode(false);
    }
    expect(checkRecipient(tonAdapter, 'ton', tonAddress.toString({ bounceable: false })).ok).toBe(true);
    expect(checkRecipient(sol, 'solana', owner).ok).toBe(true);
  });
});

describe('checkMemo', () => {
  it.each([
    ['xrp', '12345', true],
    ['xrp', '0', true],
    ['xrp', '4294967295', true],
    ['xrp', '4294967296', false],
    ['xrp', '0123', false],
    ['xrp', 'invoice 7', false],
    ['xrp', '12 345', false],
    ['xrp', '-1', false],
    ['xrp', '1.0', false],
    ['xrp', '１２３', false],
    ['xrp', '١٢٣', false],
    ['stellar', 'a'.repeat(28), true],
    ['stellar', 'a'.repeat(29), false],
    ['stellar', 'é'.repeat(15), false],
    ['cosmos', 'deposit 1', true],
    ['ethereum', 'hello', false],
    ['ethereum', '  ', true],
  ])('%s %j → %s', (networkId, memo, ok) => {
    const r = checkMemo(networkId, memo);
    expect(r.ok).toBe(ok);
    if (!r.ok && networkId === 'xrp') expect(r.problem).toBe(DESTINATION_TAG_PROBLEM);
  });

  it.each([
    ['cosmos', 'deposit\u00001'],
    ['cosmos', 'a\u0085b'],
    ['thorchain', '=:ETH.ETH:0x9858EfFD232B4033E47d90003D41EC34EcaEda94\u0000'],
    ['thorchain', 'swap\tto'],
    ['thorchain', '\u001b[2Jmemo'],
  ])('a %s memo with a control character (%j) is refused', (networkId, memo) => {
    expect(checkMemo(networkId, memo)).toEqual({ ok: false, problem: MEMO_CONTROL_PROBLEM });
  });

  it('an XRP tag goes out as the destination tag, and one that differs from the X-address tag is refused', () => {
    const classic = xrp().deriveAddress(SECP);
    const x = classicAddressToXAddress(classic, 7, false);
    expect(checkMemo('xrp', '42', { recipient: classic })).toEqual({ ok: true, memo: '42', fields: { destinationTag: '42' } });
    expect(checkMemo('xrp', '7', { recipient: x })).toEqual({ ok: true, memo: '7', fields: { destinationTag: '7' } });
    expect(checkMemo('xrp', '', { recipient: x })).toEqual({ ok: true, memo: '', fields: {} });
    expect(checkMemo('xrp', '8', { recipient: x })).toEqual({
      ok: false,
      problem: "The recipient's X-address already carries the destination tag 7. Leave the tag empty or enter 7.",
    });
  });

  it('a numeric Stellar memo goes out as MEMO_ID unless text is chosen; an id must fit 64 bits', () => {
    expect(checkMemo('stellar', '1234567890')).toMatchObject({ ok: true, fields: { memo: '1234567890', memoType: 'id' } });
    expect(checkMemo('stellar', '1234567890', { memoType: 'text' })).toMatchObject({ ok: true, fields: { memoType: 'text' } });
    expect(checkMemo('stellar', 'invoice 7')).toMatchObject({ ok: true, fields: { memoType: 'text' } });
    expect(checkMemo('stellar', '18446744073709551615')).toMatchObject({ ok: true, fields: { memoType: 'id' } });
    for (const bad of ['18446744073709551616', '007']) expect(checkMemo('stellar', bad)).toEqual({ ok: false, problem: STELLAR_MEMO_ID_PROBLEM });
    expect(checkMemo('stellar', 'abc', { memoType: 'id' })).toEqual({ ok: false, problem: STELLAR_MEMO_ID_PROBLEM });
  });
});
