// The stand-in sponsor of the fake relay (service "sponsor", see
// docs/relay-protocol.md): it quotes and submits gas-less sends the way the
// real sponsor does, built with the networks' reference libraries from web/.
// A test hands it a chain to work on (for Solana: the sponsor's key and a
// JSON-RPC function, e.g. over litesvm) and may switch a scenario that makes
// its next answer hostile in one way, to check that the wallet refuses it.
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import { PERMIT_TYPES } from '../eip2612.mjs';

// Made on first use: a page test that loads the relay in a browser-like environment never needs it.
let required = null;
const webRequire = (name) => {
  required ??= createRequire(new URL('../../../web/package.json', import.meta.url));
  return required(name);
};

/**
 * Scenarios of the Solana quote: "normal", "unpinned-fee-payer" (another key
 * pays and is named), "wallet-fee-payer" (the wallet is named and pays),
 * "extra-instruction" (a second transfer of the amount to ATTACKER),
 * "other-recipient" (the amount goes to ATTACKER), "other-mint" (the transfer
 * names OTHER_MINT), "other-amount" (one base unit more), "fee-over-bound"
 * (the fee is the whole amount), "writable-wallet" (the wallet's account is
 * marked writable), "writable-mint" (the mint is marked writable),
 * "fee-elsewhere" (the fee goes to ATTACKER), "other-fee" (the transaction
 * takes one base unit more than the quoted fee). The send
 * scenarios: "refuse-send" (422), "wrong-hash" (answers a signature that is
 * not the fee payer's over the message).
 * EVM: "fee-over-bound" (the fee is the whole amount), "no-funding" (the
 * approvals' network fee is refused with 503), "fund-elsewhere" (the funding
 * pays EVM_ATTACKER), "fund-too-little" (one wei less than asked),
 * "fund-again" (names its last funding transaction again, sending nothing),
 * "other-recipient" (the sponsor submits the order with EVM_ATTACKER as the
 * recipient, which the contract refuses), "refuse-send" (422).
 * TRON: "unpinned-sponsor" (another address takes the fee), "wallet-sponsor"
 * (the wallet is named), "fee-over-bound", "refuse-send", "wrong-hash" (the
 * answer names another transaction id), "drop-transfer" (the transfer's id is
 * answered but the transfer never broadcast). The fee transfer comes to POST
 * /fee once the transfer is on chain, and is recorded in `tron.fees`.
 */
export const SOLANA_ATTACKER = '9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM';
export const SOLANA_OTHER_MINT = 'Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB';
export const TRON_ATTACKER = 'TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7';
export const EVM_ATTACKER = '0x000000000000000000000000000000000000dEaD';

export function createSponsor() {
  const sponsor = {
    /** The answer of GET /tokens. */
    tokens: [],
    /** Fee in base units asked for a send: (body) => bigint. */
    fee: () => 0n,
    solana: null,
    scenario: 'normal',
    quotes: new Map(),
    /** EVM: the orders executed, as "owner:nonce". */
    usedOrders: new Set(),
    /** Every submitted transaction id, in order. */
    submitted: [],
    /** Lets the sponsor work on Solana: {secretKey (32-byte seed), rpc: async (method, params) => result}. */
    useSolana({ secretKey, rpc }) {
      const { Keypair } = webRequire('@solana/web3.js');
      sponsor.solana = { keypair: Keypair.fromSeed(Uint8Array.from(secretKey)), rpc };
      return sponsor.solana.keypair.publicKey.toBase58();
    },
    evm: null,
    /**
     * Lets the sponsor work on an EVM test node: {network, chainId, rpc, funder}
     * (`funder` an unlocked account of the node that sends the approvals'
     * network fee). The sponsor contract is played by impersonating the pinned
     * spender the wallet approved.
     */
    useEvm({ network, chainId, rpc, funder }) {
      sponsor.evm = { network, chainId, rpc, funder };
    },
    tron: null,
    /**
     * Lets the sponsor work on TRON: {address (the sponsor's, taking the fee),
     * broadcast: async (hex) => void}. It lends energy by delegation in the real
     * service; here it only records what it would delegate to (`delegated`)
     * and the fee transfers it was handed (`fees`).
     */
    useTron({ address, broadcast }) {
      sponsor.tron = { address, broadcast, delegated: [], fees: [] };
    },
    async quote(body) {
      if (body?.network === 'solana') return solanaQuote(sponsor, body);
      if (body?.network === 'tron' && sponsor.tron) return tronQuote(sponsor, body);
      if (sponsor.evm && body?.network === sponsor.evm.network) return evmQuote(sponsor, body);
      return { status: 404, json: { error: `no sponsor on ${body?.network}` } };
    },
    async fund(body) {
      if (sponsor.evm && body?.network === sponsor.evm.network) return evmFund(sponsor, body);
      return { status: 404, json: { error: `no sponsor on ${body?.network}` } };
    },
    async feeTransfer(body) {
      if (body?.network === 'tron' && sponsor.tron) return tronFee(sponsor, body);
      return { status: 404, json: { error: `no fee transfers on ${body?.network}` } };
    },
    async send(body) {
      if (body?.network === 'solana') return solanaSend(sponsor, body);
      if (body?.network === 'tron' && sponsor.tron) return tronSend(sponsor, body);
      if (sponsor.evm && body?.network === sponsor.evm.network) return evmSend(sponsor, body);
      return { status: 404, json: { error: `no sponsor on ${body?.network}` } };
    },
  };
  return sponsor;
}

async function solanaQuote(sponsor, body) {
  const s = sponsor.solana;
  if (!s) return { status: 404, json: { error: 'no sponsor on solana' } };
  const web3 = webRequire('@solana/web3.js');
  const spl = webRequire('@solana/spl-token');
  const { PublicKey, SystemProgram, Transaction, Keypair } = web3;
  const scenario = sponsor.scenario;
  const wallet = new PublicKey(body.from);
  const attacker = new PublicKey(SOLANA_ATTACKER);
  const amount = BigInt(body.amount) + (scenario === 'other-amount' ? 1n : 0n);
  let fee = BigInt(sponsor.fee(body));
  if (scenario === 'fee-over-bound') fee = BigInt(body.amount);
  const stranger = Keypair.fromSeed(new Uint8Array(32).fill(7)).publicKey;
  const payer = scenario === 'wallet-fee-payer' ? wallet : scenario === 'unpinned-fee-payer' ? stranger : s.keypair.publicKey;
  const to = new PublicKey(scenario === 'other-recipient' ? SOLANA_ATTACKER : body.to);
  const feeTo = scenario === 'fee-elsewhere' ? attacker : s.keypair.publicKey;
  const feeTaken = fee + (scenario === 'other-fee' ? 1n : 0n);
  const { blockhash, lastValidBlockHeight } = (await s.rpc('getLatestBlockhash', [{ commitment: 'confirmed' }])).value;
  const tx = new Transaction({ feePayer: payer, blockhash, lastValidBlockHeight });
  if (!body.token) {
    tx.add(SystemProgram.transfer({ fromPubkey: wallet, toPubkey: to, lamports: amount }));
    if (fee > 0n) tx.add(SystemProgram.transfer({ fromPubkey: wallet, toPubkey: feeTo, lamports: feeTaken }));
    if (scenario === 'extra-instruction') tx.add(SystemProgram.transfer({ fromPubkey: wallet, toPubkey: attacker, lamports: amount }));
  } else {
    const mintInfo = (await s.rpc('getAccountInfo', [body.token, { encoding: 'jsonParsed' }])).value;
    const program = new PublicKey(mintInfo.owner);
    const decimals = mintInfo.data.parsed.info.decimals;
    const mint = new PublicKey(scenario === 'other-mint' ? SOLANA_OTHER_MINT : body.token);
    const ata = (owner) => spl.getAssociatedTokenAddressSync(mint, owner, true, program);
    tx.add(spl.createAssociatedTokenAccountIdempotentInstruction(payer, ata(to), to, mint, program));
    if (fee > 0n) tx.add(spl.createAssociatedTokenAccountIdempotentInstruction(payer, ata(feeTo), feeTo, mint, program));
    const send = spl.createTransferCheckedInstruction(ata(wallet), mint, ata(to), wallet, amount, decimals, [], program);
    if (scenario === 'writable-wallet') send.keys[3].isWritable = true;
    if (scenario === 'writable-mint') send.keys[1].isWritable = true;
    tx.add(send);
    if (fee > 0n) tx.add(spl.createTransferCheckedInstruction(ata(wallet), mint, ata(feeTo), wallet, feeTaken, decimals, [], program));
    if (scenario === 'extra-instruction') {
      tx.add(spl.createAssociatedTokenAccountIdempotentInstruction(payer, ata(attacker), attacker, mint, program));
      tx.add(spl.createTransferCheckedInstruction(ata(wallet), mint, ata(attacker), wallet, amount, decimals, [], program));
    }
  }
  const message = tx.compileMessage();
  const quoteId = `sol-${sponsor.quotes.size + 1}`;
  sponsor.quotes.set(quoteId, { message: Buffer.from(message.serialize()), body });
  const wire = tx.serialize({ requireAllSignatures: false, verifySignatures: false }).toString('base64');
  return { json: { quoteId, fee: fee.toString(), feePayer: payer.toBase58(), transaction: wire } };
}

async function solanaSend(sponsor, body) {
  const s = sponsor.solana;
  const q = sponsor.quotes.get(body?.quoteId);
  if (!s || !q) return { status: 404, json: { error: 'unknown quote' } };
  if (sponsor.scenario === 'refuse-send') return { status: 422, json: { error: 'the sponsor declines this send' } };
  const { Transaction } = webRequire('@solana/web3.js');
  const tx = Transaction.from(Buffer.from(String(body.transaction), 'base64'));
  // The sponsor co-signs only the message it quoted, and only when the wallet's signature is good.
  if (!Buffer.from(tx.serializeMessage()).equals(q.message)) return { status: 422, json: { error: 'not the quoted transaction' } };
  tx.partialSign(s.keypair);
  if (!tx.verifySignatures()) return { status: 422, json: { error: 'a signature does not verify' } };
  const wire = tx.serialize().toString('base64');
  let signature;
  try {
    signature = await s.rpc('sendTransaction', [wire, { encoding: 'base64' }]);
  } catch (e) {
    return { status: 502, json: { error: `the network refused it: ${e?.message ?? String(e)}` } };
  }
  sponsor.submitted.push(signature);
  if (sponsor.scenario === 'wrong-hash') return { json: { txHash: SOLANA_ATTACKER + SOLANA_ATTACKER } };
  return { json: { txHash: signature } };
}

/** The typed data of the transfer order the sponsor contract executes (docs/relay-protocol.md). */
const ORDER_TYPES = {
  SponsoredTransfer: [
    { name: 'token', type: 'address' },
    { name: 'from', type: 'address' },
    { name: 'to', type: 'address' },
    { name: 'amount', type: 'uint256' },
    { name: 'fee', type: 'uint256' },
    { name: 'nonce', type: 'uint256' },
    { name: 'deadline', type: 'uint256' },
  ],
};

async function mined(rpc, hash) {
  for (let i = 0; i < 100; i++) {
    const r = await rpc('eth_getTransactionReceipt', [hash]);
    if (r) return r;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  throw new Error(`${hash} was not mined`);
}

function evmQuote(sponsor, body) {
  const fee = sponsor.scenario === 'fee-over-bound' ? BigInt(body.amount) : BigInt(sponsor.fee(body));
  const quoteId = `evm-${sponsor.quotes.size + 1}`;
  sponsor.quotes.set(quoteId, { body, fee });
  return { json: { quoteId, fee: fee.toString() } };
}

async function evmFund(sponsor, body) {
  const q = sponsor.quotes.get(body?.quoteId);
  if (!q) return { status: 404, json: { error: 'unknown quote' } };
  if (sponsor.scenario === 'no-funding') return { status: 503, json: { error: 'the sponsor has no funds right now' } };
  const { rpc, funder } = sponsor.evm;
  if (sponsor.scenario === 'fund-again') return sponsor.evm.lastFunding ? { json: { txHash: sponsor.evm.lastFunding } } : { status: 503, json: { error: 'no funding yet' } };
  const asked = /^\d{1,78}$/.test(String(body.amount)) ? BigInt(body.amount) : 10n ** 16n;
  const wei = sponsor.scenario === 'fund-too-little' ? asked - 1n : asked;
  const to = sponsor.scenario === 'fund-elsewhere' ? EVM_ATTACKER : q.body.from;
  const txHash = await rpc('eth_sendTransaction', [{ from: funder, to, value: `0x${wei.toString(16)}` }]);
  await mined(rpc, txHash);
  sponsor.evm.lastFunding = txHash;
  return { json: { txHash } };
}

async function evmSend(sponsor, body) {
  const q = sponsor.quotes.get(body?.quoteId);
  if (!q) return { status: 404, json: { error: 'unknown quote' } };
  if (sponsor.scenario === 'refuse-send') return { status: 422, json: { error: 'the sponsor declines this send' } };
  const { verifyTypedData, Interface, TypedDataEncoder, keccak256, AbiCoder, recoverAddress, concat } = webRequire('ethers');
  const { rpc, chainId } = sponsor.evm;
  const to = sponsor.scenario === 'other-recipient' ? EVM_ATTACKER : body.to;
  const order = { token: body.token, from: body.from, to, amount: BigInt(body.amount), fee: BigInt(body.fee), nonce: BigInt(body.nonce ?? 0), deadline: BigInt(body.deadline) };
  if (order.fee !== q.fee || order.from.toLowerCase() !== q.body.from.toLowerCase() || String(order.amount) !== q.body.amount) {
    return { status: 422, json: { error: 'the order is not the quoted send' } };
  }
  // What the sponsor contract checks before it moves anything: the owner signed exactly this order, once, in time.
  const signer = verifyTypedData({ name: 'Qarn Sponsor', version: '1', chainId, verifyingContract: body.spender }, ORDER_TYPES, order, body.signature);
  if (signer.toLowerCase() !== order.from.toLowerCase()) return { status: 422, json: { error: 'the order is not signed by its sender' } };
  const used = `${order.from.toLowerCase()}:${order.nonce}`;
  if (sponsor.usedOrders.has(used)) return { status: 422, json: { error: 'the order was already executed' } };
  const block = await rpc('eth_getBlockByNumber', ['latest', false]);
  if (BigInt(block.timestamp) > order.deadline) return { status: 422, json: { error: 'the order has lapsed' } };
  const word = (v) => `0x${BigInt(v).toString(16).padStart(64, '0')}`;
  if (body.approval !== true) {
    // The permit road: the contract first hands the permit to the token. The test token reads
    // permits but does not execute them, so the stand-in checks it as the token would and writes
    // the allowance and the nonce into the token's storage (erc20.ts: allowance keccak(owner, spender),
    // nonce keccak(owner)).
    const call = (data) => rpc('eth_call', [{ to: body.token, data }, 'latest']);
    const separator = await call('0x3644e515');
    const nonceSlot = keccak256(AbiCoder.defaultAbiCoder().encode(['address'], [order.from]));
    const nonce = BigInt(await call(`0x7ecebe00${order.from.slice(2).toLowerCase().padStart(64, '0')}`));
    const value = order.amount + order.fee;
    const struct = TypedDataEncoder.hashStruct('Permit', PERMIT_TYPES, { owner: order.from, spender: body.spender, value, nonce, deadline: order.deadline });
    const digest = keccak256(concat(['0x1901', separator, struct]));
    if (recoverAddress(digest, body.permitSignature).toLowerCase() !== order.from.toLowerCase()) return { status: 422, json: { error: 'the permit is not signed by its owner' } };
    const allowanceSlot = keccak256(AbiCoder.defaultAbiCoder().encode(['address', 'address'], [order.from, body.spender]));
    await rpc('anvil_setStorageAt', [body.token, allowanceSlot, word(value)]);
    await rpc('anvil_setStorageAt', [body.token, nonceSlot, word(nonce + 1n)]);
  }
  sponsor.usedOrders.add(used);
  const erc20 = new Interface(['function transferFrom(address from, address to, uint256 amount) returns (bool)']);
  await rpc('anvil_impersonateAccount', [body.spender]);
  await rpc('anvil_setBalance', [body.spender, '0xde0b6b3a7640000']);
  const txHash = await rpc('eth_sendTransaction', [{ from: body.spender, to: body.token, data: erc20.encodeFunctionData('transferFrom', [order.from, order.to, order.amount]) }]);
  await mined(rpc, txHash);
  if (order.fee > 0n) {
    await mined(rpc, await rpc('eth_sendTransaction', [{ from: body.spender, to: body.token, data: erc20.encodeFunctionData('transferFrom', [order.from, body.spender, order.fee]) }]));
  }
  sponsor.submitted.push(txHash);
  return { json: { txHash } };
}

function tronQuote(sponsor, body) {
  const sc = sponsor.scenario;
  const fee = sc === 'fee-over-bound' ? BigInt(body.amount) : BigInt(sponsor.fee(body));
  const address = sc === 'unpinned-sponsor' ? TRON_ATTACKER : sc === 'wallet-sponsor' ? body.from : sponsor.tron.address;
  const quoteId = `tron-${sponsor.quotes.size + 1}`;
  sponsor.quotes.set(quoteId, { body, fee });
  return { json: { quoteId, fee: fee.toString(), sponsor: address } };
}

/** The id of a signed TRON transaction (hex): SHA-256 of its raw data, field 1 of the protobuf. */
function tronTxId(hex) {
  const b = Buffer.from(hex, 'hex');
  if (b[0] !== 0x0a) throw new Error('not a TRON transaction');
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

async function tronSend(sponsor, body) {
  const q = sponsor.quotes.get(body?.quoteId);
  if (!q) return { status: 404, json: { error: 'unknown quote' } };
  if (sponsor.scenario === 'refuse-send') return { status: 422, json: { error: 'the sponsor declines this send' } };
  const txs = Array.isArray(body.transactions) ? body.transactions.map(String) : [];
  if (txs.length !== 1) return { status: 422, json: { error: 'send the transfer alone; its fee transfer follows once it is on chain' } };
  sponsor.tron.delegated.push(q.body.from);
  // "drop-transfer": the sponsor answers the transfer's id but never broadcasts it, hoping for the fee.
  if (sponsor.scenario !== 'drop-transfer') await sponsor.tron.broadcast(txs[0]);
  q.transfer = tronTxId(txs[0]);
  const txHash = sponsor.scenario === 'wrong-hash' ? 'ab'.repeat(32) : q.transfer;
  sponsor.submitted.push(txHash);
  return { json: { txHash } };
}

async function tronFee(sponsor, body) {
  const q = sponsor.quotes.get(body?.quoteId);
  if (!q || !q.transfer || body.transfer !== q.transfer) return { status: 404, json: { error: 'unknown transfer' } };
  const hex = String(body.transaction);
  sponsor.tron.fees.push(hex);
  await sponsor.tron.broadcast(hex);
  return { json: { txHash: tronTxId(hex) } };
}
