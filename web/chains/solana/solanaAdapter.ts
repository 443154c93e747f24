import { base58, base64 } from '@scure/base';
import type {
  BalanceEntry,
  BroadcastOptions,
  BroadcastSuccess,
  ChainAdapter,
  ChainSigner,
  FeeEstimate,
  HistoryEntry,
  NetworkMode,
  SignedTransaction,
  TransactionStatus,
  TransferParams,
  UnsignedTransaction,
} from '../chainAdapter';
import type { Answer } from '../../core/broadcast/runBroadcast';
import type { Verdict } from '../../core/broadcast/failure';
import { anyValue, maybe, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { readJsonRpcError } from '../../core/broadcast/classify';
import { broadcastThrowError, runBroadcast } from '../../core/broadcast/runBroadcast';
import { err, ok, type Result } from '../../core/errors/result';
import { invalidTxIdFailure, runStatusLookup, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { parseSolanaTransaction, signSolanaTransaction, SIGNATURE_BYTES } from './solanaTransaction';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { broadcastProviders } from '../providers';
import { getExplorerTxUrl } from '../registry';
import { reportChainDecimals, tokenRegistry } from '../tokens';
import { ASSOCIATED_TOKEN_PROGRAM_ID, deriveAssociatedTokenAddress, SPL_TOKEN_PROGRAM_ID, SYSTEM_PROGRAM_ID, TOKEN_2022_PROGRAM_ID } from './programs';
import { MEMO_PROGRAM_ID } from './programs';

/** The Memo program (version 2), which logs its data and checks that it is UTF-8. */
export { MEMO_PROGRAM_ID };
import { readMintTransferRules, transferFeeOf, type MintTransferRules } from './mintExtensions';
import {
  getAccountData,
  getAccountInfo,
  getAllTokenAccounts,
  getBalance,
  getEpoch,
  getLatestBlockhash,
  getMinimumBalanceForRentExemption,
  getSignaturesForAddress,
  getSignatureStatus,
  getTransaction,
  rpcBody,
  SolanaRpc,
  type AccountInfo,
  type SolanaRpcDeps,
  type TokenAccount,
} from './rpc';
import { compileLegacyMessage, solanaTxIdFromWire, u64le, unsignedWire, type Instruction } from './wire';

/*
 * SOL and SPL token transfers. Transactions are legacy messages built here;
 * the native signer signs the message bytes with the wallet's Ed25519 key. A
 * token transfer to an owner without an associated token account creates it
 * in the same transaction (paid by the sender). A memo goes into a Memo
 * program instruction just before the transfer, and each reference key is
 * named read-only by the transfer itself, as payment requests ask.
 *
 * A Token-2022 transfer states the fee the mint withholds from it
 * (TransferCheckedWithFee, a fee of 0 where the mint has none): the token
 * program refuses a transfer whose fee differs, so the amount the recipient
 * is shown to receive is the one that arrives, whatever a node said of the
 * mint. A mint whose transfer hook names a program is refused: its transfer
 * needs the hook's extra accounts, which this wallet does not resolve.
 */

const CHAIN = 'solana';
const DECIMALS = 9;
const SYMBOL = 'SOL';
const NATIVE_TOKEN_ID = 'sol-solana';
/** The base fee of one signature. */
export const LAMPORTS_PER_SIGNATURE = 5_000n;
/** The largest wire transaction the network takes. */
const MAX_WIRE_BYTES = 1232;
/** Size of a token account of the classic token program; Token-2022 accounts carry at least one extension. */
const TOKEN_ACCOUNT_SIZE = 165;
/** A Token-2022 associated account: the classic layout, its account type and the immutable-owner extension. */
const TOKEN_2022_ACCOUNT_SIZE = 170;
/**
 * Mint extensions whose accounts carry an extension of their own, and the bytes
 * of its state (each after a 4-byte type and length): the transfer fee withheld,
 * the non-transferable mark, the transfer-hook flag and the pause mark.
 */
const ACCOUNT_EXTENSION_BYTES: ReadonlyMap<string, number> = new Map([
  ['transferFeeConfig', 8],
  ['nonTransferable', 0],
  ['transferHook', 1],
  ['pausableConfig', 0],
]);

/** The size of a new associated account of a mint: what its rent-exempt minimum is counted over. */
function associatedAccountSize(tokenProgram: string, mint: AccountInfo | null): number {
  if (tokenProgram !== TOKEN_2022_PROGRAM_ID) return TOKEN_ACCOUNT_SIZE;
  const extensions = mint?.parsed?.info.extensions;
  const names = new Set(Array.isArray(extensions) ? extensions.map((e: unknown) => (e as { extension?: unknown } | null)?.extension) : []);
  let size = TOKEN_2022_ACCOUNT_SIZE;
  for (const [name, bytes] of ACCOUNT_EXTENSION_BYTES) if (names.has(name)) size += 4 + bytes;
  return size;
}

export interface SolanaRawTransaction {
  kind: 'sol' | 'spl';
  from: string;
  to: string;
  amount: string;
  decimals: number;
  mint?: string;
  tokenProgram?: string;
  /** The token account that receives an SPL transfer. */
  destination?: string;
  /**
   * The fee a Token-2022 transfer states, in the token's base units: the mint
   * withholds it at the recipient's account, who receives the amount less it.
   */
  transferFee?: string;
  /** True when the transfer creates the recipient's associated token account. */
  createsAccount: boolean;
  /** The memo the transaction carries, if any. */
  memo?: string;
  /** Keys the transfer names so the payee can find it. */
  references?: string[];
  /** The unsigned wire transaction, base64 (zeroed signature slot, then the message). */
  wire: string;
  recentBlockhash: string;
  lastValidBlockHeight: number;
  networkMode: NetworkMode;
  fee: string;
}

function walletError(message: string, code: WalletErrorCode, meta?: Record<string, unknown>): WalletError {
  return new WalletError(message, code, CHAIN, undefined, meta);
}

function isAddress(text: unknown): text is string {
  if (typeof text !== 'string' || text.length < 32 || text.length > 44) return false;
  try {
    return base58.decode(text).length === 32;
  } catch {
    return false;
  }
}

function sol(lamports: bigint): string {
  return formatRawAmount(lamports, DECIMALS);
}

function transferSolInstruction(from: string, to: string, lamports: bigint): Instruction {
  const data = new Uint8Array(12);
  new DataView(data.buffer).setUint32(0, 2, true);
  data.set(u64le(lamports), 4);
  return {
    programId: SYSTEM_PROGRAM_ID,
    accounts: [
      { address: from, signer: true, writable: true },
      { address: to, signer: false, writable: true },
    ],
    data,
  };
}

function createAssociatedAccountIdempotent(payer: string, ata: string, owner: string, mint: string, tokenProgram: string): Instruction {
  return {
    programId: ASSOCIATED_TOKEN_PROGRAM_ID,
    accounts: [
      { address: payer, signer: true, writable: true },
      { address: ata, signer: false, writable: true },
      { address: owner, signer: false, writable: false },
      { address: mint, signer: false, writable: false },
      { address: SYSTEM_PROGRAM_ID, signer: false, writable: false },
      { address: tokenProgram, signer: false, writable: false },
    ],
    data: Uint8Array.of(1),
  };
}

function transferCheckedInstruction(
  source: string,
  mint: string,
  destination: string,
  owner: string,
  amount: bigint,
  decimals: number,
  tokenProgram: string,
): Instruction {
  const data = new Uint8Array(10);
  data[0] = 12;
  data.set(u64le(amount), 1);
  data[9] = decimals;
  return {
    programId: tokenProgram,
    accounts: [
      { address: source, signer: false, writable: true },
      { address: mint, signer: false, writable: false },
      { address: destination, signer: false, writable: true },
      { address: owner, signer: true, writable: false },
    ],
    data,
  };
}

/** Token-2022's TransferCheckedWithFee: transferChecked that the program refuses unless the mint's fee is `fee`. */
function transferCheckedWithFeeInstruction(
  source: string,
  mint: string,
  destination: string,
  owner: string,
  amount: bigint,
  decimals: number,
  fee: bigint,
): Instruction {
  const data = new Uint8Array(19);
  data[0] = 26; // the transfer-fee extension's instructions
  data[1] = 1; // TransferCheckedWithFee
  data.set(u64le(amount), 2);
  data[10] = decimals;
  data.set(u64le(fee), 11);
  return {
    programId: TOKEN_2022_PROGRAM_ID,
    accounts: [
      { address: source, signer: false, writable: true },
      { address: mint, signer: false, writable: false },
      { address: destination, signer: false, writable: true },
      { address: owner, signer: true, writable: false },
    ],
    data,
  };
}

function memoInstruction(memo: string): Instruction {
  return { programId: MEMO_PROGRAM_ID, accounts: [], data: new TextEncoder().encode(memo) };
}

/**
 * The memo and references a transfer carries, checked; the memo empty when none was given.
 * The memo is carried exactly as given, untrimmed: the confirmation shows this very text.
 */
function extrasOf(params: TransferParams): { memo: string; references: string[] } {
  const memo = params.memo ?? '';
  const references = [...(params.references ?? [])];
  for (const r of references) if (!isAddress(r)) throw walletError('A payment reference is not a Solana address.', WalletErrorCode.INVALID_ADDRESS);
  if (new Set(references).size !== references.length) throw walletError('A payment reference is given twice.', WalletErrorCode.INVALID_ADDRESS);
  return { memo, references };
}

/** The instructions with the memo before the transfer (the last one) and the references named by the transfer. */
function withExtras(instructions: Instruction[], { memo, references }: { memo: string; references: string[] }): Instruction[] {
  const transfer = instructions[instructions.length - 1]!;
  const named: Instruction = { ...transfer, accounts: [...transfer.accounts, ...references.map((address) => ({ address, signer: false, writable: false }))] };
  return [...instructions.slice(0, -1), ...(memo !== '' ? [memoInstruction(memo)] : []), named];
}

/** The unsigned wire, refused when it is larger than the network takes (a memo too long). */
function wireOf(message: Uint8Array): string {
  const wire = unsignedWire(message);
  if (wire.length > MAX_WIRE_BYTES) throw walletError('The memo is too long to fit in one Solana transaction.', WalletErrorCode.INVALID_AMOUNT);
  return base64.encode(wire);
}

function extrasRecord({ memo, references }: { memo: string; references: string[] }): Pick<SolanaRawTransaction, 'memo' | 'references'> {
  return { ...(memo !== '' ? { memo } : {}), ...(references.length > 0 ? { references } : {}) };
}

/* ---------- classification of sendTransaction answers ---------- */

const SOLANA_RULES: Array<[RegExp, Extract<Verdict, { kind: 'rejected' }>['reason']]> = [
  [/blockhash not found|block height exceeded|transaction expired/i, 'expired'],
  [
    /insufficient (funds|lamports)|InsufficientFundsForFee|InsufficientFundsForRent|no record of a prior credit|custom program error: 0x1\b/i,
    'insufficient_funds',
  ],
  [/signature verification fail|invalid signature|SignatureFailure/i, 'bad_signature'],
  [/failed to deserialize|invalid transaction|could not decode|base64|too large|InvalidAccountIndex|SanitizeFailure/i, 'malformed'],
  [/custom program error|instruction \d+ failed|InstructionError/i, 'contract_revert'],
];

const SendAnswer = objectOf({ result: maybeString });

export function classifySendTransaction(a: Answer): Verdict {
  const { result } = readFields(SendAnswer, a.json);
  if (result !== undefined && isSignature(result)) return { kind: 'accepted', txHash: result };
  const e = readJsonRpcError(a.json);
  if (e) {
    const message = typeof e.message === 'string' ? e.message : JSON.stringify(e.raw).slice(0, 300);
    const data = e.data === undefined ? '' : ` ${JSON.stringify(e.data).slice(0, 600)}`;
    const all = `${message}${data}`;
    if (/AlreadyProcessed|already been processed/i.test(all)) return { kind: 'already_known' };
    if (e.code === -32005 || /node is (unhealthy|behind)/i.test(message)) return { kind: 'node_unavailable', detail: message };
    for (const [pattern, reason] of SOLANA_RULES) if (pattern.test(all)) return { kind: 'rejected', reason, nodeMessage: message };
    return { kind: 'unrecognized', nodeMessage: message };
  }
  return a.status >= 200 && a.status < 300
    ? { kind: 'ambiguous', detail: `HTTP ${a.status} without a signature` }
    : { kind: 'unrecognized', nodeMessage: a.bodyText.slice(0, 300) };
}

function isSignature(text: string): boolean {
  try {
    return base58.decode(text).length === SIGNATURE_BYTES;
  } catch {
    return false;
  }
}

export class SolanaAdapter implements ChainAdapter {
  readonly networkId = CHAIN;
  readonly rpc: SolanaRpc;

  constructor(private readonly deps: SolanaRpcDeps = {}) {
    this.rpc = new SolanaRpc(deps);
  }

  deriveAddress(publicKey: Uint8Array): string {
    if (!(publicKey instanceof Uint8Array) || publicKey.length !== 32) {
      throw new Error(`solana needs a 32-byte Ed25519 public key, got ${publicKey?.length ?? 0} bytes`);
    }
    return base58.encode(publicKey);
  }

  validateAddress(address: string): boolean {
    return isAddress(address);
  }

  /* ---------- reads ---------- */

  /** A token mint as the chain holds it: its token program, decimals and supply; null when the address holds no mint. */
  async readMint(mint: string): Promise<{ program: string; decimals: number; supply: string } | null> {
    const info = await getAccountInfo(mint, 'confirmed', this.rpc);
    if (!info || (info.owner !== SPL_TOKEN_PROGRAM_ID && info.owner !== TOKEN_2022_PROGRAM_ID) || info.parsed?.type !== 'mint') return null;
    const { decimals, supply } = info.parsed.info;
    if (typeof decimals !== 'number' || typeof supply !== 'string' || !/^\d+$/.test(supply)) return null;
    return { program: info.owner, decimals, supply };
  }

  async getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        const mode = this.rpc.mode();
        const [lamports, accounts] = await Promise.all([getBalance(address, 'confirmed', this.rpc), getAllTokenAccounts(address, 'confirmed', this.rpc)]);
        const out: BalanceEntry[] = [{ tokenId: NATIVE_TOKEN_ID, symbol: SYMBOL, balance: sol(lamports), balanceRaw: lamports.toString() }];
        const byMint = new Map<string, { amount: bigint; decimals: number }>();
        for (const a of accounts) {
          const prev = byMint.get(a.mint);
          byMint.set(a.mint, { amount: (prev?.amount ?? 0n) + BigInt(a.amount), decimals: a.decimals });
        }
        // Only tokens the registry knows are listed; unknown mints are often unsolicited.
        for (const [mint, { amount, decimals }] of byMint) {
          const token = tokenRegistry.getByContract(CHAIN, mint);
          if (!token) continue;
          // A token account carries its mint's decimals: the registry counts an unlisted token in them.
          if (token.origin !== undefined) reportChainDecimals(CHAIN, mint, decimals, mode);
          out.push({
            tokenId: token.id,
            symbol: token.symbol,
            balance: formatRawAmount(amount, decimals),
            balanceRaw: amount.toString(),
            contractAddress: mint,
          });
        }
        // An added or discovered token the wallet holds none of has no token account to say
        // its decimals: its mint is read, so that it can be swapped to as well.
        const unheld = tokenRegistry
          .getAll()
          .filter((t) => t.networkId === CHAIN && t.origin !== undefined && t.contractAddress !== undefined && !byMint.has(t.contractAddress));
        await Promise.all(
          unheld.map(async (t) => {
            const mint = t.contractAddress as string;
            if (tokenRegistry.withChainDecimals(t)) return;
            const read = await this.readMint(mint).catch(() => null);
            if (read) reportChainDecimals(CHAIN, mint, read.decimals, mode);
          }),
        );
        return out;
      },
      CHAIN,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  /* ---------- building ---------- */

  async buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(() => this.build(params), CHAIN, WalletErrorCode.BUILD_FAILED);
  }

  private mintOf(params: TransferParams): string | null {
    const contract = (params.contractAddress ?? '').trim();
    if (contract !== '') return contract;
    if (params.tokenId && params.tokenId !== NATIVE_TOKEN_ID) {
      const t = tokenRegistry.getById(params.tokenId);
      if (!t || t.networkId !== CHAIN || !t.contractAddress)
        throw walletError(`Unknown Solana token ${params.tokenId}.`, WalletErrorCode.INVALID_CONFIGURATION);
      return t.contractAddress;
    }
    return null;
  }

  private async build(params: TransferParams): Promise<UnsignedTransaction> {
    if (!isAddress(params.from)) throw walletError('The sending address is not a Solana address.', WalletErrorCode.INVALID_ADDRESS);
    if (!isAddress(params.to)) throw walletError("The recipient address isn't a valid Solana address.", WalletErrorCode.INVALID_ADDRESS);
    const mint = this.mintOf(params);
    if (mint !== null && !isAddress(mint)) throw walletError("The token's mint address is not a Solana address.", WalletErrorCode.INVALID_CONFIGURATION);
    const mode = params.networkMode ?? this.rpc.mode();
    return mint === null ? this.buildSol(params, mode) : this.buildSpl(params, mint, mode);
  }

  private async buildSol(params: TransferParams, mode: NetworkMode): Promise<UnsignedTransaction> {
    const amount = sendUnits(params.amount, { decimals: DECIMALS, symbol: 'SOL', chain: CHAIN });
    const [balance, recipient, rentMinimum, blockhash] = await Promise.all([
      getBalance(params.from, 'confirmed', this.rpc),
      getBalance(params.to, 'confirmed', this.rpc),
      getMinimumBalanceForRentExemption(0, this.rpc),
      getLatestBlockhash(this.rpc),
    ]);
    const fee = LAMPORTS_PER_SIGNATURE;
    const required = amount + fee;
    if (balance < required) {
      throw walletError(
        `Not enough SOL: this send needs ${sol(required)} SOL with the network fee, and the address holds ${sol(balance)} SOL.`,
        WalletErrorCode.INSUFFICIENT_FUNDS,
        { required: required.toString(), available: balance.toString(), symbol: SYMBOL },
      );
    }
    const left = balance - required;
    if (left > 0n && left < rentMinimum) {
      throw walletError(
        `This send would leave ${sol(left)} SOL, less than the ${sol(rentMinimum)} SOL a Solana account must keep. Send less, or everything but the fee.`,
        WalletErrorCode.INSUFFICIENT_FUNDS,
        { required: required.toString(), available: balance.toString(), symbol: SYMBOL },
      );
    }
    if (recipient === 0n && amount < rentMinimum && params.to !== params.from) {
      throw walletError(`A new Solana account needs at least ${sol(rentMinimum)} SOL.`, WalletErrorCode.DUST_THRESHOLD);
    }
    const extras = extrasOf(params);
    const message = compileLegacyMessage(params.from, withExtras([transferSolInstruction(params.from, params.to, amount)], extras), blockhash.blockhash);
    const raw: SolanaRawTransaction = {
      kind: 'sol',
      from: params.from,
      to: params.to,
      amount: amount.toString(),
      decimals: DECIMALS,
      createsAccount: false,
      ...extrasRecord(extras),
      wire: wireOf(message),
      recentBlockhash: blockhash.blockhash,
      lastValidBlockHeight: blockhash.lastValidBlockHeight,
      networkMode: mode,
      fee: fee.toString(),
    };
    return { networkId: CHAIN, raw, estimatedFee: sol(fee), estimatedFeeRaw: fee.toString() };
  }

  /** A Token-2022 mint's transfer fee and hook, read from its bytes. */
  private async transferRules(mint: string): Promise<MintTransferRules> {
    const account = await getAccountData(mint, 'confirmed', this.rpc);
    if (!account || account.owner !== TOKEN_2022_PROGRAM_ID)
      throw walletError("The token's mint account was not found on Solana.", WalletErrorCode.INVALID_CONFIGURATION);
    try {
      return readMintTransferRules(account.data);
    } catch (e) {
      throw walletError(`The token's mint could not be read: ${e instanceof Error ? e.message : String(e)}.`, WalletErrorCode.INVALID_CONFIGURATION);
    }
  }

  private async buildSpl(params: TransferParams, mint: string, mode: NetworkMode): Promise<UnsignedTransaction> {
    const readIn = this.rpc.mode();
    const mintInfo = await getAccountInfo(mint, 'confirmed', this.rpc);
    if (!mintInfo || (mintInfo.owner !== SPL_TOKEN_PROGRAM_ID && mintInfo.owner !== TOKEN_2022_PROGRAM_ID) || mintInfo.parsed?.type !== 'mint') {
      throw walletError("The token's mint account was not found on Solana.", WalletErrorCode.INVALID_CONFIGURATION);
    }
    const tokenProgram = mintInfo.owner;
    const decimals = Number(mintInfo.parsed.info.decimals);
    if (!Number.isInteger(decimals) || decimals < 0 || decimals > 19) throw new Error('the mint reports unreadable decimals');
    // The registry counts an unlisted token in its mint's decimals wherever else it is shown or swapped.
    if (tokenRegistry.getByContract(CHAIN, mint)?.origin !== undefined) reportChainDecimals(CHAIN, mint, decimals, readIn);
    const amount = sendUnits(params.amount, { decimals, symbol: tokenRegistry.getByContract(CHAIN, mint)?.symbol ?? 'This token', chain: CHAIN });
    const rules = tokenProgram === TOKEN_2022_PROGRAM_ID ? await this.transferRules(mint) : null;
    if (rules?.transferHookProgram) {
      throw walletError('This token uses a transfer hook, which Qarn cannot send yet.', WalletErrorCode.INVALID_CONFIGURATION, {
        transferHookProgram: rules.transferHookProgram,
      });
    }

    const [lamports, accounts, toInfo, blockhash, keep, epoch] = await Promise.all([
      getBalance(params.from, 'confirmed', this.rpc),
      getAllTokenAccounts(params.from, 'confirmed', this.rpc),
      getAccountInfo(params.to, 'confirmed', this.rpc),
      getLatestBlockhash(this.rpc),
      getMinimumBalanceForRentExemption(0, this.rpc),
      rules?.transferFee ? getEpoch('confirmed', this.rpc) : Promise.resolve(0n),
    ]);
    const transferFee = rules?.transferFee ? transferFeeOf(rules.transferFee, epoch, amount) : 0n;
    const own = deriveAssociatedTokenAddress(params.from, mint, tokenProgram);
    const holdings = accounts.filter((a) => a.mint === mint && a.tokenProgram === tokenProgram && a.state !== 'frozen');
    const held = holdings.reduce((s, a) => s + BigInt(a.amount), 0n);
    const source: TokenAccount | undefined =
      holdings.find((a) => a.address === own && BigInt(a.amount) >= amount) ?? holdings.find((a) => BigInt(a.amount) >= amount);
    const symbol = tokenRegistry.getByContract(CHAIN, mint)?.symbol ?? 'tokens';
    if (!source) {
      throw walletError(
        `Not enough ${symbol}: this send needs ${formatRawAmount(amount, decimals)} and the address holds ${formatRawAmount(held, decimals)}.`,
        WalletErrorCode.INSUFFICIENT_FUNDS,
        { required: amount.toString(), available: held.toString(), symbol },
      );
    }

    // The recipient may be given as a token account of this mint; any other token account is refused.
    let destination: string;
    let createsAccount = false;
    /** Lamports already lying at the address of the recipient's account still to be opened. */
    let prefunded = 0n;
    if (toInfo && (toInfo.owner === SPL_TOKEN_PROGRAM_ID || toInfo.owner === TOKEN_2022_PROGRAM_ID) && toInfo.parsed?.type === 'account') {
      if (toInfo.parsed.info.mint !== mint || toInfo.owner !== tokenProgram) {
        throw walletError('The recipient is a token account of another token.', WalletErrorCode.INVALID_ADDRESS);
      }
      destination = params.to;
    } else if (toInfo && (toInfo.owner === SPL_TOKEN_PROGRAM_ID || toInfo.owner === TOKEN_2022_PROGRAM_ID)) {
      throw walletError('The recipient address is a token mint, not a wallet.', WalletErrorCode.INVALID_ADDRESS);
    } else {
      destination = deriveAssociatedTokenAddress(params.to, mint, tokenProgram);
      const existing = await getAccountInfo(destination, 'confirmed', this.rpc);
      if (existing === null || existing.owner === SYSTEM_PROGRAM_ID) {
        // No account yet, or only lamports someone sent to its address: the associated
        // token account program opens the account over them.
        createsAccount = true;
        prefunded = existing?.lamports ?? 0n;
      } else if (existing.owner !== tokenProgram || existing.parsed?.type !== 'account' || existing.parsed.info.mint !== mint) {
        throw walletError(
          "The recipient's token account address holds another kind of account, so the tokens cannot be delivered.",
          WalletErrorCode.INVALID_ADDRESS,
        );
      } else if (existing.parsed.info.owner !== params.to) {
        // The classic token program lets an account's owner be handed on, associated accounts included:
        // the tokens would belong to that other address, not to the recipient shown.
        throw walletError(
          "The recipient's token account has been handed to another address: tokens sent to this recipient would not be theirs.",
          WalletErrorCode.INVALID_ADDRESS,
        );
      }
    }
    const rentExempt = createsAccount ? await getMinimumBalanceForRentExemption(associatedAccountSize(tokenProgram, mintInfo), this.rpc) : 0n;
    const rent = rentExempt > prefunded ? rentExempt - prefunded : 0n;
    const fee = LAMPORTS_PER_SIGNATURE;
    const opens = createsAccount ? " and open the recipient's token account" : '';
    if (lamports < fee + rent) {
      throw walletError(`You don't have enough SOL to pay the network fee${opens}: ${sol(fee + rent)} SOL is needed.`, WalletErrorCode.INSUFFICIENT_GAS, {
        required: (fee + rent).toString(),
        available: lamports.toString(),
        symbol: SYMBOL,
      });
    }
    // The paying account must end empty or still rent-exempt; the network refuses anything between.
    const left = lamports - fee - rent;
    if (left > 0n && left < keep) {
      throw walletError(
        `Paying the network fee${opens} would leave ${sol(left)} SOL, less than the ${sol(keep)} SOL a Solana account must keep. Add SOL to this address first.`,
        WalletErrorCode.INSUFFICIENT_GAS,
        { required: (fee + rent).toString(), available: lamports.toString(), symbol: SYMBOL },
      );
    }
    const instructions: Instruction[] = [];
    if (createsAccount) instructions.push(createAssociatedAccountIdempotent(params.from, destination, params.to, mint, tokenProgram));
    instructions.push(
      rules
        ? transferCheckedWithFeeInstruction(source.address, mint, destination, params.from, amount, decimals, transferFee)
        : transferCheckedInstruction(source.address, mint, destination, params.from, amount, decimals, tokenProgram),
    );
    const extras = extrasOf(params);
    const message = compileLegacyMessage(params.from, withExtras(instructions, extras), blockhash.blockhash);
    const raw: SolanaRawTransaction = {
      kind: 'spl',
      from: params.from,
      to: params.to,
      amount: amount.toString(),
      decimals,
      mint,
      tokenProgram,
      destination,
      ...(rules ? { transferFee: transferFee.toString() } : {}),
      createsAccount,
      ...extrasRecord(extras),
      wire: wireOf(message),
      recentBlockhash: blockhash.blockhash,
      lastValidBlockHeight: blockhash.lastValidBlockHeight,
      networkMode: mode,
      fee: fee.toString(),
    };
    const total = fee + rent;
    return { networkId: CHAIN, raw, estimatedFee: sol(total), estimatedFeeRaw: total.toString() };
  }

  /* ---------- signing ---------- */

  async signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const raw = tx.raw as SolanaRawTransaction;
        if (!raw || typeof raw.wire !== 'string' || !isAddress(raw.from)) throw new Error('not a Solana transaction built by this wallet');
        const { publicKey } = await signer.getPublicKey(CHAIN, accountIndex);
        if (this.deriveAddress(Uint8Array.from(publicKey)) !== raw.from) throw new Error("the signer's key does not belong to the sending address");
        const unsigned = base64.decode(raw.wire);
        const signed = await signSolanaTransaction({ signer, accountIndex, walletPubkey: raw.from }, unsigned);
        if (!(signed instanceof Uint8Array)) throw new Error(signed.kind === 'sign_failed' ? signed.message : `could not sign (${signed.kind})`);
        const parsed = parseSolanaTransaction(signed);
        if ('kind' in parsed) throw new Error(`the signed transaction is malformed: ${parsed.reason}`);
        const serialized = base64.encode(signed);
        const txHash = solanaTxIdFromWire(serialized) ?? undefined;
        const out: SignedTransaction = { networkId: CHAIN, serialized };
        if (txHash) out.txHash = txHash;
        return out;
      },
      CHAIN,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  /* ---------- broadcasting ---------- */

  async broadcastTransaction(tx: SignedTransaction, options: BroadcastOptions = {}): Promise<Result<BroadcastSuccess, WalletError>> {
    const prior = options.priorDeliveryPossible === true;
    let localHash: string | null = tx.txHash ?? null;
    try {
      const wire = typeof tx.serialized === 'string' ? tx.serialized : base64.encode(tx.serialized);
      localHash = solanaTxIdFromWire(wire) ?? localHash;
      const body = rpcBody('sendTransaction', [wire, { encoding: 'base64', preflightCommitment: 'confirmed', maxRetries: 5 }]);
      const result = await runBroadcast({
        providers: broadcastProviders(this.rpc.endpoints(), () => ({ method: 'POST', path: '', body }), classifySendTransaction, this.rpc.requestOptions()),
        chain: CHAIN,
        localTxHash: localHash,
        priorDeliveryPossible: prior,
      });
      if (!result.ok) return err(WalletError.fromBroadcastFailure(result.error, CHAIN));
      // A transaction's id is its first signature: a node naming another has named
      // some other transaction, which is not the one to follow.
      const id = localHash ?? result.value.txHash;
      return ok({ txHash: id, explorerUrl: this.explorerUrl(id) });
    } catch (e) {
      return err(broadcastThrowError({ error: e, priorDeliveryPossible: prior, chainLabel: 'Solana', chain: CHAIN, txHash: localHash }));
    }
  }

  private explorerUrl(signature: string): string {
    try {
      return getExplorerTxUrl(CHAIN, signature, this.rpc.mode());
    } catch {
      return '';
    }
  }

  /* ---------- status and history ---------- */

  async getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    if (typeof txHash !== 'string' || !isSignature(txHash)) {
      return err(invalidTxIdFailure({ chain: CHAIN, what: 'a Solana transaction signature', txHash: String(txHash) }));
    }
    return runStatusLookup(CHAIN, async (): Promise<TransactionStatus> => {
      const s = await getSignatureStatus(txHash, this.rpc);
      if (!s) return { kind: 'not_found' };
      if (s.err !== null && s.err !== undefined) return { kind: 'failed', reason: JSON.stringify(s.err).slice(0, 200) };
      return s.confirmationStatus === 'confirmed' || s.confirmationStatus === 'finalized' ? { kind: 'confirmed' } : { kind: 'pending' };
    });
  }

  async getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        const signatures = await getSignaturesForAddress(address, Math.max(1, Math.min(limit, 100)), this.rpc);
        const out: HistoryEntry[] = [];
        for (const s of signatures) {
          const t = await getTransaction(s.signature, this.rpc);
          const entry = t ? historyEntry(address, s.signature, t, this.explorerUrl(s.signature)) : null;
          if (entry) out.push(entry);
        }
        return out;
      },
      CHAIN,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  async estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        let total = LAMPORTS_PER_SIGNATURE;
        const mint = this.mintOf(params);
        if (mint !== null && isAddress(params.to) && isAddress(mint)) {
          const mintInfo = await getAccountInfo(mint, 'confirmed', this.rpc);
          const program = mintInfo?.owner === TOKEN_2022_PROGRAM_ID ? TOKEN_2022_PROGRAM_ID : SPL_TOKEN_PROGRAM_ID;
          const toInfo = await getAccountInfo(params.to, 'confirmed', this.rpc);
          const isTokenAccount = toInfo?.parsed?.type === 'account';
          const existing = isTokenAccount ? null : await getAccountInfo(deriveAssociatedTokenAddress(params.to, mint, program), 'confirmed', this.rpc);
          if (!isTokenAccount && (existing === null || existing.owner === SYSTEM_PROGRAM_ID)) {
            const rent = await getMinimumBalanceForRentExemption(associatedAccountSize(program, mintInfo), this.rpc);
            const prefunded = existing?.lamports ?? 0n;
            total += rent > prefunded ? rent - prefunded : 0n;
          }
        }
        // Solana's fee does not depend on a speed choice without priority fees, which this wallet does not add.
        const option = { fee: sol(total), feeRaw: total.toString(), timeEstimate: '~1 sec' };
        return { slow: option, medium: option, fast: option };
      },
      CHAIN,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}

interface TokenBalanceRow {
  mint: string;
  owner?: string;
  uiTokenAmount: { amount: string; decimals: number };
}

function tokenRows(list: unknown): TokenBalanceRow[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (r): r is TokenBalanceRow =>
      typeof r === 'object' &&
      r !== null &&
      typeof (r as TokenBalanceRow).mint === 'string' &&
      typeof (r as TokenBalanceRow).uiTokenAmount?.amount === 'string',
  );
}

const TransactionKeys = objectOf({ message: maybe(objectOf({ accountKeys: anyValue })) });
const AccountKey = objectOf({ pubkey: maybeString });

function accountKeysOf(t: { transaction: unknown }): string[] {
  const keys = readFields(TransactionKeys, t.transaction).message?.accountKeys;
  if (!Array.isArray(keys)) return [];
  return keys.map((k) => (typeof k === 'string' ? k : (readFields(AccountKey, k).pubkey ?? '')));
}

/** A history entry for the wallet from a parsed transaction: a known token's change if there is one, else SOL. */
function historyEntry(address: string, signature: string, t: Awaited<ReturnType<typeof getTransaction>> & object, explorerUrl: string): HistoryEntry | null {
  const meta = t.meta;
  if (!meta) return null;
  const keys = accountKeysOf(t);
  const index = keys.indexOf(address);
  const fee = BigInt(meta.fee ?? 0);
  const feePayer = index === 0;
  const base = {
    txHash: signature,
    networkId: CHAIN,
    timestamp: t.blockTime ?? 0,
    status: (meta.err === null || meta.err === undefined ? 'confirmed' : 'failed') as HistoryEntry['status'],
    fee: sol(feePayer ? fee : 0n),
    blockNumber: t.slot ?? 0,
    explorerUrl,
  };
  const sum = (rows: TokenBalanceRow[], mint: string) =>
    rows.filter((r) => r.owner === address && r.mint === mint).reduce((s, r) => s + BigInt(r.uiTokenAmount.amount), 0n);
  const pre = tokenRows(meta.preTokenBalances);
  const post = tokenRows(meta.postTokenBalances);
  for (const mint of new Set([...pre, ...post].filter((r) => r.owner === address).map((r) => r.mint))) {
    const token = tokenRegistry.getByContract(CHAIN, mint);
    if (!token) continue;
    const delta = sum(post, mint) - sum(pre, mint);
    if (delta === 0n) continue;
    const amount = delta < 0n ? -delta : delta;
    const counterpart = [...pre, ...post].find((r) => r.mint === mint && r.owner !== address)?.owner ?? '';
    return {
      ...base,
      from: delta < 0n ? address : counterpart,
      to: delta < 0n ? counterpart : address,
      amount: formatRawAmount(amount, token.decimals),
      amountRaw: amount.toString(),
      symbol: token.symbol,
      tokenId: token.id,
      contractAddress: mint,
      direction: delta < 0n ? 'sent' : 'received',
    };
  }
  if (index < 0) return null;
  const before = BigInt(meta.preBalances?.[index] ?? 0);
  const after = BigInt(meta.postBalances?.[index] ?? 0);
  const delta = after - before + (feePayer ? fee : 0n);
  // A transaction someone else paid for that moved none of this wallet's SOL or tokens only names it (a zero token
  // transfer, an account listed to plant a look-alike sender): not this wallet's transfer.
  if (delta === 0n && !feePayer) return null;
  const amount = delta < 0n ? -delta : delta;
  const other = keys.find((k, i) => i !== index && k !== SYSTEM_PROGRAM_ID && k !== '') ?? '';
  return {
    ...base,
    from: delta < 0n ? address : other,
    to: delta < 0n ? other : address,
    amount: sol(amount),
    amountRaw: amount.toString(),
    symbol: SYMBOL,
    tokenId: NATIVE_TOKEN_ID,
    direction: delta === 0n ? 'self' : delta < 0n ? 'sent' : 'received',
  };
}
