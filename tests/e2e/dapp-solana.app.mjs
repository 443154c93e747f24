// The Solana dApp of the dApp-solana end-to-end test, bundled at test time
// with the wallet-standard app package: it finds the wallet among the
// registered wallets, connects, signs a message, has a SOL transfer signed and
// sent, has a transfer of nothing signed only, and tries a transfer whose fee
// another account pays. Each step is
// reported as an "e2e_report" request, which the main page receives.
import { getWallets } from '@wallet-standard/app';
import { base58, base64 } from '@scure/base';

const { recipient, blockhash } = window.__E2E__;
const report = (step, value) => window.ethereum.request({ method: 'e2e_report', params: { step, value } }).catch(() => {});

const u64 = (v) => Array.from({ length: 8 }, (_, i) => Number((v >> BigInt(8 * i)) & 0xffn));

/** A legacy SOL transfer from `from` to `to`, its fee paid by `payer` (signers: the payer, then `from` when it differs). */
function transfer(payer, from, to, lamports) {
  const system = new Uint8Array(32);
  const signers = payer === from ? [payer] : [payer, from];
  const keys = [...signers, to, system];
  const index = (k) => keys.findIndex((x) => x.every((b, i) => b === k[i]));
  const bytes = [signers.length, ...new Array(64 * signers.length).fill(0), signers.length, 0, 1, keys.length];
  for (const k of keys) bytes.push(...k);
  bytes.push(...base58.decode(blockhash), 1, keys.length - 1, 2, index(from), index(to), 12, 2, 0, 0, 0, ...u64(lamports));
  return Uint8Array.from(bytes);
}

async function run() {
  const { get, on } = getWallets();
  const find = () => get().find((w) => w.name === 'Qarn Wallet' && w.chains.includes('solana:mainnet'));
  const wallet = find() ?? (await new Promise((resolve) => { const off = on('register', () => { const w = find(); if (w) { off(); resolve(w); } }); }));
  await report('found', { name: wallet.name, chains: wallet.chains, features: Object.keys(wallet.features).sort() });

  const { accounts } = await wallet.features['standard:connect'].connect();
  const account = accounts[0];
  await report('connected', accounts.map((a) => a.address));

  const message = new TextEncoder().encode('Sign in to the Solana dApp');
  const [signed] = await wallet.features['solana:signMessage'].signMessage({ account, message });
  await report('message', base64.encode(signed.signature));

  const to = base58.decode(recipient);
  const [sent] = await wallet.features['solana:signAndSendTransaction'].signAndSendTransaction({
    account,
    transaction: transfer(account.publicKey, account.publicKey, to, 10_000_000n),
    chain: 'solana:mainnet',
  });
  await report('sent', base58.encode(sent.signature));

  // Signed only, never sent: a transfer of nothing, whose one change is the fee.
  const [only] = await wallet.features['solana:signTransaction'].signTransaction({ account, transaction: transfer(account.publicKey, account.publicKey, to, 0n), chain: 'solana:mainnet' });
  await report('signedOnly', base64.encode(only.signedTransaction));

  try {
    await wallet.features['solana:signTransaction'].signTransaction({ account, transaction: transfer(to, account.publicKey, to, 1_000_000n), chain: 'solana:mainnet' });
    await report('foreign', { signed: true });
  } catch (e) {
    await report('foreign', { code: e.code, message: e.message });
  }
}

run().catch((e) => report('error', { code: e?.code ?? null, message: String(e?.message ?? e) }));
