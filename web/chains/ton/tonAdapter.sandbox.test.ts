// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { Address, Cell, toNano } from '@ton/core';
import { Blockchain, type SandboxContract, type TreasuryContract } from '@ton/sandbox';
import { TonAdapter } from './tonAdapter';
import { SANDBOX_ENDPOINT, sandboxToncenter, type SandboxToncenter } from './testing/sandboxToncenter';
import { tonTestSigner } from './testing/testSigner';
import type { UnsignedTransaction } from '../chainAdapter';

const NOW = 1_800_000_000;

// The emulator is slow to start on a loaded machine; these limits are ceilings, not timings.
describe('TON transfers on an emulated chain', { timeout: 60_000 }, () => {
  let bc: Blockchain;
  let api: SandboxToncenter;
  let adapter: TonAdapter;
  let funder: SandboxContract<TreasuryContract>;
  let recipient: SandboxContract<TreasuryContract>;
  let signer: Awaited<ReturnType<typeof tonTestSigner>>;
  let me: string;

  beforeEach(async () => {
    bc = await Blockchain.create();
    bc.now = NOW;
    api = sandboxToncenter(bc);
    adapter = new TonAdapter({ api: { endpoints: [SANDBOX_ENDPOINT], fetchImpl: api.fetch }, now: () => NOW, queryId: () => 7n });
    funder = await bc.treasury('funder');
    recipient = await bc.treasury('recipient');
    signer = await tonTestSigner();
    me = adapter.deriveAddress((await signer.getPublicKey('ton', 0)).publicKey);
    // The wallet exists only as a funded, undeployed account: its first transfer deploys it.
    await funder.send({ to: Address.parse(me), value: toNano('10'), bounce: false });
  }, 60_000);

  async function send(tx: UnsignedTransaction) {
    const signed = await adapter.signTransaction(tx, signer, 0);
    if (!signed.ok) throw signed.error;
    return { signed: signed.value, result: await adapter.broadcastTransaction(signed.value) };
  }

  it('deploys the wallet with its first transfer, moves the value with the memo, and counts seqno on', async () => {
    const before = await recipient.getBalance();
    const built = await adapter.buildTransaction({ from: me, to: recipient.address.toString(), amount: '1.5', memo: 'invoice 42' });
    if (!built.ok) throw built.error;
    expect(built.value.raw).toMatchObject({ seqno: 0, deploy: true, validUntil: NOW + 300 });
    const { signed, result } = await send(built.value);
    expect(result.ok && result.value.txHash).toBe(signed.txHash);
    // The id is the hash of the inbound message as the chain records it in the wallet's transaction.
    const recorded = api.sent[0]?.transactions[0]?.raw.refs[0]?.refs[0];
    expect(recorded?.hash().toString('hex')).toBe(signed.txHash);

    const delivered = api.sent[0]?.transactions.find((t) => t.inMessage?.info.dest?.toString() === recipient.address.toString());
    expect(delivered?.inMessage?.info.type === 'internal' && delivered.inMessage.info.value.coins).toBe(toNano('1.5'));
    const comment = delivered?.inMessage?.body.beginParse();
    expect(comment?.loadUint(32)).toBe(0);
    expect(comment?.loadStringTail()).toBe('invoice 42');
    const gained = (await recipient.getBalance()) - before;
    expect(gained > toNano('1.49') && gained <= toNano('1.5')).toBe(true);

    const wallet = await bc.getContract(Address.parse(me));
    expect(wallet.accountState?.type).toBe('active');
    const second = await adapter.buildTransaction({ from: me, to: recipient.address.toString(), amount: '0.25' });
    if (!second.ok) throw second.error;
    expect(second.value.raw).toMatchObject({ seqno: 1, deploy: false });
    expect((await send(second.value)).result.ok).toBe(true);
    expect((await bc.getContract(Address.parse(me))).balance < toNano('8.25')).toBe(true);
  });

  it("follows the message's own hash when toncenter names another", async () => {
    const other = Buffer.alloc(32, 7).toString('base64');
    const liar = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const answer = await api.fetch(input, init);
      if (!String(input).endsWith('/message') || !answer.ok) return answer;
      return new Response(JSON.stringify({ message_hash: other, message_hash_norm: other }), { status: 200, headers: { 'content-type': 'application/json' } });
    }) as typeof fetch;
    const lied = new TonAdapter({ api: { endpoints: [SANDBOX_ENDPOINT], fetchImpl: liar }, now: () => NOW, queryId: () => 7n });
    const built = await lied.buildTransaction({ from: me, to: recipient.address.toString(), amount: '1' });
    if (!built.ok) throw built.error;
    const signed = await lied.signTransaction(built.value, signer, 0);
    if (!signed.ok) throw signed.error;
    const sent = await lied.broadcastTransaction(signed.value);
    expect(sent.ok && [sent.value.txHash, sent.value.explorerUrl.includes(signed.value.txHash!)]).toEqual([signed.value.txHash, true]);
    expect(api.sent[0]?.transactions[0]?.raw.refs[0]?.refs[0]?.hash().toString('hex')).toBe(signed.value.txHash);
  });

  it('reports the same signed bytes sent again as a seqno conflict', async () => {
    const built = await adapter.buildTransaction({ from: me, to: recipient.address.toString(), amount: '1' });
    if (!built.ok) throw built.error;
    const { signed } = await send(built.value);
    const again = await adapter.broadcastTransaction(signed);
    expect(again.ok).toBe(false);
    if (!again.ok) {
      expect(again.error.code).toBe('TX_REJECTED');
      expect(again.error.details.rejectReason).toBe('nonce_conflict');
    }
  });

  it('reads a delivered transfer as confirmed, and one the wallet skipped for want of balance as failed', async () => {
    const first = await adapter.buildTransaction({ from: me, to: recipient.address.toString(), amount: '1' });
    if (!first.ok) throw first.error;
    const delivered = await send(first.value);
    expect(await adapter.getTransactionStatus(delivered.signed.txHash!)).toEqual({ ok: true, value: { kind: 'confirmed' } });

    // As when the balance fell between building and sending: the wallet takes the order, pays its fees and sends nothing.
    const second = await adapter.buildTransaction({ from: me, to: recipient.address.toString(), amount: '1' });
    if (!second.ok) throw second.error;
    const raw = second.value.raw as { messages: Array<{ value: string }> };
    raw.messages[0]!.value = toNano('50').toString();
    const before = await recipient.getBalance();
    const skipped = await send(second.value);
    expect(skipped.result.ok).toBe(true);
    expect(await recipient.getBalance()).toBe(before);
    const status = await adapter.getTransactionStatus(skipped.signed.txHash!);
    expect(status.ok && status.value).toEqual({ kind: 'failed', reason: 'the wallet sent nothing: its balance could not cover the transfer with its fees' });
  });

  it('sends an internal message built by a caller, without bounce to an undeployed account', async () => {
    const fresh = Address.parse('0:' + '11'.repeat(32));
    const body = new Cell();
    const built = await adapter.buildInternalMessageTransaction({
      from: me,
      to: fresh.toString(),
      value: toNano('0.5'),
      body,
      bounce: false,
      spends: { kind: 'ton', amount: toNano('0.5') },
    });
    if (!built.ok) throw built.error;
    expect((await send(built.value)).result.ok).toBe(true);
    expect((await bc.getContract(fresh)).balance).toBe(toNano('0.5'));
  });
});
