// The dApp of the dApp-libraries end-to-end test, bundled at test time from
// viem, ethers 6 and @wagmi/core (dev dependencies of web/) and served as a
// loopback https page. It finds the wallet through wagmi's EIP-6963 discovery,
// connects, reads, signs, sends and switches chain through the injected
// provider, and reports each step as an "e2e_report" request, which the main
// page receives as a dapp:message event (the wallet answers it 4200).
import { createPublicClient, createWalletClient, custom, decodeErrorResult, parseEther, parseGwei } from 'viem';
import { mainnet, polygon } from 'viem/chains';
import { BrowserProvider } from 'ethers';
import { connect, createConfig, getAccount, getChainId, getConnectors } from '@wagmi/core';

// The recipient and the typed data come from the test, set on the page before this script runs.
const { recipient: RECIPIENT, mail: MAIL, reverter: REVERTER, second: SECOND } = window.__E2E__;

const report = (step, value) => window.ethereum.request({ method: 'e2e_report', params: { step, value } }).catch(() => {});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function run() {
  const chainChanges = [];
  window.ethereum.on('chainChanged', (c) => {
    chainChanges.push(c);
    void report('chainChanged', chainChanges.slice());
  });

  // wagmi: the wallet as discovery announces it, then connected through it.
  const config = createConfig({ chains: [mainnet, polygon], transports: { [mainnet.id]: custom(window.ethereum), [polygon.id]: custom(window.ethereum) } });
  const connectors = getConnectors(config).map((c) => ({ id: c.id, name: c.name, type: c.type }));
  await report('connectors', connectors);
  const connector = getConnectors(config).find((c) => c.id === 'com.qarn.wallet');
  if (!connector) throw new Error('wagmi found no wallet com.qarn.wallet');
  const connected = await connect(config, { connector });
  const address = connected.accounts[0];
  await report('connected', { accounts: connected.accounts, chainId: connected.chainId, wagmi: getAccount(config).address });

  // Reads through the provider, by viem and by ethers.
  const pub = createPublicClient({ chain: mainnet, transport: custom(window.ethereum), pollingInterval: 500 });
  const wallet = createWalletClient({ chain: mainnet, transport: custom(window.ethereum), account: address });
  const browser = new BrowserProvider(window.ethereum);
  browser.pollingInterval = 500;
  await report('reads', {
    viem: { balance: String(await pub.getBalance({ address })), block: String(await pub.getBlockNumber()) },
    ethers: { balance: String(await browser.getBalance(address)), block: String(await browser.getBlockNumber()) },
  });

  // Signatures: a message by ethers, typed data by viem.
  const signer = await browser.getSigner();
  await report('message', await signer.signMessage('Hello from ethers'));
  await report('typed', await wallet.signTypedData(MAIL));

  // 0.01 ETH sent by ethers (which asks for the block number and a gas estimate first); the receipt read back by viem and ethers.
  const tx = await signer.sendTransaction({ to: RECIPIENT, value: parseEther('0.01') });
  await report('sent', tx.hash);
  const receipt = await pub.waitForTransactionReceipt({ hash: tx.hash, pollingInterval: 500, timeout: 60_000 });
  const again = await browser.getTransactionReceipt(tx.hash);
  await report('receipt', { status: receipt.status, block: String(receipt.blockNumber), ethersStatus: again?.status ?? null });

  // Two signature requests one second apart.
  const first = wallet.signMessage({ message: 'first of two' });
  await sleep(1000);
  const second = wallet.signMessage({ message: 'second of two' });
  await report('paced', await Promise.all([first, second]));

  // The site's EIP-1559 fees: used when they are sane, replaced (and the prompt says so) when they are not.
  await report('siteFees', await wallet.sendTransaction({ to: RECIPIENT, value: 1n, maxFeePerGas: parseGwei('7'), maxPriorityFeePerGas: parseGwei('3') }));
  await report('replacedFees', await wallet.sendTransaction({ to: RECIPIENT, value: 1n, maxFeePerGas: parseGwei('5000'), maxPriorityFeePerGas: parseGwei('3') }));

  // A deployment (no recipient): it lands, and the new contract's code is read back.
  const deployHash = await wallet.deployContract({ abi: [], bytecode: REVERTER });
  const deployed = await pub.waitForTransactionReceipt({ hash: deployHash, pollingInterval: 500, timeout: 60_000 });
  await report('deployed', { address: deployed.contractAddress, code: await pub.getCode({ address: deployed.contractAddress }) });

  // A send to that contract reverts: the page gets code 3 with the revert data, which viem decodes.
  try {
    await window.ethereum.request({ method: 'eth_sendTransaction', params: [{ from: address, to: deployed.contractAddress, data: '0x' }] });
    await report('reverted', { code: null });
  } catch (e) {
    const abi = [{ type: 'error', name: 'Error', inputs: [{ name: 'message', type: 'string' }] }];
    let reason = null;
    try {
      reason = decodeErrorResult({ abi, data: e.data }).args[0];
    } catch {
      // reported as null
    }
    await report('reverted', { code: e.code, reason });
  }

  // wallet_addEthereumChain: a chain the wallet lacks is a refusal (4001), a malformed id invalid (-32602).
  const added = [];
  for (const chainId of ['0x539', '1']) {
    try {
      await window.ethereum.request({ method: 'wallet_addEthereumChain', params: [{ chainId, chainName: 'Local', rpcUrls: ['https://rpc.example'], nativeCurrency: { name: 'Ether', symbol: 'ETH', decimals: 18 } }] });
      added.push(null);
    } catch (e) {
      added.push(e.code);
    }
  }
  await report('addChain', added);

  // A chain switch the page hears as chainChanged.
  await wallet.switchChain({ id: polygon.id });
  await sleep(300);
  await report('switched', { chainId: await wallet.getChainId(), wagmi: getChainId(config), heard: chainChanges.slice() });

  // Another site opened in the same view: it has its own chain.
  await sleep(500);
  location.href = `${SECOND}/second`;
}

run().catch((e) => report('error', { code: e?.code ?? e?.cause?.code ?? null, message: String(e?.shortMessage ?? e?.message ?? e) }));
