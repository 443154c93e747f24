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
import { maybe, maybeString, objectOf, readFields } from '../../core/broadcast/answerSchema';
import { dataText, fallbackVerdict, readJsonRpcError, reasonByPattern } from '../../core/broadcast/classify';
import type { RejectReason } from '../../core/errors/rejectReasons';
import type { Result } from '../../core/errors/result';
import { assertNativeOnlySend, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { broadcastToProviders, lookUpHexTransaction, lowerHash, sameHexId } from '../broadcast';
import { cardanoBaseAddress, decodeCardanoAddress } from './address';
import { fetchCardanoHistory } from './history';
import { ADA_DECIMALS, ADA_SYMBOL, ADA_TOKEN_ID, CARDANO_LABEL, CARDANO_NETWORK, CARDANO_TTL_SLOTS } from './constants';
import { adaOnlyValue, fetchAddressState, fetchConfirmations, fetchFeeParams, fetchTip, koiosEndpoints, type KoiosOptions } from './koios';
import { bodyHash, encodeBody, encodeSignedTx, feeFor, minUtxo, selectAndBuild, type CardanoTxFields } from './tx';

/*
 * ADA transfers from the wallet's base address: ADA-only outputs are
 * selected, the body is encoded as CBOR here, and the payment key signs
 * the body's hash (the signer's Cardano key: the first half of its 64-byte
 * public key). Sends that would fail for Cardano's minimum output value
 * are refused before signing.
 */

export interface CardanoTxRaw {
  kind: 'cardano-tx';
  mode: NetworkMode;
  from: string;
  inputs: Array<{ txHash: string; index: number }>;
  outputs: Array<{ address: string; coin: string }>;
  fee: string;
  ttl: string;
}

const RawSchema = z.object({
  kind: z.literal('cardano-tx'),
  mode: z.enum(['mainnet', 'testnet']),
  from: z.string(),
  inputs: z.array(z.object({ txHash: z.string().regex(/^[0-9a-f]{64}$/), index: z.number().int().nonnegative() })).min(1),
  outputs: z
    .array(z.object({ address: z.string(), coin: z.string().regex(/^\d+$/) }))
    .min(1)
    .max(2),
  fee: z.string().regex(/^\d+$/),
  ttl: z.string().regex(/^\d+$/),
});

export interface CardanoAdapterOptions {
  api?: KoiosOptions;
}

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, CARDANO_NETWORK);
}

function ada(lovelace: bigint): string {
  return formatRawAmount(lovelace, ADA_DECIMALS);
}

/** The encoder's fields of a raw record. */
export function cardanoFields(raw: CardanoTxRaw): CardanoTxFields {
  return {
    inputs: raw.inputs,
    outputs: raw.outputs.map((o) => {
      const address = decodeCardanoAddress(o.address, raw.mode);
      if (!address) throw fail('The transaction names an unreadable Cardano address', WalletErrorCode.SIGNING_FAILED);
      return { address, coin: BigInt(o.coin) };
    }),
    fee: BigInt(raw.fee),
    ttl: BigInt(raw.ttl),
  };
}

const TEXT_REASONS: ReadonlyArray<[RegExp, RejectReason]> = [
  [/unknown.*(output|utxo|input)|bad ?inputs|already (been )?spent/i, 'nonce_conflict'],
  [/outside.*validity|expired|ttl/i, 'expired'],
  [/fee.*too.*small|insufficient.*fee|fee too low/i, 'fee_too_low'],
  [/too ?small|min(imum)?.*(ada|coin|utxo)|below.*minimum/i, 'below_minimum'],
  [/value.*not.*conserved|insufficient/i, 'insufficient_funds'],
  [/signature|witness/i, 'bad_signature'],
  [/deserial|malformed|decod/i, 'malformed'],
];

const SubmitAnswer = objectOf({ result: maybe(objectOf({ transaction: maybe(objectOf({ id: maybeString })) })) });

/** Judges the answer of Koios' Ogmios bridge to submitTransaction. */
export function classifyCardanoBroadcast(a: Answer): Verdict {
  const id = readFields(SubmitAnswer, a.json).result?.transaction?.id;
  if (id !== undefined && /^[0-9a-fA-F]{64}$/.test(id)) return { kind: 'accepted', txHash: id.toLowerCase() };
  const e = readJsonRpcError(a.json);
  if (e) {
    const message = sanitizeTechnicalLine(`${e.code !== undefined ? `${e.code}: ` : ''}${String(e.message ?? '')} ${dataText(e.data)}`.trim());
    const code = e.code ?? 0;
    // Ogmios numbers the ledger's refusals of a submitted transaction 3000 and up.
    if (code >= 3000 && code < 4000) return { kind: 'rejected', reason: reasonByPattern(TEXT_REASONS, message) ?? 'other', nodeMessage: message };
    return { kind: 'unrecognized', nodeMessage: message };
  }
  return fallbackVerdict(a.status, sanitizeTechnicalLine(a.bodyText || `HTTP ${a.status}`));
}

export class CardanoAdapter implements ChainAdapter {
  readonly networkId = CARDANO_NETWORK;

  constructor(private readonly opts: CardanoAdapterOptions = {}) {}

  private get api(): KoiosOptions | undefined {
    return this.opts.api;
  }

  private mode(): NetworkMode {
    return this.opts.api?.mode ?? currentNetworkMode();
  }

  deriveAddress(publicKey: Uint8Array): string {
    if (publicKey.length !== 64) throw fail('A Cardano address needs the 64-byte payment and stake key', WalletErrorCode.INVALID_KEY);
    return cardanoBaseAddress(publicKey, this.mode());
  }

  validateAddress(address: string): boolean {
    return decodeCardanoAddress(address, this.mode()) !== null;
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid Cardano address', WalletErrorCode.INVALID_ADDRESS);
        const state = await fetchAddressState(address, this.api);
        const entry: BalanceEntry = { tokenId: ADA_TOKEN_ID, symbol: ADA_SYMBOL, balance: ada(state.balance), balanceRaw: state.balance.toString() };
        // ADA that sits in an output beside tokens is the address's, but this wallet never spends such an output:
        // it is kept apart so that "available" and Max offer only what a send can take.
        const { spendable } = adaOnlyValue(state);
        const usable = spendable < state.balance ? spendable : state.balance;
        const kept = state.balance - usable;
        if (kept > 0n) entry.reserve = { reserved: ada(kept), reservedRaw: kept.toString(), spendable: ada(usable), spendableRaw: usable.toString() };
        return [entry];
      },
      CARDANO_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      assertNativeOnlySend(params, { chain: CARDANO_NETWORK, chainName: CARDANO_LABEL, symbol: ADA_SYMBOL, tokenId: ADA_TOKEN_ID });
      const mode = this.mode();
      const from = decodeCardanoAddress(params.from, mode);
      if (!from) throw fail('Invalid Cardano sender address', WalletErrorCode.INVALID_ADDRESS);
      const toText = typeof params.to === 'string' ? params.to.trim() : '';
      const to = decodeCardanoAddress(toText, mode);
      if (!to) throw fail('Invalid Cardano recipient address', WalletErrorCode.INVALID_ADDRESS);
      if (params.memo) throw fail('Cardano transfers from this wallet carry no memo', WalletErrorCode.INVALID_CONFIGURATION);
      const amount = sendUnits(params.amount, { decimals: ADA_DECIMALS, symbol: ADA_SYMBOL, chain: CARDANO_NETWORK, max: (1n << 64n) - 1n });

      const [state, tip] = await Promise.all([fetchAddressState(params.from, this.api), fetchTip(this.api)]);
      const feeParams = await fetchFeeParams(tip.epoch, this.api);
      const minimum = minUtxo(to, amount, feeParams);
      if (amount < minimum) {
        throw fail(`Cardano needs at least ${ada(minimum)} ADA in every output: this amount is below it`, WalletErrorCode.DUST_THRESHOLD);
      }
      const ttl = tip.slot + BigInt(CARDANO_TTL_SLOTS);
      const sel = selectAndBuild(state.utxos, to, from, amount, ttl, feeParams);
      if (!sel.ok) {
        if (sel.smallChange) {
          throw fail(
            `The ${ada(sel.smallChange.change)} ADA left over would be below Cardano's minimum of ${ada(sel.smallChange.minimum)} ADA for an output: send ${ada(sel.smallChange.sendAll)} ADA to empty the address, or less to keep a valid change`,
            WalletErrorCode.DUST_THRESHOLD,
          );
        }
        const { besideTokens } = adaOnlyValue(state);
        const kept = besideTokens > 0n ? ` (${ada(besideTokens)} ADA more is held beside tokens, which this wallet does not spend)` : '';
        throw new WalletError(
          `Not enough ADA: this needs ${ada(sel.needed)} ADA with the network fee and the address can spend ${ada(sel.available)} ADA${kept}`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
          CARDANO_NETWORK,
          undefined,
          { required: sel.needed.toString(), available: sel.available.toString(), symbol: ADA_SYMBOL },
        );
      }
      const f = sel.fields;
      const raw: CardanoTxRaw = {
        kind: 'cardano-tx',
        mode,
        from: params.from,
        inputs: f.inputs,
        outputs: f.outputs.map((o, i) => ({ address: i === 0 ? toText : params.from, coin: o.coin.toString() })),
        fee: f.fee.toString(),
        ttl: f.ttl.toString(),
      };
      return { networkId: CARDANO_NETWORK, raw, estimatedFee: ada(f.fee), estimatedFeeRaw: f.fee.toString() };
    }, CARDANO_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== CARDANO_NETWORK) throw fail('Not a Cardano transaction this wallet built', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
        const key = await signer.getPublicKey(CARDANO_NETWORK, accountIndex);
        if (key.scheme !== 'ed25519' || key.publicKey.length !== 64) throw fail('The signer gave no Cardano key', WalletErrorCode.SIGNING_FAILED);
        if (cardanoBaseAddress(key.publicKey, raw.mode) !== raw.from)
          throw fail("The transaction is not from this wallet's Cardano address", WalletErrorCode.SIGNING_FAILED);
        const body = encodeBody(cardanoFields(raw));
        const hash = bodyHash(body);
        const vkey = key.publicKey.slice(0, 32);
        const sig = await signer.signDigest(CARDANO_NETWORK, accountIndex, hash);
        if (sig.scheme !== 'ed25519' || sig.bytes.length !== 64 || !ed25519.verify(sig.bytes, hash, vkey)) {
          throw fail('The signer answered no valid Ed25519 signature', WalletErrorCode.SIGNING_FAILED);
        }
        return { networkId: CARDANO_NETWORK, serialized: bytesToHex(encodeSignedTx(body, vkey, sig.bytes)), txHash: bytesToHex(hash) };
      },
      CARDANO_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: CARDANO_NETWORK,
      chainLabel: CARDANO_LABEL,
      tx,
      options,
      endpoints: () => koiosEndpoints(this.api),
      request: () => {
        const cbor = typeof tx.serialized === 'string' ? tx.serialized : bytesToHex(tx.serialized);
        hexToBytes(cbor);
        // Koios passes JSON-RPC to Ogmios, which takes the transaction as hex text (the proxy carries text bodies only).
        const body = JSON.stringify({ jsonrpc: '2.0', method: 'submitTransaction', params: { transaction: { cbor } }, id: null });
        return { method: 'POST', path: '/ogmios', body };
      },
      classify: (answer) => classifyCardanoBroadcast(answer),
      api: this.api,
      hashForm: lowerHash,
      // The id is the Blake2b-256 of the body, so a node cannot name another.
      sameId: sameHexId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    return lookUpHexTransaction(CARDANO_NETWORK, 'a Cardano transaction id', txHash, async (): Promise<TransactionStatus> => {
      const n = await fetchConfirmations(txHash.toLowerCase(), this.api);
      return n !== null && n > 0 ? { kind: 'confirmed' } : { kind: 'not_found' };
    });
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid Cardano address', WalletErrorCode.INVALID_ADDRESS);
        return fetchCardanoHistory(address, limit, this.api);
      },
      CARDANO_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  estimateFee(params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const tip = await fetchTip(this.api);
        const feeParams = await fetchFeeParams(tip.epoch, this.api);
        // A typical transfer: two inputs, payment and change outputs to base addresses.
        const addr = new Uint8Array(57);
        const typical: CardanoTxFields = {
          inputs: [
            { txHash: '00'.repeat(32), index: 0 },
            { txHash: '11'.repeat(32), index: 1 },
          ],
          outputs: [
            { address: addr, coin: 10n ** 12n },
            { address: addr, coin: 10n ** 12n },
          ],
          fee: 0n,
          ttl: tip.slot + BigInt(CARDANO_TTL_SLOTS),
        };
        void params;
        const fee = feeFor(typical, feeParams);
        const option = { fee: ada(fee), feeRaw: fee.toString(), timeEstimate: '~20 sec' };
        return { slow: option, medium: option, fast: option };
      },
      CARDANO_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}
