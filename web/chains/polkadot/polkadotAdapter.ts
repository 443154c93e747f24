import { ed25519 } from '@noble/curves/ed25519.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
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
import { maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { dataText, fallbackVerdict, readJsonRpcError, reasonByPattern } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';
import { err, type Result } from '../../core/errors/result';
import { assertNativeOnlySend, invalidTxIdFailure, statusLookupFailure, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { formatRawAmount, parseUnitsTruncating, sendUnits } from '../../core/amount/amounts';
import { broadcastToProviders, lowerHash, sameHexId } from '../broadcast';
import { getNativeCurrency, type NativeCurrency } from '../registry';
import { ASSET_HUB_GENESIS, DOT_TOKEN_ID, EXISTENTIAL_DEPOSIT, POLKADOT_LABEL, POLKADOT_NETWORK, SS58_PREFIX } from './constants';
import { extrinsicHash, signedExtrinsic, signingPayload, type TransferFields } from './extrinsic';
import { fetchAccountBalance, fetchChainState, fetchPartialFee, substrateEndpoints, type SubstrateOptions } from './rpc';
import { decodeSs58, encodeSs58 } from './ss58';

/*
 * DOT transfers on Polkadot Asset Hub: balances.transfer_keep_alive built
 * as a SCALE extrinsic here and signed with the account's Ed25519 key. A
 * transfer that would create a recipient below the existential deposit, or
 * take the sender below it, is refused before signing (the chain would
 * refuse the first and remove the account, losing its remainder, for the
 * second). Planck and amounts convert with the decimals of the mode's chain:
 * 10 for DOT, 12 for Westend's coin.
 */

export interface PolkadotTxRaw {
  kind: 'polkadot-transfer';
  mode: NetworkMode;
  from: string;
  to: string;
  amount: string;
  nonce: string;
  specVersion: number;
  transactionVersion: number;
  genesisHash: string;
  blockNumber: string;
  blockHash: string;
}

const hex32 = z.string().regex(/^[0-9a-f]{64}$/);
const RawSchema = z.object({
  kind: z.literal('polkadot-transfer'),
  mode: z.enum(['mainnet', 'testnet']),
  from: z.string(),
  to: z.string(),
  amount: z.string().regex(/^\d+$/),
  nonce: z.string().regex(/^\d+$/),
  specVersion: z.number().int().nonnegative(),
  transactionVersion: z.number().int().nonnegative(),
  genesisHash: hex32,
  blockNumber: z.string().regex(/^\d+$/),
  blockHash: hex32,
});

export interface PolkadotAdapterOptions {
  api?: SubstrateOptions;
}

const U128_MAX = (1n << 128n) - 1n;

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, POLKADOT_NETWORK);
}

function amountOf(planck: bigint, coin: NativeCurrency): string {
  return formatRawAmount(planck, coin.decimals);
}

export function polkadotFields(raw: PolkadotTxRaw): TransferFields {
  if (raw.genesisHash !== ASSET_HUB_GENESIS[raw.mode]) {
    throw fail(
      `The node answered for another chain (genesis 0x${raw.genesisHash.slice(0, 8)}…) than ${raw.mode === 'mainnet' ? 'Polkadot Asset Hub' : 'Westend Asset Hub'}: nothing was signed`,
      WalletErrorCode.REPLAY_PROTECTION,
    );
  }
  const to = decodeSs58(raw.to, SS58_PREFIX[raw.mode]);
  if (!to) throw fail('The transfer names an unreadable Asset Hub address', WalletErrorCode.SIGNING_FAILED);
  return {
    to,
    amount: BigInt(raw.amount),
    nonce: BigInt(raw.nonce),
    specVersion: raw.specVersion,
    transactionVersion: raw.transactionVersion,
    genesisHash: hexToBytes(raw.genesisHash),
    blockNumber: BigInt(raw.blockNumber),
    blockHash: hexToBytes(raw.blockHash),
  };
}

const INVALID_REASONS: ReadonlyArray<[RegExp, RejectReason | 'already_known']> = [
  [/already imported/i, 'already_known'],
  [/inability to pay|payment|funds/i, 'insufficient_funds'],
  [/outdated|stale/i, 'nonce_conflict'],
  [/future/i, 'nonce_conflict'],
  [/ancient|birth|expired/i, 'expired'],
  [/bad signature|badproof|bad proof/i, 'bad_signature'],
  [/priority is too low|too low priority/i, 'fee_too_low'],
  [/existential|below minimum|too low/i, 'below_minimum'],
];

const SubmitAnswer = objectOf({ result: maybeString });

/** Judges a node's answer to author_submitExtrinsic. */
export function classifyPolkadotBroadcast(a: Answer): Verdict {
  const { result } = readFields(SubmitAnswer, a.json);
  if (result !== undefined && /^0x[0-9a-fA-F]{64}$/.test(result)) return { kind: 'accepted', txHash: result.toLowerCase() };
  const e = readJsonRpcError(a.json);
  if (e) {
    const code = e.code ?? 0;
    const message = sanitizeTechnicalLine(`${String(e.message ?? '')}${e.data === undefined ? '' : `: ${dataText(e.data)}`}`);
    // 1010 invalid, 1011 unknown validity, 1012 temporarily banned, 1013 already imported, 1014 priority too low.
    if (code === 1013) return { kind: 'already_known' };
    if (code === 1010 || code === 1014 || code === 1012) {
      const r = reasonByPattern(INVALID_REASONS, message) ?? (code === 1014 ? 'fee_too_low' : 'other');
      if (r === 'already_known') return { kind: 'already_known' };
      return { kind: 'rejected', reason: r, nodeMessage: message };
    }
    return { kind: 'unrecognized', nodeMessage: message || `error ${code}` };
  }
  return fallbackVerdict(a.status, sanitizeTechnicalLine(a.bodyText || `HTTP ${a.status}`));
}

export class PolkadotAdapter implements ChainAdapter {
  readonly networkId = POLKADOT_NETWORK;

  constructor(private readonly opts: PolkadotAdapterOptions = {}) {}

  private get api(): SubstrateOptions | undefined {
    return this.opts.api;
  }

  private mode(): NetworkMode {
    return this.opts.api?.mode ?? currentNetworkMode();
  }

  /** The native coin of the mode's chain, whose decimals every planck amount is read and written with. */
  private coin(mode: NetworkMode): NativeCurrency {
    return getNativeCurrency(POLKADOT_NETWORK, mode);
  }

  deriveAddress(publicKey: Uint8Array): string {
    if (publicKey.length !== 32) throw fail('An Asset Hub address needs a 32-byte Ed25519 public key', WalletErrorCode.INVALID_KEY);
    return encodeSs58(publicKey, SS58_PREFIX[this.mode()]);
  }

  validateAddress(address: string): boolean {
    return decodeSs58(address, SS58_PREFIX[this.mode()]) !== null;
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        const mode = this.mode();
        const coin = this.coin(mode);
        const id = decodeSs58(address, SS58_PREFIX[mode]);
        if (!id) throw fail('Invalid Asset Hub address', WalletErrorCode.INVALID_ADDRESS);
        const b = await fetchAccountBalance(id, this.api);
        const total = b.free + b.reserved;
        const entry: BalanceEntry = { tokenId: DOT_TOKEN_ID, symbol: coin.symbol, balance: amountOf(total, coin), balanceRaw: total.toString() };
        if (total > 0n) {
          const spendable = this.spendable(mode, b.free, b.reserved, b.frozen);
          const reserved = total - spendable;
          entry.reserve = {
            reserved: amountOf(reserved, coin),
            reservedRaw: reserved.toString(),
            spendable: amountOf(spendable, coin),
            spendableRaw: spendable.toString(),
          };
        }
        return [entry];
      },
      POLKADOT_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  /** What can leave the account and keep it alive: free minus what frozen funds and the existential deposit hold back. */
  private spendable(mode: NetworkMode, free: bigint, reserved: bigint, frozen: bigint): bigint {
    const ed = EXISTENTIAL_DEPOSIT[mode];
    const untouchable = frozen > reserved ? frozen - reserved : 0n;
    const keep = untouchable > ed ? untouchable : ed;
    return free > keep ? free - keep : 0n;
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      const mode = this.mode();
      const coin = this.coin(mode);
      assertNativeOnlySend(params, { chain: POLKADOT_NETWORK, chainName: POLKADOT_LABEL, symbol: coin.symbol, tokenId: DOT_TOKEN_ID });
      const prefix = SS58_PREFIX[mode];
      if (!decodeSs58(params.from, prefix)) throw fail('Invalid Asset Hub sender address', WalletErrorCode.INVALID_ADDRESS);
      const toText = typeof params.to === 'string' ? params.to.trim() : '';
      const to = decodeSs58(toText, prefix);
      if (!to) throw fail('Invalid Asset Hub recipient address', WalletErrorCode.INVALID_ADDRESS);
      if (toText === params.from) throw fail(`An account cannot send ${coin.symbol} to itself`, WalletErrorCode.INVALID_ADDRESS);
      if (params.memo) throw fail('Asset Hub transfers from this wallet carry no memo', WalletErrorCode.INVALID_CONFIGURATION);
      const amount = sendUnits(params.amount, { decimals: coin.decimals, symbol: coin.symbol, chain: POLKADOT_NETWORK, max: U128_MAX });

      const [state, sender, recipient] = await Promise.all([
        fetchChainState(params.from, this.api),
        fetchAccountBalance(decodeSs58(params.from, prefix)!, this.api),
        fetchAccountBalance(to, this.api),
      ]);
      const ed = EXISTENTIAL_DEPOSIT[mode];
      if (recipient.free + recipient.reserved === 0n && amount < ed) {
        throw fail(
          `The recipient's account is empty: Polkadot Asset Hub needs at least ${amountOf(ed, coin)} ${coin.symbol} to create it`,
          WalletErrorCode.DUST_THRESHOLD,
        );
      }
      const raw: PolkadotTxRaw = {
        kind: 'polkadot-transfer',
        mode,
        from: params.from,
        to: toText,
        amount: amount.toString(),
        nonce: state.nonce.toString(),
        specVersion: state.specVersion,
        transactionVersion: state.transactionVersion,
        genesisHash: bytesToHex(state.genesisHash),
        blockNumber: state.blockNumber.toString(),
        blockHash: bytesToHex(state.blockHash),
      };
      const fields = polkadotFields(raw);
      const dummy = signedExtrinsic(fields, decodeSs58(params.from, prefix)!, new Uint8Array(64));
      const fee = await fetchPartialFee(`0x${bytesToHex(dummy)}`, this.api);
      const spendable = this.spendable(mode, sender.free, sender.reserved, sender.frozen);
      if (amount + fee > spendable) {
        const max = spendable > fee ? spendable - fee : 0n;
        throw fail(
          `Polkadot Asset Hub keeps at least ${amountOf(ed, coin)} ${coin.symbol} in an account, or removes it: at most ${amountOf(max, coin)} ${coin.symbol} can be sent with the network fee`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
        );
      }
      return { networkId: POLKADOT_NETWORK, raw, estimatedFee: amountOf(fee, coin), estimatedFeeRaw: fee.toString() };
    }, POLKADOT_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== POLKADOT_NETWORK) throw fail('Not an Asset Hub transfer this wallet built', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
        const key = await signer.getPublicKey(POLKADOT_NETWORK, accountIndex);
        if (key.scheme !== 'ed25519' || key.publicKey.length !== 32) throw fail('The signer gave no Ed25519 key for Polkadot', WalletErrorCode.SIGNING_FAILED);
        if (encodeSs58(key.publicKey, SS58_PREFIX[raw.mode]) !== raw.from)
          throw fail("The transfer is not from this wallet's Asset Hub address", WalletErrorCode.SIGNING_FAILED);
        const fields = polkadotFields(raw);
        const payload = signingPayload(fields);
        const sig = await signer.signDigest(POLKADOT_NETWORK, accountIndex, payload);
        if (sig.scheme !== 'ed25519' || sig.bytes.length !== 64 || !ed25519.verify(sig.bytes, payload, key.publicKey)) {
          throw fail('The signer answered no valid Ed25519 signature', WalletErrorCode.SIGNING_FAILED);
        }
        const extrinsic = signedExtrinsic(fields, key.publicKey, sig.bytes);
        return { networkId: POLKADOT_NETWORK, serialized: `0x${bytesToHex(extrinsic)}`, txHash: `0x${bytesToHex(extrinsicHash(extrinsic))}` };
      },
      POLKADOT_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: POLKADOT_NETWORK,
      chainLabel: POLKADOT_LABEL,
      tx,
      options,
      endpoints: () => substrateEndpoints(this.api),
      request: () => {
        const hex = typeof tx.serialized === 'string' ? tx.serialized : `0x${bytesToHex(tx.serialized)}`;
        const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'author_submitExtrinsic', params: [hex] });
        return { method: 'POST', path: '', body };
      },
      classify: (answer) => classifyPolkadotBroadcast(answer),
      api: this.api,
      hashForm: lowerHash,
      // The id is the Blake2-256 of the extrinsic, so a node cannot name another.
      sameId: sameHexId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    if (typeof txHash !== 'string' || !/^(0x)?[0-9a-fA-F]{64}$/.test(txHash)) {
      return Promise.resolve(err(invalidTxIdFailure({ chain: POLKADOT_NETWORK, what: 'an Asset Hub extrinsic hash', txHash: String(txHash) })));
    }
    // A node's RPC cannot find an extrinsic by its hash, so the status stays unknown rather than "not found".
    return Promise.resolve(
      err(statusLookupFailure({ chain: POLKADOT_NETWORK, message: 'Asset Hub nodes cannot look up an extrinsic by its hash without an indexer' })),
    );
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    void limit;
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid Asset Hub address', WalletErrorCode.INVALID_ADDRESS);
        return [];
      },
      POLKADOT_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const mode = this.mode();
        const coin = this.coin(mode);
        const prefix = SS58_PREFIX[mode];
        const from = decodeSs58(params?.from ?? '', prefix) ?? new Uint8Array(32);
        const to = decodeSs58(params?.to ?? '', prefix) ?? new Uint8Array(32).fill(1);
        const fields: TransferFields = {
          to,
          amount: parseUnitsTruncating(String(params?.amount ?? '1'), coin.decimals) ?? 10n ** BigInt(coin.decimals),
          nonce: 0n,
          specVersion: 0,
          transactionVersion: 0,
          genesisHash: new Uint8Array(32),
          blockNumber: 0n,
          blockHash: new Uint8Array(32),
        };
        const fee = await fetchPartialFee(`0x${bytesToHex(signedExtrinsic(fields, from, new Uint8Array(64)))}`, this.api);
        const option = { fee: amountOf(fee, coin), feeRaw: fee.toString(), timeEstimate: '~12 sec' };
        return { slow: option, medium: option, fast: option };
      },
      POLKADOT_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}
