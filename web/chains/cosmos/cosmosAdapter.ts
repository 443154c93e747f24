import { secp256k1 } from '@noble/curves/secp256k1.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { fromBase64, toBase64, toHex } from '@cosmjs/encoding';
import type {
  BalanceEntry,
  BroadcastOptions,
  BroadcastSuccess,
  ChainAdapter,
  ChainSigner,
  FeeEstimate,
  FeeLevel,
  HistoryEntry,
  NetworkMode,
  SignedTransaction,
  TransactionStatus,
  TransferParams,
  UnsignedTransaction,
} from '../chainAdapter';
import { err, type Result } from '../../core/errors/result';
import { assertNativeOnlySend, WalletError, WalletErrorCode, wrapAsync } from '../../core/errors/walletError';
import { sanitizeTechnicalLine } from '../../core/technical/sanitize';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { z } from '../../core/zod';
import { formatRawAmount, sendUnits } from '../../core/amount/amounts';
import { classifyCosmosSdkBroadcast } from '../cosmosSdk/broadcast';
import { encodeAny, encodeAuthInfo, encodeSignDoc, encodeTxBody, encodeTxRaw, SECP256K1_PUBKEY_TYPE_URL } from '../cosmosSdk/proto';
import { broadcastToProviders, lookUpHexTransaction, sameHexId, upperHash } from '../broadcast';
import { cosmosAddressOf, isCosmosAddress } from './address';
import { fetchCosmosHistory } from './history';
import { cosmosEndpoints, fetchAtomBalance, fetchCosmosAccount, fetchCosmosTx, type CosmosApiOptions } from './api';
import {
  ATOM_DECIMALS,
  ATOM_DENOM,
  ATOM_SYMBOL,
  ATOM_TOKEN_ID,
  COSMOS_CHAIN_ID,
  COSMOS_GAS_PRICE_MILLI,
  COSMOS_LABEL,
  COSMOS_MEMO_MAX_BYTES,
  COSMOS_NETWORK,
  COSMOS_SEND_GAS_LIMIT,
  MSG_BANK_SEND_TYPE_URL,
} from './constants';
import { encodeBankMsgSend } from './proto';

/*
 * ATOM sends on the Cosmos Hub: a bank MsgSend in a protobuf transaction,
 * signed in the direct mode with the account's secp256k1 key over SHA-256 of
 * the sign document. The fee is paid in uatom out of the same balance; the
 * account number and sequence are read from the chain when the transfer is
 * built.
 */

export interface CosmosTxRaw {
  kind: 'cosmos-send';
  chainId: string;
  accountNumber: string;
  sequence: string;
  gasLimit: string;
  feeDenom: typeof ATOM_DENOM;
  feeAmount: string;
  memo: string;
  from: string;
  to: string;
  amount: string;
}

const uint = z.string().regex(/^\d+$/);

const RawSchema = z.object({
  kind: z.literal('cosmos-send'),
  chainId: z.string().min(1),
  accountNumber: uint,
  sequence: uint,
  gasLimit: uint,
  feeDenom: z.literal(ATOM_DENOM),
  feeAmount: uint,
  memo: z.string(),
  from: z.string(),
  to: z.string(),
  amount: uint,
});

export interface CosmosAdapterOptions {
  api?: CosmosApiOptions;
}

function fail(message: string, code: WalletErrorCode): WalletError {
  return new WalletError(message, code, COSMOS_NETWORK);
}

function checkMemo(memo: string): void {
  if (new TextEncoder().encode(memo).length > COSMOS_MEMO_MAX_BYTES)
    throw fail(`The memo is longer than ${COSMOS_MEMO_MAX_BYTES} bytes`, WalletErrorCode.BUILD_FAILED);
  if (/\p{Cc}/u.test(memo)) throw fail('The memo contains control characters', WalletErrorCode.BUILD_FAILED);
}

/** The fee of a level in uatom: gas limit times the level's gas price, rounded up. */
export function cosmosFee(level: FeeLevel = 'medium', gasLimit = COSMOS_SEND_GAS_LIMIT): bigint {
  return (gasLimit * COSMOS_GAS_PRICE_MILLI[level] + 999n) / 1000n;
}

/** The bytes a hub send signs: body and auth info bytes, and the sign document. */
export function cosmosSignDoc(raw: CosmosTxRaw, publicKey: Uint8Array): { body: Uint8Array; authInfo: Uint8Array; signDoc: Uint8Array } {
  const msg = encodeAny(MSG_BANK_SEND_TYPE_URL, encodeBankMsgSend(raw.from, raw.to, [{ denom: ATOM_DENOM, amount: raw.amount }]));
  const body = encodeTxBody([msg], raw.memo);
  const authInfo = encodeAuthInfo(publicKey, BigInt(raw.sequence), BigInt(raw.gasLimit), [{ denom: raw.feeDenom, amount: raw.feeAmount }]);
  return { body, authInfo, signDoc: encodeSignDoc(body, authInfo, raw.chainId, BigInt(raw.accountNumber)) };
}

const FEE_TIME = { slow: '~12 sec', medium: '~6 sec', fast: '~6 sec' } as const;

export class CosmosAdapter implements ChainAdapter {
  readonly networkId = COSMOS_NETWORK;

  constructor(private readonly opts: CosmosAdapterOptions = {}) {}

  private mode(): NetworkMode {
    return this.opts.api?.mode ?? currentNetworkMode();
  }

  deriveAddress(publicKey: Uint8Array): string {
    return cosmosAddressOf(publicKey);
  }

  validateAddress(address: string): boolean {
    return isCosmosAddress(address);
  }

  getBalances(address: string): Promise<Result<BalanceEntry[], WalletError>> {
    return wrapAsync(
      async () => {
        if (!this.validateAddress(address)) throw fail('Invalid Cosmos Hub address', WalletErrorCode.INVALID_ADDRESS);
        const atom = await fetchAtomBalance(address, this.opts.api);
        return [{ tokenId: ATOM_TOKEN_ID, symbol: ATOM_SYMBOL, balance: formatRawAmount(atom, ATOM_DECIMALS), balanceRaw: atom.toString() }];
      },
      COSMOS_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }

  buildTransaction(params: TransferParams): Promise<Result<UnsignedTransaction, WalletError>> {
    return wrapAsync(async () => {
      assertNativeOnlySend(params, { chain: COSMOS_NETWORK, chainName: COSMOS_LABEL, symbol: ATOM_SYMBOL, tokenId: ATOM_TOKEN_ID });
      if (!this.validateAddress(params.from)) throw fail('Invalid Cosmos Hub sender address', WalletErrorCode.INVALID_ADDRESS);
      if (!this.validateAddress(params.to)) throw fail('Invalid Cosmos Hub recipient address', WalletErrorCode.INVALID_ADDRESS);
      const amount = sendUnits(params.amount, { decimals: ATOM_DECIMALS, symbol: ATOM_SYMBOL, chain: COSMOS_NETWORK });
      const memo = params.memo ?? '';
      checkMemo(memo);
      const fee = cosmosFee(params.feeLevel ?? 'medium');
      const [account, balance] = await Promise.all([fetchCosmosAccount(params.from, this.opts.api), fetchAtomBalance(params.from, this.opts.api)]);
      // The fee comes out of the same uatom balance as the amount: other coins cannot pay it.
      if (balance < amount + fee) {
        throw fail(
          `Not enough ATOM: this needs ${formatRawAmount(amount + fee, ATOM_DECIMALS)} ATOM with the network fee (paid in ATOM) and the account holds ${formatRawAmount(balance, ATOM_DECIMALS)} ATOM`,
          WalletErrorCode.INSUFFICIENT_FUNDS,
        );
      }
      if (!account) throw fail('The Cosmos Hub does not know this account yet, so it has no account number to sign with', WalletErrorCode.BUILD_FAILED);
      if (account.pubKeyType !== null && account.pubKeyType !== SECP256K1_PUBKEY_TYPE_URL) {
        throw fail('This Cosmos Hub account is controlled by another kind of key and cannot be signed for here', WalletErrorCode.BUILD_FAILED);
      }
      const raw: CosmosTxRaw = {
        kind: 'cosmos-send',
        chainId: COSMOS_CHAIN_ID[this.mode()],
        accountNumber: account.accountNumber.toString(),
        sequence: account.sequence.toString(),
        gasLimit: COSMOS_SEND_GAS_LIMIT.toString(),
        feeDenom: ATOM_DENOM,
        feeAmount: fee.toString(),
        memo,
        from: params.from,
        to: params.to,
        amount: amount.toString(),
      };
      return { networkId: COSMOS_NETWORK, raw, estimatedFee: formatRawAmount(fee, ATOM_DECIMALS), estimatedFeeRaw: fee.toString() };
    }, COSMOS_NETWORK);
  }

  signTransaction(tx: UnsignedTransaction, signer: ChainSigner, accountIndex: number): Promise<Result<SignedTransaction, WalletError>> {
    return wrapAsync(
      async () => {
        const parsed = RawSchema.safeParse(tx?.raw);
        if (!parsed.success || tx.networkId !== COSMOS_NETWORK)
          throw fail('Not a Cosmos Hub transaction this wallet built (fees are paid in uatom only)', WalletErrorCode.SIGNING_FAILED);
        const raw = parsed.data;
        if (!isCosmosAddress(raw.from) || !isCosmosAddress(raw.to))
          throw fail('The transfer names an unreadable Cosmos Hub address', WalletErrorCode.SIGNING_FAILED);
        const key = await signer.getPublicKey(COSMOS_NETWORK, accountIndex);
        if (key.scheme !== 'secp256k1_ecdsa' || key.publicKey.length !== 33)
          throw fail('The signer gave no secp256k1 key for the Cosmos Hub', WalletErrorCode.SIGNING_FAILED);
        if (cosmosAddressOf(key.publicKey) !== raw.from)
          throw fail("The transaction is not from this wallet's Cosmos Hub address", WalletErrorCode.SIGNING_FAILED);
        const { body, authInfo, signDoc } = cosmosSignDoc(raw, key.publicKey);
        const digest = sha256(signDoc);
        const sig = await signer.signDigest(COSMOS_NETWORK, accountIndex, digest);
        if (sig.scheme !== 'secp256k1_ecdsa' || sig.bytes.length !== 64)
          throw fail('The signer answered no 64-byte secp256k1 signature', WalletErrorCode.SIGNING_FAILED);
        if (!secp256k1.verify(sig.bytes, digest, key.publicKey, { prehash: false, lowS: true }))
          throw fail('The signature does not verify', WalletErrorCode.SIGNING_FAILED);
        const txRaw = encodeTxRaw(body, authInfo, [sig.bytes]);
        return { networkId: COSMOS_NETWORK, serialized: toBase64(txRaw), txHash: toHex(sha256(txRaw)).toUpperCase() };
      },
      COSMOS_NETWORK,
      WalletErrorCode.SIGNING_FAILED,
    );
  }

  broadcastTransaction(tx: SignedTransaction, options?: BroadcastOptions): Promise<Result<BroadcastSuccess, WalletError>> {
    return broadcastToProviders({
      chain: COSMOS_NETWORK,
      chainLabel: COSMOS_LABEL,
      tx,
      options,
      endpoints: () => cosmosEndpoints(this.opts.api),
      request: () => {
        const bytes = typeof tx.serialized === 'string' ? fromBase64(tx.serialized) : tx.serialized;
        const body = JSON.stringify({ tx_bytes: toBase64(bytes), mode: 'BROADCAST_MODE_SYNC' });
        return { method: 'POST', path: '/cosmos/tx/v1beta1/txs', body };
      },
      classify: (answer) => classifyCosmosSdkBroadcast(answer),
      api: this.opts.api,
      hashForm: upperHash,
      // The id is the SHA-256 of the TxRaw bytes, so a node cannot name another.
      sameId: sameHexId,
    });
  }

  getTransactionStatus(txHash: string): Promise<Result<TransactionStatus, WalletError>> {
    return lookUpHexTransaction(COSMOS_NETWORK, 'a Cosmos Hub transaction hash', txHash, async (): Promise<TransactionStatus> => {
      const tx = await fetchCosmosTx(txHash.toUpperCase(), this.opts.api);
      if (!tx) return { kind: 'not_found' };
      const code = tx.tx_response.code;
      if (code !== 0) return { kind: 'failed', reason: sanitizeTechnicalLine(tx.tx_response.raw_log ?? `code ${code}`) };
      return { kind: 'confirmed' };
    });
  }

  getTransactions(address: string, limit = 20): Promise<Result<HistoryEntry[], WalletError>> {
    if (!this.validateAddress(address)) return Promise.resolve(err(fail('Invalid Cosmos Hub address', WalletErrorCode.INVALID_ADDRESS)));
    const n = Math.max(1, Math.min(100, Math.floor(limit)));
    return wrapAsync(() => fetchCosmosHistory(address, n, this.opts.api), COSMOS_NETWORK, WalletErrorCode.PROVIDER_UNAVAILABLE);
  }

  estimateFee(_params: TransferParams): Promise<Result<FeeEstimate, WalletError>> {
    return wrapAsync(
      async () => {
        const option = (level: FeeLevel) => {
          const fee = cosmosFee(level);
          return { fee: formatRawAmount(fee, ATOM_DECIMALS), feeRaw: fee.toString(), timeEstimate: FEE_TIME[level] };
        };
        return { slow: option('slow'), medium: option('medium'), fast: option('fast') };
      },
      COSMOS_NETWORK,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
    );
  }
}
