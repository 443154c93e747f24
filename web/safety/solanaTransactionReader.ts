import { base58, base64 } from '@scure/base';
import { formatUnits } from '../core/amount/amounts';
import { COMPUTE_BUDGET_PROGRAM_ID, MEMO_PROGRAM_ID, SPL_TOKEN_PROGRAM_ID, SYSTEM_PROGRAM_ID, TOKEN_2022_PROGRAM_ID } from '../chains/solana/programs';
import { parseSolanaTransaction } from '../chains/solana/solanaTransaction';
import { RankBuilder, shortAddress, type Reading } from './readers/reading';
import { HIDDEN_IN_TEXT_WARNING, visibleText } from './visibleText';
import { simulatePostState, type PreTokenAccount, type SolanaStateDeps } from '../chains/solana/postState';

/*
 * What a Solana transaction that a dApp hands the wallet would do, read
 * before anything is signed: it must be paid by this wallet and need no other
 * signer; its instructions are decoded (SOL and SPL token transfers and token
 * spending permissions by name, every other instruction as the program it
 * calls); and simulated against the current chain state (as the swap safety
 * check simulates a swap), the wallet's SOL and token balances before and
 * after give the changes the person sees. A transaction that would hand the
 * wallet's account or a token account to someone else, or fails in
 * simulation, is refused. What a simulation cannot show is named from the
 * instructions themselves: authorities handed over (token, stake, vote and
 * program upgrade authorities, an account given to another program), a
 * delegate allowed to spend from a token account (one the transaction itself
 * creates included), token accounts closed, and a durable nonce, which makes
 * the signed copy valid for as long as the nonce is not advanced.
 */

export const STAKE_PROGRAM_ID = 'Stake11111111111111111111111111111111111111';
export const VOTE_PROGRAM_ID = 'Vote111111111111111111111111111111111111111';
export const UPGRADEABLE_LOADER_ID = 'BPFLoaderUpgradeab1e11111111111111111111111';

export type SolanaInstruction =
  | { kind: 'sol_transfer'; from: string; to: string; lamports: bigint }
  | { kind: 'token_transfer'; source: string; destination: string; authority: string; amount: bigint; mint?: string; decimals?: number }
  | { kind: 'token_approve'; account: string; delegate: string; owner: string; amount: bigint; mint?: string; decimals?: number }
  | { kind: 'token_revoke'; account: string; owner: string }
  | { kind: 'compute_budget' }
  | { kind: 'memo'; text: string }
  | { kind: 'authority'; program: string; what: string; account: string; newAuthority: string | null }
  | { kind: 'close_account'; account: string; destination: string; owner: string }
  | { kind: 'assign'; account: string; owner: string }
  | { kind: 'advance_nonce'; nonceAccount: string; authority: string }
  | { kind: 'withdraw'; what: 'stake account' | 'vote account'; account: string; to: string; lamports: bigint }
  | { kind: 'program'; program: string };

/** The authority kinds of SPL Token's SetAuthority (Token-2022 adds the later ones). */
const TOKEN_AUTHORITIES = [
  'mint authority',
  'freeze authority',
  'owner',
  'close authority',
  'transfer fee authority',
  'withheld fee authority',
  'mint close authority',
  'interest rate authority',
  'permanent delegate',
  'confidential transfer authority',
  'transfer hook authority',
  'confidential fee authority',
  'metadata pointer authority',
  'group pointer authority',
  'group member pointer authority',
  'scaled amount authority',
  'pause authority',
];

export interface SolanaTransactionReading {
  feePayer: string;
  instructions: SolanaInstruction[];
}

export type ReadRefusal = { ok: false; reason: string };

const refuse = (reason: string): ReadRefusal => ({ ok: false, reason });

function u32le(b: Uint8Array, at: number): number | null {
  if (b.length < at + 4) return null;
  return ((b[at] as number) | ((b[at + 1] as number) << 8) | ((b[at + 2] as number) << 16) | ((b[at + 3] as number) << 24)) >>> 0;
}

const pubkeyAt = (b: Uint8Array, at: number): string | null => (b.length >= at + 32 ? base58.encode(b.subarray(at, at + 32)) : null);

function u64le(b: Uint8Array, at: number): bigint | null {
  if (b.length < at + 8) return null;
  let v = 0n;
  for (let i = 7; i >= 0; i--) v = (v << 8n) | BigInt(b[at + i] as number);
  return v;
}

interface RawInstruction {
  program: number;
  accounts: number[];
  data: Uint8Array;
}

/** The instructions of a message, indexes into its keys; the parse already checked every length. */
function rawInstructions(message: Uint8Array): { keys: string[]; instructions: RawInstruction[] } {
  let pos = 0;
  const shortvec = () => {
    let value = 0;
    for (let i = 0; i < 3; i++) {
      const b = message[pos++] as number;
      value |= (b & 0x7f) << (7 * i);
      if ((b & 0x80) === 0) break;
    }
    return value;
  };
  if (((message[0] as number) & 0x80) !== 0) pos = 1;
  pos += 3;
  const keyCount = shortvec();
  const keys: string[] = [];
  for (let i = 0; i < keyCount; i++) keys.push(base58.encode(message.subarray(pos + i * 32, pos + i * 32 + 32)));
  pos += keyCount * 32 + 32;
  const n = shortvec();
  const instructions: RawInstruction[] = [];
  for (let i = 0; i < n; i++) {
    const program = message[pos++] as number;
    const accountCount = shortvec();
    const accounts = Array.from(message.subarray(pos, pos + accountCount));
    pos += accountCount;
    const dataLength = shortvec();
    const data = message.subarray(pos, pos + dataLength);
    pos += dataLength;
    instructions.push({ program, accounts, data });
  }
  return { keys, instructions };
}

function decode(ix: RawInstruction, keys: string[]): SolanaInstruction | ReadRefusal {
  const program = keys[ix.program];
  if (program === undefined) return refuse('It calls a program Qarn cannot name (one taken from an address lookup table).');
  const key = (i: number) => {
    const k = ix.accounts[i];
    return k === undefined ? undefined : (keys[k] ?? 'an account from a lookup table');
  };
  const d = ix.data;
  const tag = u32le(d, 0);
  // The system and token programs read their arguments from the front of the data and ignore bytes after them,
  // so an instruction with trailing bytes does what its leading bytes say and is read by them.
  if (program === SYSTEM_PROGRAM_ID && tag === 2 && d.length >= 12) {
    const lamports = u64le(d, 4);
    const from = key(0);
    const to = key(1);
    if (lamports !== null && from && to) return { kind: 'sol_transfer', from, to, lamports };
  }
  if (program === SPL_TOKEN_PROGRAM_ID || program === TOKEN_2022_PROGRAM_ID) {
    const amount = u64le(d, 1);
    if (d[0] === 3) {
      const [source, destination, authority] = [key(0), key(1), key(2)];
      if (amount !== null && source && destination && authority) return { kind: 'token_transfer', source, destination, authority, amount };
    }
    if (d[0] === 12 && d.length >= 10) {
      const [source, mint, destination, authority] = [key(0), key(1), key(2), key(3)];
      if (amount !== null && source && mint && destination && authority) {
        return { kind: 'token_transfer', source, destination, authority, amount, mint, decimals: d[9] as number };
      }
    }
    // Approve (4) and ApproveChecked (13) let a delegate spend from a token account; Revoke (5) takes that back.
    if (d[0] === 4 || d[0] === 13) {
      const checked = d[0] === 13;
      const [account, mint, delegate, owner] = checked ? [key(0), key(1), key(2), key(3)] : [key(0), undefined, key(1), key(2)];
      if (amount !== null && account && delegate && owner && (!checked || (mint && d.length >= 10))) {
        return { kind: 'token_approve', account, delegate, owner, amount, ...(checked && mint ? { mint, decimals: d[9] as number } : {}) };
      }
      return refuse('It lets someone spend from a token account in a form Qarn cannot read.');
    }
    if (d[0] === 5) {
      const [account, owner] = [key(0), key(1)];
      if (account && owner) return { kind: 'token_revoke', account, owner };
    }
  }
  if (program === SYSTEM_PROGRAM_ID) {
    // Allocate (8) and AllocateWithSeed (9): a system account that holds data can no longer pay fees or send SOL.
    if ((tag === 8 || tag === 9) && key(0) === keys[0])
      return refuse("It would put data in this wallet's account, after which the account could no longer pay fees or send its SOL.");
    if (tag === 1 && d.length >= 36) {
      const account = key(0);
      if (account) return { kind: 'assign', account, owner: pubkeyAt(d, 4) as string };
    }
    if (tag === 4) {
      const [nonceAccount, , authority] = [key(0), key(1), key(2)];
      if (nonceAccount) return { kind: 'advance_nonce', nonceAccount, authority: authority ?? 'an unnamed account' };
    }
    if (tag === 7 && d.length >= 36) {
      const account = key(0);
      if (account) return { kind: 'authority', program, what: 'nonce authority', account, newAuthority: pubkeyAt(d, 4) };
    }
  }
  if (program === SPL_TOKEN_PROGRAM_ID || program === TOKEN_2022_PROGRAM_ID) {
    if (d[0] === 6 && d.length >= 3) {
      const kind = d[1] as number;
      const account = key(0);
      const newAuthority = d[2] === 1 ? pubkeyAt(d, 3) : null;
      if (account && (d[2] === 0 || newAuthority))
        return { kind: 'authority', program, what: `token ${TOKEN_AUTHORITIES[kind] ?? `authority of kind ${kind}`}`, account, newAuthority };
      return refuse('It changes a token authority in a form Qarn cannot read.');
    }
    if (d[0] === 9) {
      const [account, destination, owner] = [key(0), key(1), key(2)];
      if (account && destination && owner) return { kind: 'close_account', account, destination, owner };
      return refuse('It closes a token account in a form Qarn cannot read.');
    }
  }
  // Withdraw from a stake (4) or vote (3) account: its SOL leaves an account the simulation does not follow.
  if ((program === STAKE_PROGRAM_ID && tag === 4) || (program === VOTE_PROGRAM_ID && tag === 3)) {
    const lamports = d.length === 12 ? u64le(d, 4) : null;
    const [account, to] = [key(0), key(1)];
    if (lamports !== null && account && to)
      return { kind: 'withdraw', what: program === STAKE_PROGRAM_ID ? 'stake account' : 'vote account', account, to, lamports };
    return refuse('It withdraws from a stake or vote account in a form Qarn cannot read.');
  }
  if (program === STAKE_PROGRAM_ID && tag !== null && [1, 8, 10, 11].includes(tag)) {
    // Authorize (1) and AuthorizeWithSeed (8) carry the new authority and its role; the Checked forms (10, 11) take it as an account.
    const role = tag === 1 || tag === 8 ? u32le(d, 36) : u32le(d, 4);
    const newAuthority = (tag === 1 || tag === 8 ? pubkeyAt(d, 4) : key(3)) ?? 'an account Qarn cannot name';
    const account = key(0);
    if (account) return { kind: 'authority', program, what: role === 1 ? 'stake withdraw authority' : 'stake authority', account, newAuthority };
  }
  if (program === VOTE_PROGRAM_ID && tag !== null && [1, 7, 10, 11].includes(tag)) {
    // Authorize (1) carries the new authority and its role; the others name the role first and the new authority as an account (7, 11) or after a seed (10).
    const role = tag === 1 ? u32le(d, 36) : u32le(d, 4);
    const newAuthority = tag === 1 ? pubkeyAt(d, 4) : tag === 10 ? (d.length >= 32 ? pubkeyAt(d, d.length - 32) : null) : (key(3) ?? null);
    const account = key(0);
    if (account)
      return {
        kind: 'authority',
        program,
        what: role === 1 ? 'vote withdraw authority' : 'vote authority',
        account,
        newAuthority: newAuthority ?? 'an account Qarn cannot name',
      };
  }
  if (program === UPGRADEABLE_LOADER_ID && (tag === 4 || tag === 7)) {
    const account = key(0);
    if (account) return { kind: 'authority', program, what: 'program upgrade authority', account, newAuthority: key(2) ?? null };
  }
  if (program === COMPUTE_BUDGET_PROGRAM_ID) return { kind: 'compute_budget' };
  if (program === MEMO_PROGRAM_ID) {
    try {
      return { kind: 'memo', text: new TextDecoder('utf-8', { fatal: true }).decode(d) };
    } catch {
      return { kind: 'program', program };
    }
  }
  return { kind: 'program', program };
}

/** Reads the transaction's shape and instructions; refuses a foreign fee payer, a second signer and anything malformed. */
export function readSolanaTransaction(bytes: Uint8Array, walletAddress: string): { ok: true; value: SolanaTransactionReading } | ReadRefusal {
  const parsed = parseSolanaTransaction(bytes);
  if ('kind' in parsed) return refuse(`The transaction cannot be read (${parsed.reason}).`);
  const payer = parsed.staticAccountKeys[0];
  const feePayer = payer ? base58.encode(payer) : '';
  if (feePayer !== walletAddress) return refuse(`The transaction's fee is paid by ${feePayer}, not by this wallet.`);
  if (parsed.numRequiredSignatures !== 1)
    return refuse(`The transaction needs ${parsed.numRequiredSignatures} signers; Qarn signs only transactions this wallet signs alone.`);
  const { keys, instructions } = rawInstructions(parsed.message);
  const out: SolanaInstruction[] = [];
  for (const ix of instructions) {
    const d = decode(ix, keys);
    if ('ok' in d) return d;
    out.push(d);
  }
  return { ok: true, value: { feePayer, instructions: out } };
}

const SOL_DECIMALS = 9;
const U64_MAX = 2n ** 64n - 1n;

/** A base-unit amount in its token's units, without floating point. */
export function unitsText(raw: bigint, decimals: number): string {
  // A mint may declare up to 255 decimals, more than the strict formatter
  // takes: the lenient one places the point for any count.
  return (raw < 0n ? '-' : '') + formatUnits((raw < 0n ? -raw : raw).toString(), decimals);
}

/** One line per instruction, as the prompt and the permit summary show them. */
export function instructionLines(reading: SolanaTransactionReading): string[] {
  return reading.instructions.map((ix) => {
    switch (ix.kind) {
      case 'sol_transfer':
        return `Send ${unitsText(ix.lamports, SOL_DECIMALS)} SOL from ${ix.from} to ${ix.to}`;
      case 'token_transfer':
        return ix.mint !== undefined && ix.decimals !== undefined
          ? `Send ${unitsText(ix.amount, ix.decimals)} of token ${ix.mint} from ${ix.source} to ${ix.destination}`
          : `Send ${ix.amount.toString()} base units of a token from ${ix.source} to ${ix.destination}`;
      case 'token_approve': {
        const what =
          ix.amount === U64_MAX
            ? 'every token'
            : ix.mint !== undefined && ix.decimals !== undefined
              ? `up to ${unitsText(ix.amount, ix.decimals)} of token ${ix.mint}`
              : `up to ${ix.amount.toString()} base units`;
        return `Let ${ix.delegate} spend ${what} from token account ${ix.account}`;
      }
      case 'token_revoke':
        return `Take back the spending permission on token account ${ix.account}`;
      case 'compute_budget':
        return 'Set the compute budget';
      case 'memo': {
        const chars = Array.from(visibleText(ix.text, { oneLine: true }).text);
        return `Memo: ${chars.length > 120 ? `${chars.slice(0, 120).join('')}…` : chars.join('')}`;
      }
      case 'authority':
        return `Hand the ${ix.what} of ${ix.account} to ${ix.newAuthority ?? 'no one (removed for good)'}`;
      case 'close_account':
        return `Close token account ${ix.account}; its SOL goes to ${ix.destination}`;
      case 'assign':
        return `Give account ${ix.account} to program ${ix.owner}`;
      case 'advance_nonce':
        return `Durable nonce ${ix.nonceAccount}: the signed copy does not expire and can be sent at any later time`;
      case 'withdraw':
        return `Withdraw ${unitsText(ix.lamports, SOL_DECIMALS)} SOL from ${ix.what} ${ix.account} to ${ix.to}`;
      case 'program':
        return `Call program ${ix.program}`;
      default: {
        const never: never = ix;
        return never;
      }
    }
  });
}

export interface BalanceChange {
  /** "SOL", or the mint of a token. */
  asset: string;
  decimals: number;
  delta: bigint;
}

export interface SolanaSimulationDeps extends SolanaStateDeps {
  /** The decimals of a mint (from the wallet's token accounts). */
  decimalsOf?: (mint: string) => number | undefined;
}

/**
 * Simulates the transaction and answers the wallet's balance changes (SOL,
 * fee included, and each token it holds), or the refusal: a failed simulation,
 * the wallet account handed to a program, a token account given to another
 * owner, delegated or given another close authority.
 */
export async function simulateWalletChanges(deps: SolanaSimulationDeps, txBase64: string): Promise<{ ok: true; value: BalanceChange[] } | ReadRefusal> {
  const [lamports, tokens] = await Promise.all([deps.getLamports(deps.walletAddress), deps.getTokenAccounts(deps.walletAddress)]);
  const post = await simulatePostState(
    deps,
    txBase64,
    tokens.map((t: PreTokenAccount) => t.address),
  );
  if (!post.ok) return refuse(post.kind === 'simulation_failed' ? `The transaction would fail: ${post.detail}` : `The transaction would ${post.detail}.`);
  const after = post.value;
  if (after.walletOwnerProgram !== SYSTEM_PROGRAM_ID) return refuse(`The transaction would hand this wallet's account to program ${after.walletOwnerProgram}.`);
  if (after.walletSpace !== undefined && after.walletSpace > 0)
    return refuse("The transaction would put data in this wallet's account, after which the account could no longer pay fees or send its SOL.");
  const byMint = new Map<string, bigint>();
  for (const t of tokens) {
    const a = after.tokens.get(t.address);
    if (a !== undefined) {
      if (a.tokenOwner !== undefined && a.tokenOwner !== deps.walletAddress)
        return refuse(`The transaction would give token account ${t.address} to ${a.tokenOwner}.`);
      if (a.delegate !== undefined && (a.delegate !== t.delegate || BigInt(a.delegatedAmount ?? '0') > BigInt(t.delegatedAmount ?? '0'))) {
        return refuse(`The transaction would let ${a.delegate} spend from token account ${t.address}.`);
      }
      // Whoever may close a token account takes the SOL it holds, all of it for wrapped SOL.
      if (a.closeAuthority !== undefined && a.closeAuthority !== t.closeAuthority)
        return refuse(`The transaction would let ${a.closeAuthority} close token account ${t.address}.`);
    }
    const delta = BigInt(a?.amount ?? '0') - BigInt(t.amount);
    byMint.set(t.mint, (byMint.get(t.mint) ?? 0n) + delta);
  }
  const changes: BalanceChange[] = [{ asset: 'SOL', decimals: SOL_DECIMALS, delta: after.lamports - lamports }];
  for (const [mint, delta] of byMint) if (delta !== 0n) changes.push({ asset: mint, decimals: deps.decimalsOf?.(mint) ?? 0, delta });
  return { ok: true, value: changes };
}

/** The balance changes as lines: "SOL -0.010005 (fee included)", "Token <mint> +5". */
export function changeLines(changes: readonly BalanceChange[]): string[] {
  return changes.map((c) => {
    const amount = `${c.delta > 0n ? '+' : ''}${unitsText(c.delta, c.decimals)}`;
    return c.asset === 'SOL' ? `SOL ${amount} (fee included)` : `Token ${c.asset} ${amount}`;
  });
}

/** The base64 text of transaction bytes, as the node takes them. */
export const transactionBase64 = (bytes: Uint8Array): string => base64.encode(bytes);

/**
 * The reading of a dApp's Solana transaction for the prompt and the native
 * summary: each decoded instruction and each simulated balance change. What
 * the simulation cannot show is ranked from the instructions: a handed-over
 * authority, a delegate allowed to spend, a closed account or the wallet
 * given to a program is risky; a
 * durable nonce, a call of a program Qarn does not decode or a memo with
 * hidden characters asks for a close look.
 */
export function solanaTransactionReading(tx: SolanaTransactionReading, changes: readonly BalanceChange[], sends: boolean): Reading {
  const rank = new RankBuilder();
  let hiddenMemo = false;
  for (const ix of tx.instructions) {
    switch (ix.kind) {
      case 'authority':
        rank.raise('risky', `Hands the ${ix.what} of ${shortAddress(ix.account)} to ${ix.newAuthority ? shortAddress(ix.newAuthority) : 'no one'}`);
        break;
      case 'token_approve':
        rank.raise('risky', `Lets ${shortAddress(ix.delegate)} spend from token account ${shortAddress(ix.account)}`);
        break;
      case 'close_account':
        rank.raise(
          'risky',
          `Closes token account ${shortAddress(ix.account)}${ix.destination === tx.feePayer ? '' : `, its SOL going to ${shortAddress(ix.destination)}`}`,
        );
        break;
      case 'assign':
        if (ix.account === tx.feePayer) rank.raise('risky', `Gives this wallet's account to program ${shortAddress(ix.owner)}`);
        else rank.raise('caution', `Gives account ${shortAddress(ix.account)} to program ${shortAddress(ix.owner)}`);
        break;
      case 'advance_nonce':
        rank.raise('caution', 'Uses a durable nonce: the signed copy does not expire');
        break;
      case 'withdraw':
        // To this wallet it shows in the balance change; to anyone else nothing else shows it.
        if (ix.to !== tx.feePayer)
          rank.raise('risky', `Withdraws ${unitsText(ix.lamports, SOL_DECIMALS)} SOL from ${ix.what} ${shortAddress(ix.account)} to ${shortAddress(ix.to)}`);
        break;
      case 'program':
        rank.raise('caution', 'It calls a program Qarn does not decode; the balance changes come from a simulation');
        break;
      case 'memo':
        if (visibleText(ix.text, { oneLine: true }).hidden) hiddenMemo = true;
        break;
      default:
        break;
    }
  }
  if (hiddenMemo) rank.raise('caution', 'A memo holds hidden or direction-changing characters');
  return {
    title: sends ? 'Send a Solana transaction' : 'Sign a Solana transaction',
    network: 'Solana',
    lines: [
      { label: 'Network', value: 'Solana' },
      ...instructionLines(tx).map((value) => ({ label: 'Instruction', value })),
      ...changeLines(changes).map((value) => ({ label: 'Balance change', value })),
    ],
    rank: rank.rank,
    reasons: rank.reasons,
    ...(hiddenMemo ? { warnings: [HIDDEN_IN_TEXT_WARNING] } : {}),
  };
}
