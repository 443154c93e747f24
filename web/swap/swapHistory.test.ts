// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { loopbackFetch } from '../../tests/support/fake-relay/loopbackFetch.mjs';
import { startFakeRelay, type FakeRelay } from '../../tests/support/fake-relay/relay.mjs';
import { installationSigner } from '../relay/installationKey';
import { setRelayClientDeps } from '../relay/relayClient';
import {
  describeSwapHistoryError,
  ERC20_TRANSFER_TOPIC,
  buildSwapRecordInput,
  listSwapRecords,
  newSwapId,
  sendUnsyncedSwapRecords,
  readSwapReceived,
  type ReceivedLookups,
} from './swapHistory';
import { TEST_SEED, tok, useRelay } from './swapTestTokens';
import pkg from '../package.json';

let relay: FakeRelay;
beforeAll(async () => {
  relay = await startFakeRelay({ bases: ['primary'] });
  const signer = installationSigner(TEST_SEED);
  if (signer.scheme === 'ed25519') relay.enrolled.set(signer.installation, Date.now());
});
afterAll(async () => {
  setRelayClientDeps(null);
  await relay.close();
});

describe('swap history calls', () => {
  it('ids are 28 characters and distinct', () => {
    const a = newSwapId();
    expect(a).toMatch(/^swp_[0-9a-f]{24}$/);
    expect(newSwapId()).not.toBe(a);
  });

  it('a list without arguments sends no query; limit and before go in that order', async () => {
    useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
    relay.received.length = 0;
    const r = await listSwapRecords();
    expect(r.ok).toBe(true);
    await listSwapRecords({ before: 5, limit: 50 });
    expect(relay.serviceRequests().map((x) => x.path)).toEqual(['/v1/swaps', '/v1/swaps?limit=50&before=5']);
  });

  it('a 403 reads as not enrolled; no relay reads as unavailable', async () => {
    useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
    relay.route('swaps GET /', () => ({ status: 403, json: { error: 'forbidden' } }));
    const r = await listSwapRecords();
    relay.unroute('swaps GET /');
    expect(!r.ok && describeSwapHistoryError(r.error)).toBe('This installation is not enrolled for swap history yet');
    setRelayClientDeps(null);
    const none = await listSwapRecords();
    expect(!none.ok && describeSwapHistoryError(none.error)).toBe('This wallet keeps no swap history: it is not connected to a swap history service.');
  });

  it('records kept for later are sent in order and marked; a failure leaves the rest', async () => {
    useRelay(relay.base('primary'), loopbackFetch as typeof fetch);
    const input = (swapId: string) =>
      buildSwapRecordInput({
        swapId,
        quote: {
          provider: 'zerox',
          fromToken: tok('eth-ethereum'),
          toToken: tok('usdc-ethereum'),
          minimumReceived: '1',
          providerData: { type: 'zerox' },
        } as never,
        result: { txHash: '0x1', broadcast: 'accepted', fromAmount: '1', toAmount: '2', timestamp: 1 },
        fromAddress: '0xa',
        toAddress: '0xa',
        meta: { app: 'desktop', appVersion: pkg.version },
      });
    const store = {
      unsyncedSwaps: [input('swp_000000000000000000000001'), input('swp_000000000000000000000002')],
      markSwapSynced(id: string) {
        store.unsyncedSwaps = store.unsyncedSwaps.filter((r) => r.swapId !== id);
      },
    };
    relay.route('swaps POST /', () => ({ status: 503, json: { error: 'busy' } }));
    expect(await sendUnsyncedSwapRecords(store)).toBe(0);
    relay.unroute('swaps POST /');
    relay.received.length = 0;
    expect(await sendUnsyncedSwapRecords(store)).toBe(2);
    expect(store.unsyncedSwaps).toEqual([]);
    const ids = relay.serviceRequests().map((r) => (JSON.parse(r.text) as { swapId: string }).swapId);
    expect(ids).toEqual(['swp_000000000000000000000001', 'swp_000000000000000000000002']);
  });
});

describe('received amounts', () => {
  const WALLET = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
  const usdc = tok('usdc-ethereum');
  const topic = (a: string) => `0x${'0'.repeat(24)}${a.toLowerCase().slice(2)}`;
  const transfer = (address: string, to: string, amount: bigint) => ({
    address,
    topics: [ERC20_TRANSFER_TOPIC, topic(`0x${'11'.repeat(20)}`), topic(to)],
    data: `0x${amount.toString(16)}`,
  });
  const evm = (receipt: unknown): ReceivedLookups => ({ evmReceipt: async () => receipt, solanaTransaction: async () => null });

  it('sums the bought token transfers to the wallet and ignores the others', async () => {
    const logs = [
      transfer(usdc.contractAddress!.toUpperCase().replace('0X', '0x'), WALLET, 1_500_000n),
      transfer(usdc.contractAddress!, WALLET, 500_000n),
      transfer(tok('usdt-ethereum').contractAddress!, WALLET, 9_000_000n),
      transfer(usdc.contractAddress!, `0x${'22'.repeat(20)}`, 7_000_000n),
    ];
    const r = await readSwapReceived({ fromToken: tok('eth-ethereum'), toToken: usdc, txHash: '0x1', wallet: WALLET }, evm({ status: '0x1', logs }));
    expect(r).toEqual({ kind: 'received', amount: '2' });
  });

  it.each([
    ['buying ETH', tok('usdc-ethereum'), tok('eth-ethereum'), { status: 1, logs: [] }, { kind: 'landed' }],
    ['a cross-network swap', tok('usdc-ethereum'), tok('btc-bitcoin'), { status: '0x0', logs: [] }, { kind: 'failed' }],
    ['no receipt yet', tok('eth-ethereum'), tok('usdc-ethereum'), null, { kind: 'pending' }],
    ['a receipt off its form', tok('eth-ethereum'), tok('usdc-ethereum'), { status: '0x1' }, { kind: 'unreadable' }],
  ])('%s', async (_n, fromToken, toToken, receipt, expected) => {
    expect(await readSwapReceived({ fromToken, toToken, txHash: '0x1', wallet: WALLET }, evm(receipt))).toEqual(expected);
  });

  describe('on Solana', () => {
    const W = 'WaLLet1111111111111111111111111111111111111';
    const sol = (tx: unknown): ReceivedLookups => ({ evmReceipt: async () => null, solanaTransaction: async () => tx });
    it('a token account made by the swap reports its whole post amount', async () => {
      const usdcSol = tok('usdc-solana');
      const tx = {
        meta: {
          err: null,
          fee: 5000,
          preTokenBalances: [],
          postTokenBalances: [{ accountIndex: 3, mint: usdcSol.contractAddress, owner: W, uiTokenAmount: { amount: '2500000' } }],
        },
        transaction: { message: { accountKeys: [W] } },
      };
      expect(await readSwapReceived({ fromToken: tok('sol-solana'), toToken: usdcSol, txHash: 's', wallet: W }, sol(tx))).toEqual({
        kind: 'received',
        amount: '2.5',
      });
    });

    it('buying SOL as fee payer adds the fee back; a failed transaction is failed', async () => {
      const tx = {
        meta: { err: null, fee: 5000, preBalances: [1_000_000_000], postBalances: [1_499_995_000] },
        transaction: { message: { accountKeys: [W] } },
      };
      const q = { fromToken: tok('usdc-solana'), toToken: tok('sol-solana'), txHash: 's', wallet: W };
      expect(await readSwapReceived(q, sol(tx))).toEqual({ kind: 'received', amount: '0.5' });
      expect(await readSwapReceived(q, sol({ meta: { err: { InstructionError: [0, 'x'] } } }))).toEqual({ kind: 'failed' });
      expect(await readSwapReceived(q, sol({ meta: null }))).toEqual({ kind: 'pending' });
    });
  });
});
