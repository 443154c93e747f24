// Gas-less sends through the pages of the real executable, on each road,
// against the fake relay's stand-in sponsor (tests/support/fake-relay/sponsor.mjs),
// from a wallet that holds the token and none of the network's coin: the
// form's Review reaches the confirmation, which cannot send ordinarily and
// says why, and offers the gas-less send.
// - EVM permit road: USDT on a local anvil node (a stand-in token at USDT's
//   address), with a permit and a transfer order naming the recipient.
// - EVM approval road: USDC on the same node; the sponsor funds the approval,
//   whose funding the wallet reads back, the wallet approves the pinned
//   sponsor contract and signs the transfer order, and the sponsor
//   (impersonating its contract) moves the tokens to the recipient of the order.
// - Solana: USDC on litesvm, the sponsor paying as the fee payer and opening
//   the recipient's token account.
// - TRON: USDT against a loopback TRON node stand-in; the fee transfer goes to
//   the sponsor only once the node shows the transfer in a block.
// Each passes the page's fee line, the PIN and the native "sponsored" permit
// (confirmed by the test build's QARN_E2E_CONFIRM_ANSWER), and lands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { Session, skip, waitFor } from './harness.mjs';
import { CHAINS, RECIPIENT, RELAY, desktopWithKeyring, importWallet, startAnvil, startRpcFront, typePin, webRequire } from './wallet.mjs';
import { readBody, startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';
import { startFakeRelay } from '../support/fake-relay/relay.mjs';
import { balanceSlot, PERMIT_DOMAIN_SLOT, storageWord, tokenCode } from '../support/evmStandIns.mjs';

const SPONSOR = '__QARN_E2E_SPONSOR__';
const EVM_HOST = 'gasless-evm.test.invalid';
const SOL_HOST = 'gasless-solana.test.invalid';
const TRON_HOST = 'gasless-tron.test.invalid';
const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const USDT = '0xdAC17F958D2ee523a2206206994597C13D831ec7';
const SPENDER = '0x5050505050505050505050505050505050505050';
const SOL_RECIPIENT = '9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM';
const TRON_USDT = 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t';
const SOL_USDC = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
const TOKEN_PROGRAM = 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA';
const TRON_RECIPIENT = 'TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7';

const { LiteSVM, FailedTransactionMetadata } = webRequire('litesvm');
const { address, lamports, getTransactionDecoder } = webRequire('@solana/kit');
const { AccountLayout, ACCOUNT_SIZE, MINT_SIZE, MintLayout, getAssociatedTokenAddressSync } = webRequire('@solana/spl-token');
const { PublicKey } = webRequire('@solana/web3.js');
const { base58, base64 } = webRequire('@scure/base');
const { utils: tronUtils } = webRequire('tronweb');
const { TypedDataEncoder, keccak256, AbiCoder } = webRequire('ethers');

/**
 * A JSON-RPC front over litesvm, in the documented answer shapes of the methods the wallet and the
 * sponsor call; accounts of the token program answer as jsonParsed does.
 */
function solanaFront(svm) {
  const ctx = { slot: 1 };
  const sent = [];
  const parsed = (data) => {
    if (data.length === MINT_SIZE) {
      const m = MintLayout.decode(data);
      return { program: 'spl-token', space: MINT_SIZE, parsed: { type: 'mint', info: { decimals: m.decimals, supply: m.supply.toString(), isInitialized: true } } };
    }
    const a = AccountLayout.decode(data.subarray(0, ACCOUNT_SIZE));
    const mint = MintLayout.decode(Buffer.from(Uint8Array.from(svm.getAccount(address(a.mint.toBase58())).data)));
    const info = { mint: a.mint.toBase58(), owner: a.owner.toBase58(), state: a.state === 2 ? 'frozen' : 'initialized', isNative: false, tokenAmount: { amount: a.amount.toString(), decimals: mint.decimals } };
    return { program: 'spl-token', space: ACCOUNT_SIZE, parsed: { type: 'account', info } };
  };
  const accountJson = (a) => {
    if (!a || a.exists === false || a.lamports === 0n) return null;
    const data = Buffer.from(Uint8Array.from(a.data));
    return {
      lamports: Number(a.lamports),
      owner: a.programAddress,
      executable: a.executable,
      space: Number(a.space ?? a.data.length),
      data: a.programAddress === TOKEN_PROGRAM ? parsed(data) : [base64.encode(data), 'base64'],
    };
  };
  const methods = {
    getBalance: ([a]) => ({ context: ctx, value: Number(svm.getBalance(address(a)) ?? 0n) }),
    getAccountInfo: ([a]) => ({ context: ctx, value: accountJson(svm.getAccount(address(a))) }),
    getMinimumBalanceForRentExemption: ([size]) => Number(svm.minimumBalanceForRentExemption(BigInt(size))),
    getLatestBlockhash: () => ({ context: ctx, value: { blockhash: svm.latestBlockhash(), lastValidBlockHeight: 300 } }),
    getTokenAccountsByOwner: ([owner, { programId }]) => ({
      context: ctx,
      value:
        programId === TOKEN_PROGRAM
          ? svm
              .getProgramAccounts(address(programId))
              .filter((acc) => acc.data.length === ACCOUNT_SIZE)
              .map((acc) => ({ pubkey: acc.address, account: accountJson(svm.getAccount(acc.address)) }))
              .filter((x) => x.account?.data.parsed.info.owner === owner)
          : [],
    }),
    getSignaturesForAddress: () => [],
    getSignatureStatuses: ([sigs]) => ({ context: ctx, value: sigs.map((s) => (sent.some((t) => t.signature === s) ? { slot: 1, confirmations: null, err: null, confirmationStatus: 'confirmed' } : null)) }),
    sendTransaction: ([wire]) => {
      const bytes = base64.decode(wire);
      const r = svm.sendTransaction(getTransactionDecoder().decode(bytes));
      if (r instanceof FailedTransactionMetadata) throw { code: -32002, message: `Transaction simulation failed: ${String(r.err())}` };
      const signature = base58.encode(r.signature());
      sent.push({ signature, bytes });
      return signature;
    },
  };
  const call = (method, params) => {
    const handler = methods[method];
    if (!handler) throw { code: -32601, message: `Method not found: ${method}` };
    return handler(params ?? []);
  };
  return {
    sent,
    call,
    start: () =>
      startTlsServer(async (req, res) => {
        const c = JSON.parse((await readBody(req)).toString('utf8'));
        let answer;
        try {
          answer = { result: call(c.method, c.params) };
        } catch (e) {
          answer = { error: e && typeof e.code === 'number' ? e : { code: -32603, message: String(e) } };
        }
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ jsonrpc: '2.0', id: c.id, ...answer }));
      }),
  };
}

/** The id of a signed TRON transaction (hex): SHA-256 of its raw data, field 1 of the protobuf. */
function tronTxId(hex) {
  const b = Buffer.from(hex, 'hex');
  let len = 0;
  let shift = 0;
  let at = 1;
  for (;;) {
    const x = b[at++];
    len |= (x & 0x7f) << shift;
    if ((x & 0x80) === 0) break;
    shift += 7;
  }
  return createHash('sha256').update(b.subarray(at, at + len)).digest('hex');
}

/**
 * A TRON full-node stand-in in the node's documented answer shapes: every
 * account is activated and holds no TRX (the node leaves the balance out),
 * 25 USDT and no staked energy; a
 * transfer's dry run uses 64,285 energy; a transaction the sponsor broadcast
 * is in a block at once, run on the sponsor's energy.
 */
function tronNode() {
  const broadcast = [];
  const word = (v) => BigInt(v).toString(16).padStart(64, '0');
  const paths = {
    '/wallet/getaccount': (b) => ({ address: b.address, create_time: 1_600_000_000_000 }),
    '/wallet/getaccountresource': () => ({ freeNetLimit: 600, freeNetUsed: 0, EnergyLimit: 0, EnergyUsed: 0 }),
    '/wallet/getnowblock': () => ({
      blockID: `0000000004a817c8${'ab'.repeat(24)}`,
      block_header: { raw_data: { number: 78124999, timestamp: Date.now(), parentHash: '00', witness_address: '41' } },
    }),
    '/wallet/getchainparameters': () => ({ chainParameter: [{ key: 'getTransactionFee', value: 1000 }, { key: 'getEnergyFee', value: 420 }] }),
    '/wallet/triggerconstantcontract': (b) =>
      b.function_selector === 'balanceOf(address)'
        ? { result: { result: true }, energy_used: 935, constant_result: [word(25_000_000n)] }
        : { result: { result: true }, energy_used: 64_285, constant_result: [word(1n)], transaction: { ret: [{ contractRet: 'SUCCESS' }] } },
    '/wallet/gettransactioninfobyid': (b) =>
      broadcast.some((h) => tronTxId(h) === b.value) ? { id: b.value, blockNumber: 78_125_000, fee: 0, receipt: { result: 'SUCCESS' } } : {},
    '/wallet/gettransactionbyid': (b) => (broadcast.some((h) => tronTxId(h) === b.value) ? { txID: b.value } : {}),
  };
  return {
    broadcast,
    start: () =>
      startTlsServer(async (req, res) => {
        const path = new URL(req.url, 'https://x').pathname;
        const body = (await readBody(req)).toString('utf8');
        const handler = paths[path];
        res.writeHead(handler ? 200 : 404, { 'content-type': 'application/json' });
        res.end(JSON.stringify(handler ? handler(body ? JSON.parse(body) : {}) : { Error: 'not found' }));
      }),
  };
}

/** A mint of 6 decimals at `mint`, and `owner`'s associated token account holding `amount` of it. */
function solanaToken(svm, mint, owner, amount) {
  const m = Buffer.alloc(MINT_SIZE);
  MintLayout.encode({ mintAuthorityOption: 0, mintAuthority: PublicKey.default, supply: 10n ** 15n, decimals: 6, isInitialized: true, freezeAuthorityOption: 0, freezeAuthority: PublicKey.default }, m);
  const rent = (size) => lamports(svm.minimumBalanceForRentExemption(BigInt(size)));
  svm.setAccount({ address: address(mint), data: m, executable: false, lamports: rent(MINT_SIZE), programAddress: address(TOKEN_PROGRAM), space: BigInt(MINT_SIZE) });
  const a = Buffer.alloc(ACCOUNT_SIZE);
  AccountLayout.encode(
    {
      mint: new PublicKey(mint),
      owner: new PublicKey(owner),
      amount,
      delegateOption: 0,
      delegate: PublicKey.default,
      state: 1,
      isNativeOption: 0,
      isNative: 0n,
      delegatedAmount: 0n,
      closeAuthorityOption: 0,
      closeAuthority: PublicKey.default,
    },
    a,
  );
  const at = getAssociatedTokenAddressSync(new PublicKey(mint), new PublicKey(owner)).toBase58();
  svm.setAccount({ address: address(at), data: a, executable: false, lamports: rent(ACCOUNT_SIZE), programAddress: address(TOKEN_PROGRAM), space: BigInt(ACCOUNT_SIZE) });
}

const splAmount = (svm, at) => AccountLayout.decode(Buffer.from(Uint8Array.from(svm.getAccount(address(at)).data))).amount;

let anvil;
let evmFront;
let svm;
let solana;
let solFront;
let tron;
let tronFront;
let relay;
let desktop;
let session;
let sponsorKey;

before(async () => {
  if (skip) return;
  anvil = await startAnvil();
  evmFront = await startRpcFront(anvil.url);
  svm = new LiteSVM().withSigverify(false).withBlockhashCheck(false);
  solana = solanaFront(svm);
  solFront = await solana.start();
  tron = tronNode();
  tronFront = await tron.start();
  relay = await startFakeRelay();
  desktop = await desktopWithKeyring();
  session = await Session.open(desktop, {
    QARN_E2E_PROXY_HOST: relay.hostList(EVM_HOST, SOL_HOST, TRON_HOST),
    QARN_E2E_PROXY_CA: TEST_CA,
    QARN_E2E_CONFIRM_ANSWER: 'confirm',
  });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await Promise.all([evmFront?.close(), solFront?.close(), tronFront?.close(), relay?.close()]);
  anvil?.stop();
});

const explain = (what, fn) => session.explain(what, fn, 12);

/**
 * Sends `amount` of `tokenId` to `to` gas-less through the send form and the confirmation, from a wallet
 * without the fee coin (`short`: what the confirmation says of it); answers the success page's hash.
 */
async function gaslessSend(tokenId, to, amount, feeText, short) {
  await session.goTo(`/wallet/send/${tokenId}`);
  await waitFor('the send form', () => session.present('send-form-page'), 20000);
  await session.typeInto('[data-testid=send-recipient]', to);
  await session.typeInto('[data-testid=send-amount]', amount);
  await explain('the review', async () => {
    await waitFor('Review to open', () => session.exec(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Review' && !b.disabled)`), 30000);
    await session.clickButton('Review');
    await waitFor('the confirmation page', () => session.present('send-confirm-summary'), 30000);
  });
  assert.match(await session.textOf('[data-testid=confirm-fee-coin-short]'), short);
  assert.equal(await session.exec(`return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Confirm and send')?.disabled`), true);
  // The native signer spaces permits 3 s apart: a send right after the one before may be answered
  // "Try again in 1 s", and a person then asks the sponsor again and confirms again, as this does.
  for (let attempt = 0; ; attempt++) {
    await explain('the sponsor quote', async () => {
      await waitFor('the gas-less offer', () => session.present('gasless-available'), 20000);
      await session.clickButton('Send gas-less instead');
      await waitFor('the sponsor fee', () => session.present('gasless-quote'), 30000);
    });
    assert.equal(await session.textOf('[data-testid=gasless-fee]'), feeText);
    await session.clickButton('Confirm gas-less send');
    await typePin(session);
    const outcome = await explain('the outcome', () =>
      waitFor('the success page', async () => ((await session.present('send-success')) ? 'sent' : (await spaced()) ? 'spaced' : false), 90000));
    if (outcome === 'sent') return session.textOf('[data-testid=send-success-hash]');
    assert.ok(attempt < 2, 'the permit was refused as too soon three times');
    await new Promise((r) => setTimeout(r, 2000));
  }
}

const spaced = () => session.exec(`return document.body.textContent.includes('Too many signatures in a row')`);

const erc20 = async (token, who) => BigInt(await anvil.call('eth_call', [{ to: token, data: `0x70a08231${who.slice(2).toLowerCase().padStart(64, '0')}` }, 'latest']));

test('a gas-less send on each road lands from a wallet without the fee coin: EVM permit and approval, Solana, TRON', { skip, timeout: 600_000 }, () =>
  explain('the gas-less sends', async () => {
    assert.equal(await session.hook(RELAY, 'configure', { proxyUrl: relay.base('primary'), proxyFallbackUrls: [relay.base('fallback')] }), 'enrolled');
    await importWallet(session);
    assert.equal(
      (
        await session.hook(CHAINS, 'setEndpoints', {
          ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: evmFront.url(EVM_HOST) }],
          solana: [{ id: 'litesvm', kind: 'solana-rpc', url: solFront.url(SOL_HOST) }],
          tron: [{ id: 'tron-node', kind: 'trongrid', url: tronFront.url(TRON_HOST) }],
        })
      )?.error,
      undefined,
    );
    const { address: evmWallet } = await session.hook(CHAINS, 'balances', { networkId: 'ethereum' });
    const { address: solWallet } = await session.hook(CHAINS, 'balances', { networkId: 'solana' });

    // The chains: stand-in tokens at USDC's and USDT's addresses holding 25 of each for the wallet (USDT with a
    // permit domain) and no ETH; USDC on Solana, 25 of it in the wallet's token account and no SOL; the
    // sponsor's Solana key funded.
    for (const token of [USDC, USDT]) {
      await anvil.call('anvil_setCode', [token, tokenCode(6)]);
      await anvil.call('anvil_setStorageAt', [token, balanceSlot(evmWallet), storageWord(25_000_000n)]);
    }
    await anvil.call('anvil_setStorageAt', [USDT, PERMIT_DOMAIN_SLOT, TypedDataEncoder.hashDomain({ name: 'Tether USD', version: '1', chainId: 1, verifyingContract: USDT })]);
    await anvil.call('anvil_setBalance', [evmWallet, '0x0']);
    const accounts = await anvil.call('eth_accounts');
    relay.sponsor.useEvm({ network: 'ethereum', chainId: 1, rpc: (m, p) => anvil.call(m, p), funder: accounts[1] });
    solanaToken(svm, SOL_USDC, solWallet, 25_000_000n);
    assert.equal(svm.getBalance(address(solWallet)) ?? 0n, 0n);
    const feePayer = relay.sponsor.useSolana({ secretKey: new Uint8Array(32).fill(9), rpc: async (m, p) => solana.call(m, p) });
    svm.airdrop(address(feePayer), lamports(1_000_000_000n));
    const tronSponsor = tronUtils.address.fromHex(`41${'51'.repeat(20)}`);
    relay.sponsor.useTron({ address: tronSponsor, broadcast: async (hex) => void tron.broadcast.push(hex) });
    relay.sponsor.tokens = [
      { network: 'ethereum', address: USDC, spender: SPENDER, approval: true },
      { network: 'ethereum', address: USDT, spender: SPENDER },
    ];
    relay.sponsor.fee = (body) => (body.network === 'solana' ? 5_000n : 20_000n);
    await session.hook(SPONSOR, 'configure', { contracts: `ethereum:${SPENDER},solana:${feePayer},tron:${tronSponsor}` });
    const noEth = /^The ETH balance does not cover the network fee of up to [\d.]+ ETH\. You can send it gas-less instead\.$/;

    // EVM permit road: the permit names no recipient; the order does, and the contract moved the amount there.
    const permitHash = await gaslessSend('usdt-ethereum', RECIPIENT, '2', '0.02 USDT', noEth);
    assert.equal(permitHash, relay.sponsor.submitted.at(-1));
    assert.equal(await erc20(USDT, RECIPIENT), 2_000_000n);
    assert.equal(await erc20(USDT, SPENDER), 20_000n);
    const nonceSlot = keccak256(AbiCoder.defaultAbiCoder().encode(['address'], [evmWallet]));
    assert.equal(BigInt(await anvil.call('eth_getStorageAt', [USDT, nonceSlot, 'latest'])), 1n, 'the permit was used once');
    assert.equal(BigInt(await anvil.call('eth_getBalance', [evmWallet, 'latest'])), 0n);

    // EVM approval road (the sponsor's funding of the approval leaves the wallet a little ETH, so it runs second).
    const approvalHash = await gaslessSend('usdc-ethereum', RECIPIENT, '1', '0.02 USDC', noEth);
    assert.equal(approvalHash, relay.sponsor.submitted.at(-1));
    assert.equal(await erc20(USDC, RECIPIENT), 1_000_000n);
    assert.equal(await erc20(USDC, SPENDER), 20_000n);

    // Solana: the sponsor pays as the fee payer and opens the recipient's token account; the recipient
    // gets the amount, the sponsor its fee, and the wallet still holds no SOL.
    const solHash = await gaslessSend('usdc-solana', SOL_RECIPIENT, '0.5', '0.005 USDC', /^You don't have enough SOL to pay the network fee and open the recipient's token account: [\d.]+ SOL is needed\. You can send it gas-less instead\.$/);
    assert.equal(solHash, solana.sent.at(-1).signature);
    assert.equal(splAmount(svm, getAssociatedTokenAddressSync(new PublicKey(SOL_USDC), new PublicKey(SOL_RECIPIENT)).toBase58()), 500_000n);
    assert.equal(splAmount(svm, getAssociatedTokenAddressSync(new PublicKey(SOL_USDC), new PublicKey(solWallet)).toBase58()), 25_000_000n - 505_000n);
    assert.equal(svm.getBalance(address(solWallet)) ?? 0n, 0n);

    // TRON: the transfer first; the fee transfer only once the node holds the transfer in a block.
    const tronHash = await gaslessSend('usdt-tron', TRON_RECIPIENT, '3', '0.02 USDT', /^TRON burns [\d.]+ TRX of energy and bandwidth for this USDT transfer, and the account holds 0 TRX\. You can send it gas-less instead\.$/);
    assert.equal(tron.broadcast.length, 2);
    assert.equal(tronTxId(tron.broadcast[0]), tronHash);
    assert.deepEqual(relay.sponsor.tron.fees, [tron.broadcast[1]]);
  }),
);
