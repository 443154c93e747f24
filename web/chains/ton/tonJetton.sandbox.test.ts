// @vitest-environment node
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { Address, beginCell, Cell, contractAddress, toNano } from '@ton/core';
import { Blockchain } from '@ton/sandbox';
import { TonAdapter } from './tonAdapter';
import { fetchJettonBalance, fetchJettonWalletAddress, jettonTransferBody } from './jetton';
import { rawOf } from './address';
import { SANDBOX_ENDPOINT, sandboxToncenter } from './testing/sandboxToncenter';
import { tonTestSigner } from './testing/testSigner';
import { compileTestJetton } from './testing/jetton/compile';
import { tokenRegistry, type TokenRecord } from '../tokens';

const NOW = 1_800_000_000;

// The emulator and the FunC compiler are slow to start on a loaded machine; these limits are ceilings, not timings.
describe('jetton transfers on an emulated chain', { timeout: 60_000 }, () => {
  let code: { minter: Cell; wallet: Cell };
  beforeAll(async () => {
    code = await compileTestJetton();
  }, 60_000);
  afterEach(() => vi.restoreAllMocks());

  async function world() {
    const bc = await Blockchain.create();
    bc.now = NOW;
    const api = sandboxToncenter(bc);
    const opts = { endpoints: [SANDBOX_ENDPOINT], fetchImpl: api.fetch };
    const adapter = new TonAdapter({ api: opts, now: () => NOW, queryId: () => 99n });
    const admin = await bc.treasury('admin');
    const recipient = await bc.treasury('recipient');
    const signer = await tonTestSigner();
    const me = adapter.deriveAddress((await signer.getPublicKey('ton', 0)).publicKey);
    await admin.send({ to: Address.parse(me), value: toNano('5'), bounce: false });

    // Deploy the minter and mint 100 units (6 decimals) to this wallet.
    const data = beginCell().storeCoins(0).storeAddress(admin.address).storeRef(code.wallet).endCell();
    const master = contractAddress(0, { code: code.minter, data });
    const mint = beginCell().storeUint(21, 32).storeUint(0, 64).storeAddress(Address.parse(me)).storeCoins(100_000_000n).endCell();
    await admin.send({ to: master, value: toNano('0.5'), init: { code: code.minter, data }, body: mint });

    const jetton: TokenRecord = {
      id: 'tst-ton',
      symbol: 'TST',
      name: 'Test jetton',
      networkId: 'ton',
      decimals: 6,
      isNative: false,
      contractAddress: master.toString(),
      category: 'token',
    };
    const all = tokenRegistry.getAll();
    vi.spyOn(tokenRegistry, 'getAll').mockReturnValue([...all, jetton]);
    return { bc, api, opts, adapter, recipient, signer, me, master };
  }

  it('moves the jetton from this wallet to the recipient, with the memo in the notification', async () => {
    const { bc, api, opts, adapter, recipient, signer, me, master } = await world();
    const mine = Address.parse(await fetchJettonWalletAddress(master.toString(), me, opts));
    expect(await fetchJettonBalance(mine, opts)).toBe(100_000_000n);

    const built = await adapter.buildTransaction({
      from: me,
      to: recipient.address.toString(),
      amount: '12.5',
      contractAddress: master.toString(),
      memo: 'for lunch',
    });
    if (!built.ok) throw built.error;
    const signed = await adapter.signTransaction(built.value, signer, 0);
    if (!signed.ok) throw signed.error;
    expect((await adapter.broadcastTransaction(signed.value)).ok).toBe(true);

    const theirs = Address.parse(await fetchJettonWalletAddress(master.toString(), recipient.address.toString(), opts));
    expect(await fetchJettonBalance(mine, opts)).toBe(87_500_000n);
    expect(await fetchJettonBalance(theirs, opts)).toBe(12_500_000n);
    const note = api.sent.at(-1)?.transactions.find((t) => t.inMessage?.info.dest?.toString() === recipient.address.toString());
    const s = note?.inMessage?.body.beginParse();
    expect(s?.loadUint(32)).toBe(0x7362d09c);
    s?.loadUintBig(64);
    expect(s?.loadCoins()).toBe(12_500_000n);
    expect(s && rawOf(s.loadAddress())).toBe(rawOf(Address.parse(me)));
    expect(s?.loadBit()).toBe(true);
    const memo = s?.loadRef().beginParse();
    expect([memo?.loadUint(32), memo?.loadStringTail()]).toEqual([0, 'for lunch']);
    expect((await bc.getContract(Address.parse(me))).accountState?.type).toBe('active');
  });

  it('sends a jetton spend through the own jetton wallet and refuses one that goes elsewhere', async () => {
    const { opts, adapter, recipient, signer, me, master } = await world();
    const mine = await fetchJettonWalletAddress(master.toString(), me, opts);
    const body = jettonTransferBody({ queryId: 1n, amount: 40_000_000n, destination: recipient.address, responseDestination: Address.parse(me) });
    const req = {
      from: me,
      value: toNano('0.1'),
      body,
      bounce: true,
      spends: { kind: 'jetton' as const, contractAddress: master.toString(), amount: 40_000_000n },
    };

    const refused = await adapter.buildInternalMessageTransaction({ ...req, to: recipient.address.toString() });
    expect(!refused.ok && refused.error.message).toBe("The message does not go to this wallet's own TST jetton wallet");

    const built = await adapter.buildInternalMessageTransaction({ ...req, to: mine });
    if (!built.ok) throw built.error;
    const signed = await adapter.signTransaction(built.value, signer, 0);
    if (!signed.ok) throw signed.error;
    expect((await adapter.broadcastTransaction(signed.value)).ok).toBe(true);
    expect(await fetchJettonBalance(Address.parse(mine), opts)).toBe(60_000_000n);
  });
});
