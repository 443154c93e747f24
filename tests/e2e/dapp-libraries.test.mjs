// Today's dApp libraries against the real executable: a dApp page bundled from
// viem, ethers 6 and @wagmi/core (dapp-libraries.app.mjs) opens in the browser
// page over loopback https, with anvil as Ethereum behind a TLS front that the
// wallet's proxy reaches. wagmi finds the wallet by its EIP-6963 name and
// connects after the grant; viem and ethers read balance and block number
// through the provider; a message and typed data are signed and verify; ethers
// sends 0.01 ETH that lands, and viem and ethers read its receipt back; two
// signature requests one second apart both pass with one PIN each (the second
// waits out the native spacing before its PIN); the site's EIP-1559 fees are
// signed when sane and replaced when not, each prompt saying which; a contract
// is deployed and its code read back; a send to it reverts as code 3 with data
// that viem decodes; wallet_addEthereumChain refuses as 4001 and -32602; the
// chain switch reaches the page as chainChanged, and a second site opened in
// the same view then sees its own chain without a stale chainChanged. Every
// signature passes the approval, the PIN and the native "dapp" permit, which
// the test build's QARN_E2E_CONFIRM_ANSWER confirms.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skip, waitFor } from './harness.mjs';
import {
  RECIPIENT, TEST_ADDRESS as ADDRESS, CHAINS, approveDappPrompt, bundleDapp, dappPage, dappReport, desktopWithKeyring, importWallet,
  openDappSession, saveShot, startAnvil, startDappServer, startRpcFront, visitInBrowser, webRequire,
} from './wallet.mjs';

const HOST = 'dapp-node.test.invalid';
// Init code of a contract whose every call reverts with Error("nope").
const REVERTER = '0x6025600c60003960256000f3' + '6308c379a060e01b600052' + '6020600452' + '6004602452' + '636e6f706560e01b604452' + '60646000fd';
// The page of the second site: what its provider says of the chain at once, after eth_chainId and a moment later.
const SECOND_PAGE = `<!doctype html><title>Second site</title><p>Second site</p><script>
const heard = [];
window.ethereum.on('chainChanged', (c) => heard.push(c));
const sync = window.ethereum.chainId;
window.ethereum.request({ method: 'eth_chainId' }).then(async (asked) => {
  await new Promise((r) => setTimeout(r, 1500));
  await window.ethereum.request({ method: 'e2e_report', params: { step: 'second', value: { sync, asked, later: window.ethereum.chainId, heard } } }).catch(() => {});
});
</script>`;
const { verifyMessage, verifyTypedData, parseEther, parseUnits, keccak256 } = webRequire('ethers');
const parseGwei = (v) => parseUnits(v, 'gwei');

// The example of the EIP-712 text.
const MAIL = {
  domain: { name: 'Ether Mail', version: '1', chainId: 1, verifyingContract: '0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC' },
  types: {
    Person: [
      { name: 'name', type: 'string' },
      { name: 'wallet', type: 'address' },
    ],
    Mail: [
      { name: 'from', type: 'Person' },
      { name: 'to', type: 'Person' },
      { name: 'contents', type: 'string' },
    ],
  },
  primaryType: 'Mail',
  message: {
    from: { name: 'Cow', wallet: '0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826' },
    to: { name: 'Bob', wallet: '0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB' },
    contents: 'Hello, Bob!',
  },
};

let anvil;
let front;
let dapp;
let desktop;
let session;

const report = (step) => dappReport(session, step);

/** Approves the waiting signature prompt with one PIN; answers whether the prompt said it waits out the spacing. */
const approve = async (button = 'Sign') => (await approveDappPrompt(session, button)).paced;

before(async () => {
  if (skip) return;
  const script = await bundleDapp('dapp-libraries.app.mjs');
  anvil = await startAnvil();
  front = await startRpcFront(anvil.url);
  dapp = await startDappServer(
    (req, origin) => (origin === dapp.origins[1] ? SECOND_PAGE : dappPage('Library dApp', { recipient: RECIPIENT, mail: MAIL, reverter: REVERTER, second: dapp.origins[1] }, script)),
    { origins: 2 },
  );
  desktop = await desktopWithKeyring();
  session = await openDappSession(desktop, { cert: dapp.cert, host: HOST });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await front?.close();
  dapp?.close();
  anvil?.stop();
});

test('a dApp of viem, ethers and wagmi connects, reads, signs, sends and switches chain', { skip, timeout: 360_000 }, () =>
  session.explain('the library dApp', async () => {
    await importWallet(session);
    assert.equal((await session.hook(CHAINS, 'setEndpoints', { ethereum: [{ id: 'anvil', kind: 'evm-rpc', url: front.url(HOST) }] }))?.error, undefined);

    await visitInBrowser(session, `${dapp.origin}/app`);

    const connectors = await report('connectors');
    assert.ok(
      connectors.some((c) => c.id === 'com.qarn.wallet' && c.name === 'Qarn Wallet'),
      `wagmi lists the wallet by its EIP-6963 name: ${JSON.stringify(connectors)}`,
    );
    await waitFor('the connect prompt', () => session.present('dapp-connect-prompt'), 30000);
    await session.clickButton('Connect', '[data-testid=dapp-connect-prompt] button');
    assert.deepEqual(await report('connected'), { accounts: [ADDRESS], chainId: 1, wagmi: ADDRESS });

    const reads = await report('reads');
    const balance = BigInt(await anvil.call('eth_getBalance', [ADDRESS, 'latest'])).toString();
    const block = BigInt(await anvil.call('eth_blockNumber')).toString();
    assert.deepEqual(reads, { viem: { balance, block }, ethers: { balance, block } });

    await approve();
    assert.equal(verifyMessage('Hello from ethers', await report('message')), ADDRESS);
    await approve();
    assert.equal(verifyTypedData(MAIL.domain, MAIL.types, MAIL.message, await report('typed')), ADDRESS);

    const recipientBefore = BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest']));
    await approve('Send');
    const hash = await report('sent');
    assert.match(hash, /^0x[0-9a-f]{64}$/);
    const receipt = await report('receipt');
    assert.equal(receipt.status, 'success');
    assert.equal(receipt.ethersStatus, 1);
    assert.equal((await anvil.call('eth_getTransactionReceipt', [hash])).status, '0x1');
    assert.equal(BigInt(await anvil.call('eth_getBalance', [RECIPIENT, 'latest'])) - recipientBefore, parseEther('0.01'));

    // Two requests a second apart: each passes with its own PIN, the second after the spacing.
    await approve();
    const pacedNotice = await approve();
    const [first, second] = await report('paced');
    assert.equal(verifyMessage('first of two', first), ADDRESS);
    assert.equal(verifyMessage('second of two', second), ADDRESS);
    console.log(`the second signature ${pacedNotice ? 'waited out the spacing before its PIN' : 'came after the spacing had passed'}`);

    // The site's fees within the band are signed as they are; 5000 gwei is replaced, and each prompt says so.
    const sitePrompt = await approveDappPrompt(session, 'Send');
    assert.match(sitePrompt.text, /The site's: up to 7 gwei, tip 3 gwei/);
    const siteTx = await anvil.call('eth_getTransactionByHash', [await report('siteFees')]);
    assert.deepEqual([BigInt(siteTx.maxFeePerGas), BigInt(siteTx.maxPriorityFeePerGas)], [parseGwei('7'), parseGwei('3')]);
    const replacedPrompt = await approveDappPrompt(session, 'Send');
    assert.match(replacedPrompt.text, /Qarn's: up to [0-9.]+ gwei, tip [0-9.]+ gwei; the site's 5000 gwei was over three times the network's fast fee/);
    const replacedTx = await anvil.call('eth_getTransactionByHash', [await report('replacedFees')]);
    assert.ok(BigInt(replacedTx.maxFeePerGas) < parseGwei('5000'), `the wallet's fee was signed: ${replacedTx.maxFeePerGas}`);

    // A deployment is shown as such, ranked caution, and lands.
    const deployPrompt = await approveDappPrompt(session, 'Send');
    assert.match(deployPrompt.text, /Deploy a contract/);
    assert.match(deployPrompt.text, /a contract from 49 bytes of init code/);
    assert.match(deployPrompt.text, new RegExp(keccak256(REVERTER)));
    const deployed = await report('deployed');
    assert.equal(deployed.code, await anvil.call('eth_getCode', [deployed.address, 'latest']));
    assert.match(deployed.code, /^0x63/);

    assert.deepEqual(await report('reverted'), { code: 3, reason: 'nope' });
    assert.deepEqual(await report('addChain'), [4001, -32602]);

    const switched = await report('switched');
    assert.deepEqual(switched, { chainId: 137, wagmi: 137, heard: ['0x89'] });
    await saveShot(session, 'dapp-libraries.png');

    // The second site in the same view sees its own chain, hears no change, and the bar no longer speaks of the first one's switch.
    assert.deepEqual(await report('second'), { sync: '0x1', asked: '0x1', later: '0x1', heard: [] });
    assert.equal(await session.present('browser-chain-notice'), false);
  }, 25),
);
