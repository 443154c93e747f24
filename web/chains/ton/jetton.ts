import { beginCell, Dictionary, type Address, type Cell } from '@ton/core';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { MAX_DECIMALS } from '../../core/amount/amounts';
import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { failureReason, runGetMethod, sliceEntry, stackCell, stackNum, TON_NETWORK, type TonApiOptions } from './api';
import { parseTonAddress, rawOf } from './address';
import { JETTON_FORWARD_NANOTONS, JETTON_TRANSFER_OP } from './constants';
import { commentCell } from './comment';

/*
 * Jettons (TEP-74): each owner holds a token in a jetton wallet of its own,
 * whose address the token's master contract tells (get_wallet_address). A
 * transfer is a message to the sender's own jetton wallet, which passes the
 * amount on to the recipient's.
 *
 * A jetton's decimals live in its content (TEP-64), which the master answers
 * with get_jetton_data: on-chain content names them (9 when it does not),
 * off-chain content keeps them in a document at an address that this wallet
 * does not fetch.
 */

/**
 * A jetton master's answer that shows the jetton cannot be read (a failed
 * get-method, an answer without the cell or address asked for, content that
 * does not say its decimals), as opposed to a provider that could not be
 * reached, which fails as a WalletError PROVIDER_UNAVAILABLE.
 */
export class JettonUnreadable extends Error {
  override readonly name = 'JettonUnreadable';
  constructor(
    message: string,
    /** "off_chain" when the decimals are kept in off-chain content; "mismatch" when a jetton wallet named by the master is another's. */
    readonly kind: 'off_chain' | 'unreadable' | 'mismatch' = 'unreadable',
  ) {
    super(message);
  }
}

function readable(text: string, what: string): Address {
  const p = parseTonAddress(text);
  if (!p)
    throw new WalletError(
      `TON get_wallet_address: the ${what} address ${String(text).slice(0, 80)} is not a TON address`,
      WalletErrorCode.INVALID_ADDRESS,
      TON_NETWORK,
    );
  return p.address;
}

const NO_ADDRESS = 'the master answered no address';

/** A get-method's answer from a contract that ran it; another exit code shows the contract is not what was asked of it. */
function ran(exitCode: number): void {
  if (exitCode !== 0 && exitCode !== 1) throw new JettonUnreadable(`get-method exit code ${exitCode}`);
}

/**
 * The owner's jetton wallet of a jetton master (raw form); a provider that
 * cannot be reached fails as PROVIDER_UNAVAILABLE, a master that answers no
 * wallet address as JettonUnreadable.
 */
export async function jettonWalletOf(master: Address, owner: Address, opts?: TonApiOptions): Promise<string> {
  const r = await runGetMethod(master, 'get_wallet_address', [sliceEntry(owner)], opts);
  ran(r.exitCode);
  let cell: Cell;
  try {
    cell = stackCell(r.stack[0]);
  } catch (e) {
    throw new JettonUnreadable(failureReason(e));
  }
  try {
    return rawOf(cell.beginParse().loadAddress());
  } catch {
    throw new JettonUnreadable(NO_ADDRESS);
  }
}

/** What a jetton wallet says of itself (get_wallet_data): its balance, owner and master (raw forms); null for a wallet not deployed yet. */
export async function fetchJettonWalletData(jettonWallet: Address, opts?: TonApiOptions): Promise<{ balance: bigint; owner: string; master: string } | null> {
  const r = await runGetMethod(jettonWallet, 'get_wallet_data', [], opts);
  // A jetton wallet that was never deployed has no code: its get-methods fail.
  if (r.exitCode !== 0 && r.exitCode !== 1) return null;
  try {
    return {
      balance: stackNum(r.stack[0]),
      owner: rawOf(stackCell(r.stack[1]).beginParse().loadAddress()),
      master: rawOf(stackCell(r.stack[2]).beginParse().loadAddress()),
    };
  } catch (e) {
    throw new JettonUnreadable(`the jetton wallet's data does not read: ${failureReason(e)}`);
  }
}

/** The jetton balance of a jetton wallet; 0 for a wallet that does not exist yet. */
export async function fetchJettonBalance(jettonWallet: Address, opts?: TonApiOptions): Promise<bigint> {
  return (await fetchJettonWalletData(jettonWallet, opts))?.balance ?? 0n;
}

/**
 * The owner's jetton wallet of a jetton master and its balance. The master's
 * answer names the address that a transfer order goes to, and the owner's
 * wallet there obeys any order of its owner: an address that turns out to be
 * the owner's wallet of another jetton would move that jetton instead. So the
 * wallet named must say it belongs to this owner and this master
 * (JettonUnreadable otherwise). A wallet not deployed yet holds nothing.
 */
export async function verifiedJettonWallet(master: Address, owner: Address, opts?: TonApiOptions): Promise<{ address: string; balance: bigint }> {
  const address = await jettonWalletOf(master, owner, opts);
  const p = parseTonAddress(address);
  if (!p) throw new JettonUnreadable(NO_ADDRESS);
  const data = await fetchJettonWalletData(p.address, opts);
  if (data === null) return { address, balance: 0n };
  if (data.owner !== rawOf(owner) || data.master !== rawOf(master)) {
    throw new JettonUnreadable(`the jetton wallet ${address} named by the master belongs to another owner or jetton`, 'mismatch');
  }
  return { address, balance: data.balance };
}

/** The owner's jetton wallet of a jetton master (raw form), read from the master and checked as `verifiedJettonWallet` does. */
export async function fetchJettonWalletAddress(master: string, owner: string, opts?: TonApiOptions): Promise<string> {
  const m = readable(master, 'jetton master');
  const o = readable(owner, 'owner');
  try {
    return (await verifiedJettonWallet(m, o, opts)).address;
  } catch (e) {
    if (e instanceof JettonUnreadable && e.kind === 'mismatch')
      throw new WalletError(`TON ${e.message}`, WalletErrorCode.INVALID_CONFIGURATION, TON_NETWORK, e);
    throw new WalletError(`TON get_wallet_address: ${failureReason(e)}`, WalletErrorCode.PROVIDER_UNAVAILABLE, TON_NETWORK, e);
  }
}

const contentKey = (name: string) => BigInt(`0x${bytesToHex(sha256(new TextEncoder().encode(name)))}`);
const DECIMALS_KEY = contentKey('decimals');
const URI_KEY = contentKey('uri');
/** TEP-64: a jetton whose content names no decimals has 9. */
const DEFAULT_JETTON_DECIMALS = 9;

/**
 * The decimals a jetton's content (TEP-64) gives: on-chain content's
 * "decimals" entry (a snake-format text of digits), or 9 when it has none.
 * Off-chain content, and on-chain content that points to an off-chain
 * document for what it leaves out, keep the figure off the chain: that throws
 * JettonUnreadable "off_chain", as does anything else unreadable
 * ("unreadable"). The document is never fetched: its address is the master's
 * to choose and its answer could say anything.
 */
export function jettonContentDecimals(content: Cell): number {
  const s = content.beginParse();
  if (s.remainingBits < 8) throw new JettonUnreadable('the jetton content is empty');
  const layout = s.loadUint(8);
  if (layout === 0x01) throw new JettonUnreadable('the jetton keeps its content off the chain', 'off_chain');
  if (layout !== 0x00) throw new JettonUnreadable(`the jetton content has the unknown layout ${layout}`);
  let entries: Dictionary<bigint, Cell>;
  try {
    entries = s.loadDict(Dictionary.Keys.BigUint(256), Dictionary.Values.Cell());
  } catch {
    throw new JettonUnreadable('the jetton content is not a dictionary');
  }
  const entry = entries.get(DECIMALS_KEY);
  if (entry === undefined) {
    if (entries.has(URI_KEY)) throw new JettonUnreadable('the jetton keeps its decimals in off-chain content', 'off_chain');
    return DEFAULT_JETTON_DECIMALS;
  }
  let text: string;
  try {
    const v = entry.beginParse();
    if (v.loadUint(8) !== 0x00) throw new Error('not snake data');
    text = v.loadStringTail();
  } catch {
    throw new JettonUnreadable('the jetton content gives its decimals in an unreadable form');
  }
  if (!/^\d{1,3}$/.test(text) || Number(text) > MAX_DECIMALS) throw new JettonUnreadable('the jetton content gives unreadable decimals');
  return Number(text);
}

/** A jetton's decimals, read from its master's content (get_jetton_data); failures as `jettonWalletOf`'s. */
export async function fetchJettonDecimals(master: Address, opts?: TonApiOptions): Promise<number> {
  const r = await runGetMethod(master, 'get_jetton_data', [], opts);
  ran(r.exitCode);
  let content: Cell;
  try {
    content = stackCell(r.stack[3]);
  } catch (e) {
    throw new JettonUnreadable(failureReason(e));
  }
  return jettonContentDecimals(content);
}

export interface JettonTransferFields {
  queryId: bigint;
  amount: bigint;
  destination: Address;
  responseDestination: Address;
  memo?: string;
}

/** The TEP-74 transfer body; a memo travels as a text comment in the forward payload. */
export function jettonTransferBody(f: JettonTransferFields): Cell {
  const b = beginCell()
    .storeUint(JETTON_TRANSFER_OP, 32)
    .storeUint(f.queryId, 64)
    .storeCoins(f.amount)
    .storeAddress(f.destination)
    .storeAddress(f.responseDestination)
    .storeBit(false)
    .storeCoins(JETTON_FORWARD_NANOTONS);
  if (f.memo !== undefined && f.memo !== '') return b.storeBit(true).storeRef(commentCell(f.memo)).endCell();
  return b.storeBit(false).endCell();
}
