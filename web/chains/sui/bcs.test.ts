// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { Transaction } from '@mysten/sui/transactions';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58 } from '@scure/base';
import { parseSuiStructTag } from './bcs';
import { suiTransferBytes, type SuiTransferRaw } from './suiAdapter';
import { WalletErrorCode } from '../../core/errors/walletError';

const SENDER = `0x${'a1'.repeat(32)}`;
const RECIPIENT = `0x${'b0'.repeat(32)}`;
const USDC = '0xdba34672e30cb065b1f93e3ab55318768fd6fef66c15942c9f7cb846e2f900e7::usdc::USDC';
const U64_MAX = (1n << 64n) - 1n;

const objectRef = (i: number) => ({
  objectId: `0x${i.toString(16).padStart(64, '0')}`,
  version: String(1000 + i),
  digest: base58.encode(sha256(new Uint8Array([i]))),
});

function tokenRaw(coinType: string, coins: number[], amount = 2_500_000n): SuiTransferRaw {
  return {
    kind: 'sui-transfer',
    sender: SENDER,
    recipient: RECIPIENT,
    amount: amount.toString(),
    gasPrice: '750',
    gasBudget: '5000000',
    gasPayment: [objectRef(900), objectRef(901)],
    coinType,
    coins: coins.map(objectRef),
  };
}

/** The same token transfer built by the reference library, offline: every object given by its full reference. */
async function referenceBytes(raw: SuiTransferRaw, typeArgument = raw.coinType!): Promise<Uint8Array> {
  const tx = new Transaction();
  tx.setSender(raw.sender);
  tx.setGasPrice(BigInt(raw.gasPrice));
  tx.setGasBudget(BigInt(raw.gasBudget));
  tx.setGasPayment(raw.gasPayment);
  const [primary, ...rest] = raw.coins!.map((c) => tx.objectRef(c));
  if (rest.length > 0) tx.mergeCoins(primary!, rest);
  tx.moveCall({
    target: '0x2::pay::split_and_transfer',
    typeArguments: [typeArgument],
    arguments: [primary!, tx.pure.u64(BigInt(raw.amount)), tx.pure.address(raw.recipient)],
  });
  return tx.build();
}

describe('Sui token transfer bytes', () => {
  it('match the reference library’s MergeCoins and typed split_and_transfer, for one coin and for several', async () => {
    const cases = [
      { name: 'one coin', coins: [7] },
      { name: 'three coins', coins: [7, 3, 11] },
      { name: 'the largest amount', coins: [7, 3], amount: U64_MAX },
    ];
    for (const c of cases) {
      const raw = tokenRaw(USDC, c.coins, c.amount);
      expect(Buffer.from(suiTransferBytes(raw)).toString('hex'), c.name).toBe(Buffer.from(await referenceBytes(raw)).toString('hex'));

      // Decoded by the reference library: the one command that moves value is typed with the coin type.
      const data = Transaction.from(suiTransferBytes(raw)).getData();
      const call = data.commands.at(-1)?.MoveCall;
      expect(
        data.commands.map((k) => k.$kind),
        c.name,
      ).toEqual([...(c.coins.length > 1 ? ['MergeCoins'] : []), 'MoveCall']);
      expect(call && [call.package, call.module, call.function, call.typeArguments], c.name).toEqual([
        `0x${'0'.repeat(63)}2`,
        'pay',
        'split_and_transfer',
        [USDC],
      ]);
      // The coin, then the amount and the recipient, all inputs of the transaction.
      expect(
        call?.arguments.map((x) => x.$kind === 'Input' && x.Input),
        c.name,
      ).toEqual([0, c.coins.length, c.coins.length + 1]);
    }
  });

  it('carry the coin type as the chain’s TypeTag, type parameters included, known answers from the reference library', async () => {
    const deep = (n: number): string => (n === 0 ? '0x2::sui::SUI' : `0x2::coin::Coin<${deep(n - 1)}>`);
    const cases: Array<{ text: string; reference?: string }> = [
      { text: '0x2::sui::SUI' },
      { text: USDC },
      { text: USDC.replace('0xdba3', '0xDBA3'), reference: USDC },
      { text: '0x0002::sui::SUI', reference: '0x2::sui::SUI' },
      { text: `0x${'0'.repeat(63)}2::sui::SUI` },
      { text: '0x2::coin::Coin<0x2::sui::SUI>' },
      { text: `0xabc::pool::LP<0x2::sui::SUI,${USDC}>` },
      { text: `0xabc::pool::LP< 0x2::sui::SUI , ${USDC} >`, reference: `0xabc::pool::LP<0x2::sui::SUI,${USDC}>` },
      { text: '0x1::m::S<u8,u16,u32,u64,u128,u256,bool,address,vector<vector<u8>>,vector<0x2::sui::SUI>>' },
      { text: '0x1::_m::Snake_Case_2' },
      { text: deep(8) },
    ];
    for (const c of cases) {
      const raw = tokenRaw(c.text, [7]);
      expect(Buffer.from(suiTransferBytes(raw)).toString('hex'), c.text).toBe(Buffer.from(await referenceBytes(raw, c.reference ?? c.text)).toString('hex'));
    }
  });

  it('refuse a coin type that does not read as a Move struct type, before any bytes exist', () => {
    const deep = (n: number): string => (n === 0 ? '0x2::sui::SUI' : `0x2::coin::Coin<${deep(n - 1)}>`);
    const refused = [
      '',
      'USDC',
      '0x2::sui',
      'sui::SUI',
      '2::sui::SUI',
      '0x::sui::SUI',
      `0x${'1'.repeat(65)}::sui::SUI`,
      '0xg::sui::SUI',
      '0x2:::sui::SUI',
      '0x2::1sui::SUI',
      '0x2::sui::_',
      '0x2::sui::SU-I',
      '0x2::sui::SUI<>',
      '0x2::sui::SUI<',
      '0x2::sui::SUI>',
      '0x2::sui::SUI extra',
      '0x2::sui::SUI\n',
      '0x2::coin::Coin<0x2::sui::SUI,>',
      '0x2::coin::Coin<vector<u8>',
      '0x2::coin::Coin<u9>',
      '0x2::coin::Coin<constructor>',
      '0x2::coin::Coin<toString>',
      '0x2::coin::Coin<vector>',
      'u64',
      'vector<0x2::sui::SUI>',
      deep(100),
    ];
    for (const text of refused) {
      expect(parseSuiStructTag(text), JSON.stringify(text)).toBeNull();
      let thrown: unknown;
      try {
        suiTransferBytes(tokenRaw(text, [7]));
      } catch (e) {
        thrown = e;
      }
      expect(thrown, JSON.stringify(text)).toMatchObject({
        code: WalletErrorCode.INVALID_CONFIGURATION,
        message: "This token can't be sent on Sui: its coin type does not read as a Move type",
      });
    }
  });
});
