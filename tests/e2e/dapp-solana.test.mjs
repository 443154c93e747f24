// A Solana dApp against the real executable: a page bundled with the
// wallet-standard app package (dapp-solana.app.mjs) finds the wallet, connects
// after the grant, signs a message that verifies, and has a SOL transfer
// signed and sent to a local Solana runtime (litesvm behind a loopback
// JSON-RPC front that the wallet's proxy reaches), after the prompt showed the
// decoded transfer and the simulated change; a transfer whose fee another
// account pays is refused before any prompt. Signatures pass the approval, the
// PIN and the native "dapp" permit on "solana" (confirmed by the test build's
// QARN_E2E_CONFIRM_ANSWER).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skip, waitFor } from './harness.mjs';
import { CHAINS, approveDappPrompt, bundleDapp, dappPage, dappReport, desktopWithKeyring, importWallet, openDappSession, saveShot, startDappServer, visitInBrowser, webRequire } from './wallet.mjs';
import { readBody, startTlsServer } from '../support/fake-relay/tls.mjs';

const HOST = 'solana-node.test.invalid';
const RECIPIENT = '9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM';

const { LiteSVM, FailedTransactionMetadata } = webRequire('litesvm');
const { address, lamports, getTransactionDecoder } = webRequire('@solana/kit');
const { base58, base64 } = webRequire('@scure/base');
const { ed25519 } = await import(webRequire.resolve('@noble/curves/ed25519.js'));

/** A JSON-RPC front over litesvm, in the documented answer shapes of the methods the wallet calls. */
function solanaFront(svm) {
  const ctx = { slot: 1 };
  const sent = [];
  const accountJson = (a) =>
    a && a.exists !== false
      ? { lamports: Number(a.lamports), owner: a.programAddress, executable: a.executable, space: Number(a.space ?? a.data.length), data: [base64.encode(Uint8Array.from(a.data)), 'base64'] }
      : null;
  const methods = {
    getBalance: ([a]) => ({ context: ctx, value: Number(svm.getBalance(address(a)) ?? 0n) }),
    getLatestBlockhash: () => ({ context: ctx, value: { blockhash: svm.latestBlockhash(), lastValidBlockHeight: 300 } }),
    getTokenAccountsByOwner: () => ({ context: ctx, value: [] }),
    getSignaturesForAddress: () => [],
    getSignatureStatuses: ([sigs]) => ({ context: ctx, value: sigs.map((s) => (sent.some((t) => t.signature === s) ? { slot: 1, confirmations: null, err: null, confirmationStatus: 'confirmed' } : null)) }),
    simulateTransaction: ([wire, config]) => {
      const r = svm.simulateTransaction(getTransactionDecoder().decode(base64.decode(wire)));
      if (r instanceof FailedTransactionMetadata) return { context: ctx, value: { err: String(r.err()), logs: r.meta().logs(), accounts: null } };
      const post = new Map(r.postAccounts().map((a) => [a.address, a]));
      const accounts = config.accounts.addresses.map((x) => accountJson(post.get(x) ?? svm.getAccount(address(x))));
      return { context: ctx, value: { err: null, logs: r.meta().logs(), accounts } };
    },
    sendTransaction: ([wire]) => {
      const bytes = base64.decode(wire);
      const r = svm.sendTransaction(getTransactionDecoder().decode(bytes));
      if (r instanceof FailedTransactionMetadata) throw { code: -32002, message: `Transaction simulation failed: ${String(r.err())}` };
      const signature = base58.encode(r.signature());
      sent.push({ signature, bytes });
      return signature;
    },
  };
  return {
    sent,
    start: () =>
      startTlsServer(async (req, res) => {
        const call = JSON.parse((await readBody(req)).toString('utf8'));
        const handler = methods[call.method];
        let answer;
        try {
          answer = handler ? { result: handler(call.params ?? []) } : { error: { code: -32601, message: 'Method not found' } };
        } catch (e) {
          answer = { error: e && typeof e.code === 'number' ? e : { code: -32603, message: String(e) } };
        }
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ jsonrpc: '2.0', id: call.id, ...answer }));
      }),
  };
}

let svm;
let node;
let front;
let dapp;
let desktop;
let session;

const report = (step) => dappReport(session, step);
/** Approves the waiting signature prompt with one PIN; answers the prompt's text. */
const approve = async () => (await approveDappPrompt(session)).text;

before(async () => {
  if (skip) return;
  const script = await bundleDapp('dapp-solana.app.mjs');
  svm = new LiteSVM().withSigverify(false).withBlockhashCheck(false);
  node = solanaFront(svm);
  front = await node.start();
  const page = dappPage('Solana dApp', { recipient: RECIPIENT, blockhash: svm.latestBlockhash() }, script);
  dapp = await startDappServer(() => page);
  desktop = await desktopWithKeyring();
  session = await openDappSession(desktop, { cert: dapp.cert, host: HOST });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
  dapp?.close();
});

test('a wallet-standard Solana dApp connects, signs a message and sends a transfer; a foreign fee payer is refused', { skip, timeout: 300_000 }, () =>
  session.explain('the Solana dApp', async () => {
    await importWallet(session);
    assert.equal((await session.hook(CHAINS, 'setEndpoints', { solana: [{ id: 'litesvm', kind: 'solana-rpc', url: front.url(HOST) }] }))?.error, undefined);
    const { address: wallet } = await session.hook(CHAINS, 'balances', { networkId: 'solana' });
    assert.match(wallet, /^[1-9A-HJ-NP-Za-km-z]{32,44}$/);
    svm.airdrop(address(wallet), lamports(2_000_000_000n));

    await visitInBrowser(session, `${dapp.origin}/app`);

    assert.deepEqual(await report('found'), {
      name: 'Qarn Wallet',
      chains: ['solana:mainnet'],
      features: ['solana:signAndSendTransaction', 'solana:signMessage', 'solana:signTransaction', 'standard:connect', 'standard:disconnect', 'standard:events'],
    });
    await waitFor('the connect prompt', () => session.present('dapp-connect-prompt'), 30000);
    await session.clickButton('Connect', '[data-testid=dapp-connect-prompt] button');
    assert.deepEqual(await report('connected'), [wallet]);

    await approve();
    const message = new TextEncoder().encode('Sign in to the Solana dApp');
    assert.ok(ed25519.verify(base64.decode(await report('message')), message, base58.decode(wallet)), 'the message signature verifies');

    const shown = await approve();
    assert.ok(shown.includes(`Send 0.01 SOL from ${wallet} to ${RECIPIENT}`), `the prompt shows the decoded transfer: ${shown}`);
    assert.ok(shown.includes('SOL -0.010005 (fee included)'), `the prompt shows the simulated change: ${shown}`);
    const signature = await report('sent');
    assert.equal(node.sent.length, 1);
    assert.equal(node.sent[0].signature, signature);
    assert.equal(svm.getBalance(address(RECIPIENT)), 10_000_000n);
    // The wallet's own signature over the message it was shown.
    const bytes = node.sent[0].bytes;
    assert.ok(ed25519.verify(bytes.subarray(1, 65), bytes.subarray(65), base58.decode(wallet)), 'the transaction signature verifies');

    const onlyShown = await approve();
    assert.ok(onlyShown.includes('SOL -0.000005 (fee included)'), `the prompt shows the fee alone: ${onlyShown}`);
    assert.ok((await report('signedOnly')).length > 0);
    assert.equal(node.sent.length, 1, 'a transaction signed only is not sent');

    const foreign = await report('foreign');
    assert.equal(foreign.code, -32602);
    assert.match(foreign.message, /fee is paid by .*, not by this wallet/);
    assert.equal(await session.present('dapp-approve-prompt'), false, 'no prompt for the refused transaction');
    await saveShot(session, 'dapp-solana.png');

    // The native summary of the transfer, as the permit log keeps it: every character one the dialog shows.
    await session.goTo('/settings/permissions');
    await waitFor('the Solana summary in the permit log', () => session.shows('Balance change: SOL -0.010005 (fee included)'), 20000);
    assert.ok(await session.shows('Balance change: SOL -0.000005 (fee included)'), 'the signed-only transaction is logged with its fee');
    assert.doesNotMatch(await session.pageText(), /\u2212|SOL \?/);
  }, 25),
);
