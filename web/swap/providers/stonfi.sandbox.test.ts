// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { Address, Cell, toNano } from '@ton/core';
import { Blockchain, createShardAccount } from '@ton/sandbox';
import { TonAdapter } from '../../chains/ton/tonAdapter';
import { SANDBOX_ENDPOINT, sandboxToncenter } from '../../chains/ton/testing/sandboxToncenter';
import { tonTestSigner } from '../../chains/ton/testing/testSigner';
import type { HistoryResult, SwapHistoryRecord } from '../swapHistory';
import { SwapExecutor } from '../execution/swapExecution';
import { decodeStonFiSwapBody } from './stonfiMessages';
import { setStonFiReferral, STONFI_TON_ADDRESS } from './stonfi';
import { STONFI_ROUTERS } from './stonfiRouters';
import { tok } from '../swapTestTokens';
import type { SwapQuote } from '../types';

const NOW = 1_800_000_000;
const V2 = STONFI_ROUTERS[19]!;
const ASK_WALLET = new Address(0, Buffer.alloc(32, 0x44));
const REF = new Address(0, Buffer.alloc(32, 0x5e));

afterEach(() => setStonFiReferral(undefined));

// The emulator is slow to start on a loaded machine; the limit is a ceiling, not a timing.
describe('a STON.fi TON sell on an emulated chain', { timeout: 60_000 }, () => {
  it('reaches a stand-in for the router pTON wallet with 1.31 TON and the planned body', async () => {
    setStonFiReferral({ address: REF, bps: 10 });
    const bc = await Blockchain.create();
    bc.now = NOW;
    const api = sandboxToncenter(bc);
    const adapter = new TonAdapter({ api: { endpoints: [SANDBOX_ENDPOINT], fetchImpl: api.fetch }, now: () => NOW });
    const signer = await tonTestSigner();
    const me = adapter.deriveAddress((await signer.getPublicKey('ton', 0)).publicKey);
    const treasury = await bc.treasury('funder');
    await treasury.send({ to: Address.parse(me), value: toNano('5'), bounce: false });
    // A stand-in at the router's pTON wallet: empty code accepts every internal message.
    const pton = Address.parseRaw(V2.ptonWallet);
    await bc.setShardAccount(pton, createShardAccount({ address: pton, code: new Cell(), data: new Cell(), balance: 0n }));

    const usdt = tok('usdt-ton');
    const quote: SwapQuote = {
      provider: 'stonfi',
      fromToken: tok('ton-ton'),
      toToken: usdt,
      fromAmount: '1',
      toAmount: '3',
      fromAmountRaw: '1000000000',
      toAmountRaw: '3000000',
      exchangeRate: '3',
      priceImpact: 0,
      networkFee: '',
      platformFee: '',
      minimumReceived: '2.97',
      estimatedTimeSeconds: 10,
      route: '',
      providerData: {
        type: 'stonfi',
        routerAddress: V2.address,
        askJettonWallet: ASK_WALLET.toRawString(),
        minAskAmount: '2970000',
        slippageBps: 100,
        offerJettonAddress: STONFI_TON_ADDRESS,
        askJettonAddress: usdt.contractAddress!,
      },
      expiry: NOW * 1000 + 30_000,
    };
    const ex = new SwapExecutor({
      isTestnet: () => false,
      now: () => NOW * 1000,
      chainAdapter: async () => adapter,
      getUserAddress: async () => me,
      signer: () => signer,
      tonJettonWallet: async () => ASK_WALLET.toString(),
      marketPrice: () => null,
      createRecord: async () => ({ ok: true, value: {} as SwapHistoryRecord }) as HistoryResult<SwapHistoryRecord>,
      newSwapId: () => 'swp_0123456789abcdef01234567',
      warn: () => {},
    });
    const leg = await ex.executeSwap(quote);
    expect(leg.txHash).toMatch(/^[0-9a-f]{64}$/);

    const arrived = api.sent.at(-1)?.transactions.find((t) => t.inMessage?.info.dest instanceof Address && t.inMessage.info.dest.equals(pton));
    const info = arrived?.inMessage?.info;
    expect(info?.type === 'internal' && info.value.coins).toBe(1_310_000_000n);
    expect(info?.type === 'internal' && info.bounce).toBe(true);
    const body = decodeStonFiSwapBody(arrived!.inMessage!.body);
    expect(body.ok && body.value.envelope).toMatchObject({ op: 'pton_ton_transfer', amount: 1_000_000_000n, queryId: BigInt(NOW * 1000) });
    expect(body.ok && body.value.payload).toMatchObject({ version: 'v2', minAsk: 2_970_000n, deadline: BigInt(NOW + 900), referralBps: 10 });
    expect(arrived?.description.type === 'generic' && arrived.description.computePhase.type === 'vm' && arrived.description.computePhase.success).toBe(true);
  });
});
