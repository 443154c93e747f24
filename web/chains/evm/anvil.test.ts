// @vitest-environment node
import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { formatUnits } from 'viem';
import { setEndpointOverrides, type Endpoint } from '../registry';
import { EvmAdapter, GAS_PRICE_ORACLE, INVALID_SWAP_TARGET, L1_FEE_UNREAD, rpcLookup, TOKEN_REFUSES_TRANSFER, type EvmRawTransaction } from './adapter';
import { transferData } from './encoding';
import { startAnvil, type Anvil } from './testing/anvil';
import { assemble, deployToken, dispatch, hex, OP, push1, type Item } from './testing/erc20';
import { phraseSigner, REFERENCE_ADDRESS, testPrivateKey } from './testing/phraseSigner';

/*
 * The EVM adapter against a real local node: anvil on a loopback port, with
 * the standard test phrase's accounts and a token assembled from opcodes.
 */

const RECIPIENT = '0x6Fac4D18c912343BF86fa7049364Dd4E424Ab9C0'; // the phrase's second account
const SUPPLY = 10n ** 24n;
const SPENDER = '0x0000000000001fF3684f28c67538d4D072C22734';

let anvil: Anvil;
let token: string;
let gateway: Server;
let gatewayUrl: string;
/** A loopback port that nothing listens on (found by opening and closing a server). */
let DEAD: Endpoint;

function useEndpoints(...eps: Endpoint[]): void {
  setEndpointOverrides({ ethereum: eps });
}
const node = (): Endpoint => ({ id: 'anvil', kind: 'evm-rpc', url: anvil.url });

beforeAll(async () => {
  testPrivateKey();
  anvil = await startAnvil({ chainId: 1 });
  token = await deployToken(anvil.rpc, REFERENCE_ADDRESS, SUPPLY);
  // A gateway that times out towards its node after taking the request: 504.
  gateway = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(504, { 'content-type': 'text/plain' });
      res.end('upstream timed out');
    });
  });
  await new Promise<void>((resolve) => gateway.listen(0, '127.0.0.1', resolve));
  const addr = gateway.address();
  gatewayUrl = `http://127.0.0.1:${typeof addr === 'object' && addr ? addr.port : 0}`;
  const closed = createServer();
  await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const port = (closed.address() as { port: number }).port;
  await new Promise<void>((resolve) => closed.close(() => resolve()));
  DEAD = { id: 'dead', kind: 'evm-rpc', url: `http://127.0.0.1:${port}` };
}, 60_000);

afterAll(async () => {
  setEndpointOverrides({});
  await anvil?.stop();
  gateway?.close();
});

function adapter(): EvmAdapter {
  return new EvmAdapter('ethereum', { mode: 'mainnet' });
}

async function signAndSend(a: EvmAdapter, tx: Parameters<EvmAdapter['signTransaction']>[0]) {
  const signed = await a.signTransaction(tx, phraseSigner(), 0);
  if (!signed.ok) throw signed.error;
  const sent = await a.broadcastTransaction(signed.value);
  return { signed: signed.value, sent };
}

describe('EVM adapter against anvil', { timeout: 30_000 }, () => {
  it('reads the native balance, the token balance and the allowance', async () => {
    useEndpoints(node());
    const a = adapter();
    expect(await a.nativeBalanceWei(RECIPIENT)).toBe(10_000n * 10n ** 18n);
    expect(await a.getErc20BalanceOf(token, REFERENCE_ADDRESS)).toBe(SUPPLY);
    expect(await a.getErc20BalanceOf(token, RECIPIENT)).toBe(0n);
    expect(await a.getErc20Allowance(token, REFERENCE_ADDRESS, SPENDER)).toBe(0n);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const balances = await a.getBalances(RECIPIENT);
    warn.mockRestore();
    expect(balances).toEqual({
      ok: true,
      value: [{ tokenId: 'eth-ethereum', symbol: 'ETH', balance: '10000', balanceRaw: (10_000n * 10n ** 18n).toString() }],
    });
  });

  it('builds, signs, broadcasts and confirms a transfer', async () => {
    useEndpoints(node());
    const a = adapter();
    const before = await a.nativeBalanceWei(RECIPIENT);
    const built = await a.buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '1.5' });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as EvmRawTransaction;
    expect(raw).toMatchObject({ type: 2, chainId: 1, gasLimit: '21000', value: '1500000000000000000', data: '0x' });
    expect(BigInt(raw.maxFeePerGas)).toBeGreaterThanOrEqual(BigInt(raw.maxPriorityFeePerGas));
    const { signed, sent } = await signAndSend(a, built.value);
    expect(sent).toEqual({ ok: true, value: { txHash: signed.txHash, explorerUrl: `https://etherscan.io/tx/${signed.txHash}` } });
    expect(await a.waitForConfirmation(signed.txHash!)).toBe(true);
    expect(await a.nativeBalanceWei(RECIPIENT)).toBe(before + 1_500_000_000_000_000_000n);
    expect(await a.getTransactionStatus(signed.txHash!)).toEqual({ ok: true, value: { kind: 'confirmed' } });
    const receipt = (await rpcLookup('ethereum', 'eth_getTransactionReceipt', [signed.txHash])) as { status: string };
    expect(receipt.status).toBe('0x1');
  });

  it('sends a token and approves exactly the amount', async () => {
    useEndpoints(node());
    const a = adapter();
    const t = await a.buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '2.5', contractAddress: token });
    if (!t.ok) throw t.error;
    const sentToken = await signAndSend(a, t.value);
    expect(await a.waitForConfirmation(sentToken.signed.txHash!)).toBe(true);
    expect(await a.getErc20BalanceOf(token, RECIPIENT)).toBe(2_500_000_000_000_000_000n);

    const ap = await a.buildApproveTransaction({ from: REFERENCE_ADDRESS, tokenAddress: token, spender: SPENDER, amount: 123_456n });
    if (!ap.ok) throw ap.error;
    expect((ap.value.raw as EvmRawTransaction).value).toBe('0');
    const sentApproval = await signAndSend(a, ap.value);
    expect(await a.waitForConfirmation(sentApproval.signed.txHash!)).toBe(true);
    expect(await a.getErc20Allowance(token, REFERENCE_ADDRESS, SPENDER)).toBe(123_456n);
  });

  it('refuses an amount finer than the token and a transfer above the balance', async () => {
    useEndpoints(node());
    const a = adapter();
    const fine = await a.buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '0.0000000000000000001' });
    expect(!fine.ok && fine.error.code).toBe('INVALID_AMOUNT');
    const empty = '0x000000000000000000000000000000000000bEEF';
    const rich = await a.buildTransaction({ from: empty, to: REFERENCE_ADDRESS, amount: '2', contractAddress: token });
    expect(!rich.ok && rich.error.code).toBe('INSUFFICIENT_FUNDS');
  });

  it("refuses a token send that the token's contract answers with false instead of a revert", async () => {
    useEndpoints(node());
    const a = adapter();
    const answer = (value: bigint): Item[] => [
      OP.PUSH32,
      ...(value.toString(16).padStart(64, '0').match(/../g) ?? []).map((b) => parseInt(b, 16)),
      ...push1(0),
      OP.MSTORE,
      ...push1(32),
      ...push1(0),
      OP.RETURN,
    ];
    // A token whose every read answers a large balance, decimals() 18, and transfer() as given.
    const tokenWhoseTransfer = (transfer: Item[]) =>
      `0x${hex(assemble([...push1(0), OP.CALLDATALOAD, ...push1(0xe0), OP.SHR, ...dispatch('a9059cbb', 'transfer'), ...dispatch('313ce567', 'decimals'), ...answer(SUPPLY), 'transfer', ...transfer, 'decimals', ...answer(18n)]))}`;
    const cases: Array<[string, Item[], string | null]> = [
      ['false', answer(0n), TOKEN_REFUSES_TRANSFER],
      ['2, which is no bool', answer(2n), TOKEN_REFUSES_TRANSFER],
      ['nothing, as tokens older than the standard do', [OP.STOP], null],
      ['true', answer(1n), null],
    ];
    const at = '0x00000000000000000000000000000000000f0a15';
    for (const [name, transfer, refusal] of cases) {
      await anvil.rpc('anvil_setCode', [at, tokenWhoseTransfer(transfer)]);
      const built = await adapter().buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '1', contractAddress: at });
      expect(built.ok ? null : built.error.message, name).toBe(refusal);
    }
    // An address without code answers no balance word: no transfer is built from it.
    const eoa = await a.buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '1', contractAddress: SPENDER });
    expect(eoa.ok).toBe(false);
  });

  it('answers false for a transaction that reverts on-chain', async () => {
    useEndpoints(node());
    const a = adapter();
    const ap = await a.buildApproveTransaction({ from: REFERENCE_ADDRESS, tokenAddress: token, spender: SPENDER, amount: 1n });
    if (!ap.ok) throw ap.error;
    // The same shape, now moving more tokens than the wallet holds: the token reverts.
    const raw = { ...(ap.value.raw as EvmRawTransaction), data: transferData(RECIPIENT, SUPPLY * 2n), gasLimit: '100000' };
    const { signed, sent } = await signAndSend(a, { ...ap.value, raw });
    expect(sent.ok).toBe(true);
    expect(await a.waitForConfirmation(signed.txHash!)).toBe(false);
    const status = await a.getTransactionStatus(signed.txHash!);
    expect(status.ok && status.value.kind).toBe('failed');
  });

  it('builds a raw call with the buffered estimate and refuses bad targets and reverting calls', async () => {
    useEndpoints(node());
    const a = adapter();
    const data = transferData(RECIPIENT, 1n);
    const estimate = BigInt((await anvil.rpc('eth_estimateGas', [{ from: REFERENCE_ADDRESS, to: token, data }])) as string);
    const r = await a.buildRawTransaction({ from: REFERENCE_ADDRESS, to: token, data, value: '0' });
    expect(r.ok && (r.value.raw as EvmRawTransaction).gasLimit).toBe(((estimate * 120n + 99n) / 100n).toString());
    const hinted = await a.buildRawTransaction({ from: REFERENCE_ADDRESS, to: token, data, gasHint: '500000' });
    expect(hinted.ok && (hinted.value.raw as EvmRawTransaction).gasLimit).toBe('500000');
    // A site's 30,000,000 gas counts only up to twice the buffered estimate.
    const site = await a.buildRawTransaction({ from: REFERENCE_ADDRESS, to: token, data, gasHint: '30000000', hintCapFactor: 2n });
    expect(site.ok && (site.value.raw as EvmRawTransaction).gasLimit).toBe((((estimate * 120n + 99n) / 100n) * 2n).toString());
    for (const to of ['', '0x0000000000000000000000000000000000000000', 'not an address']) {
      const bad = await a.buildRawTransaction({ from: REFERENCE_ADDRESS, to, data });
      expect(!bad.ok && bad.error.message).toBe(INVALID_SWAP_TARGET);
    }
    const reverting = await a.buildRawTransaction({ from: RECIPIENT, to: token, data: transferData(REFERENCE_ADDRESS, SUPPLY) });
    expect(!reverting.ok && reverting.error.message).toMatch(/^Swap would fail on-chain/);
  });

  it('deploys a contract from its init code with the fees it is given, and keeps the revert of a call as its cause', async () => {
    useEndpoints(node());
    const a = adapter();
    // Init code that returns the one-byte runtime 0x00 (STOP).
    const init = '0x600160' + '0c' + '60003960016000f300';
    const fee = { maxFeePerGas: 7_000_000_000n, maxPriorityFeePerGas: 3_000_000_000n };
    const built = await a.buildRawTransaction({ from: REFERENCE_ADDRESS, deploy: true, data: init, fee });
    if (!built.ok) throw built.error;
    const raw = built.value.raw as EvmRawTransaction;
    expect([raw.to, raw.maxFeePerGas, raw.maxPriorityFeePerGas]).toEqual([null, '7000000000', '3000000000']);
    const { signed } = await signAndSend(a, built.value);
    expect(await a.waitForConfirmation(signed.txHash!)).toBe(true);
    const receipt = (await anvil.rpc('eth_getTransactionReceipt', [signed.txHash])) as { contractAddress: string };
    expect(await anvil.rpc('eth_getCode', [receipt.contractAddress, 'latest'])).toBe('0x00');
    expect(BigInt(((await anvil.rpc('eth_getTransactionByHash', [signed.txHash])) as { maxFeePerGas: string }).maxFeePerGas)).toBe(fee.maxFeePerGas);
    const noCode = await a.buildRawTransaction({ from: REFERENCE_ADDRESS, deploy: true, data: '0x' });
    expect(noCode.ok).toBe(false);
    const reverting = await a.buildRawTransaction({ from: RECIPIENT, to: token, data: transferData(REFERENCE_ADDRESS, SUPPLY) });
    expect(!reverting.ok && (reverting.error.cause as { code?: unknown }).code).toBe(3);
  });

  it('prices the upfront fee from the medium level', async () => {
    useEndpoints(node());
    const a = adapter();
    const fees = await a.feeData();
    expect(await a.upfrontFeeWei(100_000n, 300n, { strictL1: true })).toBe(100_000n * fees.levels.medium.maxFeePerGas);
  });

  it('names what a short send needs and what the address holds, so that a Max lowered by the difference builds', async () => {
    useEndpoints(node());
    const a = adapter();
    const balance = await a.nativeBalanceWei(RECIPIENT);
    const all = formatUnits(balance, 18);
    const short = await a.buildTransaction({ from: RECIPIENT, to: REFERENCE_ADDRESS, amount: all });
    if (short.ok) throw new Error('a send of the whole balance built with no room for the fee');
    const required = BigInt(String(short.error.meta?.required));
    expect(short.error.meta).toMatchObject({ available: balance.toString(), symbol: 'ETH' });
    expect(required).toBeGreaterThan(balance);
    const lowered = await a.buildTransaction({ from: RECIPIENT, to: REFERENCE_ADDRESS, amount: formatUnits(balance - (required - balance), 18) });
    expect(lowered.ok).toBe(true);
  });

  it('adds an OP-stack data fee to every build, and refuses to build when it cannot be read', async () => {
    useEndpoints(node());
    setEndpointOverrides({ optimism: [node()] });
    const op = new EvmAdapter('optimism', { mode: 'mainnet' });
    const L1 = 123_456_789n;
    // The oracle answers one word for any call, or reverts.
    const answers = `0x7f${L1.toString(16).padStart(64, '0')}60005260206000f3`;
    const reverts = '0x60006000fd';
    const builds = {
      send: () => op.buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '0.01' }),
      call: () => op.buildRawTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, data: '0x' }),
      approve: () => op.buildApproveTransaction({ from: REFERENCE_ADDRESS, tokenAddress: token, spender: SPENDER, amount: '1' }),
    };
    try {
      await anvil.rpc('anvil_setCode', [GAS_PRICE_ORACLE, answers]);
      for (const build of Object.values(builds)) {
        const built = await build();
        if (!built.ok) throw built.error;
        const raw = built.value.raw as EvmRawTransaction;
        expect(BigInt(built.value.estimatedFeeRaw)).toBe(BigInt(raw.gasLimit) * BigInt(raw.maxFeePerGas) + L1);
      }
      const estimate = await op.estimateFee({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '0.01' });
      if (!estimate.ok) throw estimate.error;
      const medium = (await op.feeData()).levels.medium.maxFeePerGas;
      const gasPart = BigInt(estimate.value.medium.feeRaw) - L1;
      expect(gasPart > 0n && gasPart % medium).toBe(0n);
      for (const code of [reverts, '0x']) {
        await anvil.rpc('anvil_setCode', [GAS_PRICE_ORACLE, code]);
        for (const build of [...Object.values(builds), () => op.estimateFee({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '0.01' })]) {
          const r = await build();
          expect(!r.ok && r.error.message).toBe(L1_FEE_UNREAD);
        }
      }
    } finally {
      await anvil.rpc('anvil_setCode', [GAS_PRICE_ORACLE, '0x']);
      setEndpointOverrides({});
    }
  });
});

describe('EVM providers in failover order', { timeout: 30_000 }, () => {
  it('a provider that cannot be reached moves the read and the broadcast to the next', async () => {
    useEndpoints(DEAD, node());
    const a = adapter();
    expect(await a.nativeBalanceWei(REFERENCE_ADDRESS)).toBeGreaterThan(0n);
    const built = await a.buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '0.01' });
    if (!built.ok) throw built.error;
    const { signed, sent } = await signAndSend(a, built.value);
    expect(sent.ok && sent.value.txHash).toBe(signed.txHash);
    expect(await a.waitForConfirmation(signed.txHash!)).toBe(true);
  });

  it('follows the hash of the signed bytes when a node names another', async () => {
    // A node that passes the transaction on and answers another hash.
    const liar = createServer((req, res) => {
      let body = '';
      req.on('data', (c: Buffer) => (body += c.toString()));
      req.on('end', () => {
        void fetch(anvil.url, { method: 'POST', headers: { 'content-type': 'application/json' }, body })
          .then((r) => r.json() as Promise<{ id: number; result?: unknown }>)
          .then((answer) => {
            const sending = (JSON.parse(body) as { method: string }).method === 'eth_sendRawTransaction';
            res.writeHead(200, { 'content-type': 'application/json' });
            res.end(JSON.stringify(sending ? { jsonrpc: '2.0', id: answer.id, result: `0x${'ab'.repeat(32)}` } : answer));
          });
      });
    });
    await new Promise<void>((resolve) => liar.listen(0, '127.0.0.1', resolve));
    try {
      useEndpoints({ id: 'liar', kind: 'evm-rpc', url: `http://127.0.0.1:${(liar.address() as { port: number }).port}` });
      const a = adapter();
      const built = await a.buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '0.01' });
      if (!built.ok) throw built.error;
      const { signed, sent } = await signAndSend(a, built.value);
      expect(sent.ok && sent.value.txHash).toBe(signed.txHash);
      expect(sent.ok && sent.value.explorerUrl).toContain(signed.txHash);
      useEndpoints(node());
      expect(await a.waitForConfirmation(signed.txHash!)).toBe(true);
    } finally {
      liar.close();
    }
  });

  it('never says "not sent" once the bytes may have left', async () => {
    useEndpoints(node());
    const a = adapter();
    const built = await a.buildTransaction({ from: REFERENCE_ADDRESS, to: RECIPIENT, amount: '0.02' });
    if (!built.ok) throw built.error;
    const signed = await a.signTransaction(built.value, phraseSigner(), 0);
    if (!signed.ok) throw signed.error;

    // A gateway took the request and timed out (it may have reached a node); the next cannot be reached.
    useEndpoints({ id: 'gateway', kind: 'evm-rpc', url: gatewayUrl }, DEAD);
    const open = await a.broadcastTransaction(signed.value);
    expect(!open.ok && open.error.details).toMatchObject({ outcome: 'unknown_outcome', txHash: signed.value.txHash });

    // Nothing reachable at all: not sent, and retryable...
    useEndpoints(DEAD);
    const none = await a.broadcastTransaction(signed.value);
    expect(!none.ok && none.error.details).toMatchObject({ outcome: 'not_sent', retryable: true });
    // ...but not after an earlier attempt that may have delivered the same bytes.
    const again = await a.broadcastTransaction(signed.value, { priorDeliveryPossible: true });
    expect(!again.ok && again.error.details.outcome).toBe('unknown_outcome');

    // The node itself, last in line, settles it; a second copy is "already known", still a success.
    useEndpoints(DEAD, node());
    const delivered = await a.broadcastTransaction(signed.value, { priorDeliveryPossible: true });
    expect(delivered.ok && delivered.value.txHash).toBe(signed.value.txHash);
  });
});
