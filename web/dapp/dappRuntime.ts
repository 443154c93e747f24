import { base58, base64 } from '@scure/base';
import { simulateWalletChanges } from '../safety/solanaTransactionReader';
import { signSolanaTransaction } from '../chains/solana/solanaTransaction';
import { create } from 'zustand';
import type { EvmAdapter } from '../chains/evm/adapter';
import { loadAdapter } from '../chains/lazyAdapter';
import { callCommand } from '../core/platform/commands';
import { getContainer } from '../core/platform/container';
import { hexToBytes } from '../core/platform/adapters/signer';
import { isTestnetMode } from '../core/stores/networkMode';
import { useWalletStore } from '../core/stores/walletStore';
import { ethereumAddressOf } from '../core/stores/ethereumAddress';
import { withPacedSigningPermit } from '../signing/pacedSigningPermit';
import { useDappApprovalStore } from '../core/stores/walletChangeGate';
import { useDappPermissionStore } from './dappPermissions';
import { forwardRead } from './readForwarding';
import { lookUpToken } from '../portfolio/addToken';
import { useRejectedTokensStore } from '../portfolio/rejectedTokensStore';
import { useUserTokensStore, type UserToken } from '../core/stores/userTokens';
import { evmNetworkFacts, readEvmDeployment, readEvmTransaction, resolveTokenFacts, tokensNamed, type Reading, type TokenFacts } from '../safety/readers';
import { RpcError } from '../chains/providers';
import { chooseSiteFee, type FeeChoice } from './siteFees';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import type { ApprovalAsk, PrepareOutcome, RouterDeps, SendOutcome, SignOutcome, TransactionAsk } from './requestRouter';

/*
 * The request router's connections to the rest of the wallet: the native
 * commands, the grants, the signer and the prompts the browser page shows.
 */

/** A question the browser page puts to the person; `answer` settles it once. */
export type DappPrompt =
  | { id: number; kind: 'connect'; origin: string; walletId: string; answer(yes: boolean): void }
  | { id: number; kind: 'approve'; ask: ApprovalAsk; answer(yes: boolean): void }
  | { id: number; kind: 'watch_asset'; origin: string; token: UserToken; warnings: string[]; answer(yes: boolean): void };

interface PromptState {
  queue: DappPrompt[];
  push(p: DappPrompt): void;
  settle(id: number, yes: boolean): void;
  /** Declines every waiting prompt (the page closed, the wallet locked or changed). */
  declineAll(): void;
}

/** Prompts shown one at a time, in the order the pages asked. */
export const useDappPromptStore = create<PromptState>()((set, get) => ({
  queue: [],
  push: (p) => set((s) => ({ queue: [...s.queue, p] })),
  settle: (id, yes) => {
    const p = get().queue.find((q) => q.id === id);
    set((s) => ({ queue: s.queue.filter((q) => q.id !== id) }));
    p?.answer(yes);
  },
  declineAll: () => {
    const q = get().queue;
    set({ queue: [] });
    for (const p of q) p.answer(false);
  },
}));

interface ChainNoticeState {
  /** The last chain a site switched to, by origin. */
  notices: Record<string, string>;
  show(origin: string, network: string): void;
  dismiss(origin: string): void;
}

/** Chain switches that sites asked for, shown in the browser bar while that site is open, until dismissed. */
export const useChainNoticeStore = create<ChainNoticeState>()((set) => ({
  notices: {},
  show: (origin, network) => set((s) => ({ notices: { ...s.notices, [origin]: network } })),
  dismiss: (origin) =>
    set((s) => {
      const { [origin]: _gone, ...rest } = s.notices;
      return { notices: rest };
    }),
}));

let nextPrompt = 1;

function ask(make: (id: number, answer: (yes: boolean) => void) => DappPrompt): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    let done = false;
    const answer = (yes: boolean) => {
      if (done) return;
      done = true;
      resolve(yes);
    };
    useDappPromptStore.getState().push(make(nextPrompt++, answer));
  });
}

const evmAddresses = new Map<string, Promise<string>>();

/** The wallet's Ethereum address (account 0), read once per wallet from the signer. */
export function walletEvmAddress(walletId: string): Promise<string> {
  let p = evmAddresses.get(walletId);
  if (!p) {
    p = callCommand('signer_get_public_key', { networkId: 'ethereum', accountIndex: 0, walletId }).then((a) => ethereumAddressOf(hexToBytes(a.pubkey_hex)));
    p.catch(() => evmAddresses.delete(walletId));
    evmAddresses.set(walletId, p);
  }
  return p;
}

async function walletSolanaAddress(walletId: string): Promise<string | null> {
  try {
    const a = await callCommand('signer_get_public_key', { networkId: 'solana', accountIndex: 0, walletId });
    const key = hexToBytes(a.pubkey_hex);
    return key.length === 32 ? base58.encode(key) : null;
  } catch {
    return null;
  }
}

const DECLINES = new Set(['declined', 'too_fast', 'dialog_timed_out']);

/** Signs a digest under a native permit of `kind` ("dapp" for the browser, "walletconnect" for sessions). */
export async function signUnderPermit(network: string, digest: Uint8Array, summary: string[], kind = 'dapp'): Promise<SignOutcome> {
  const r = await withPacedSigningPermit({ kind, network, signatures: 1, summary }, () => getContainer().signer.signDigest(network, 0, digest));
  if (!r.ok) return { ok: false, declined: DECLINES.has(r.error.kind), refusal: r.error };
  if (r.value.scheme !== 'secp256k1_recoverable' || r.value.bytes.length !== 65) return { ok: false, declined: false };
  return { ok: true, signature: r.value.bytes };
}

/** A site's gas figure counts only up to this many times the buffered estimate. */
export const SITE_GAS_CAP_FACTOR = 2n;

const TRANSFER_SELECTOR = '0xa9059cbb';

/** What a contract answers to a call, as hex, through the network's providers. */
function adapterEthCall(adapter: EvmAdapter) {
  return async (to: string, data: string): Promise<string> => {
    const r = await adapter.rpc('eth_call', [{ to, data }, 'latest']);
    if (typeof r !== 'string') throw new Error('eth_call answered no hex');
    return r;
  };
}

/** Token facts for a site's request: the registry's, else the contract's own answer. */
export async function contractTokenFacts(network: string, address: string): Promise<TokenFacts | null> {
  const adapter = await loadAdapter<EvmAdapter>(network);
  return resolveTokenFacts(network, address, adapterEthCall(adapter));
}

/**
 * Builds an EVM transaction a site asks for and reads it: the gas limit (the
 * site's figure capped at twice the buffered estimate), the largest fee, the
 * tokens it names and, for a token transfer, whether it sends the whole
 * balance to a contract. `send` then signs under a native permit of `kind`
 * with the summary lines the caller built from the reading, and broadcasts.
 */
export async function prepareUnderPermit(t: TransactionAsk, kind = 'dapp', testnet = isTestnetMode()): Promise<PrepareOutcome> {
  const adapter = await loadAdapter<EvmAdapter>(t.network);
  let choice: FeeChoice;
  try {
    choice = chooseSiteFee(t.fees ?? {}, await adapter.feeData());
  } catch (e) {
    return { ok: false, message: `Qarn could not read the network's fees: ${e instanceof Error ? e.message : String(e)}` };
  }
  const deploy = t.to === undefined;
  const built = await adapter.buildRawTransaction({
    from: t.from,
    to: t.to,
    deploy,
    data: t.data,
    value: t.value,
    gasHint: t.gas,
    hintCapFactor: SITE_GAS_CAP_FACTOR,
    fee: choice.fee,
  });
  if (!built.ok) {
    // A call that would revert reaches the site as the node answered its estimate: code 3 with the revert data.
    const cause = built.error.cause;
    if (cause instanceof RpcError && cause.code === 3)
      return { ok: false, message: built.error.message, error: { code: 3, message: cause.message, ...(cause.data !== undefined ? { data: cause.data } : {}) } };
    return { ok: false, message: built.error.message };
  }
  const raw = built.value.raw as { gasLimit: string; value: string; data: string; nonce: number };
  // The wallet numbers its own transactions: a site that named another nonce meant to replace or queue one,
  // and a transaction sent with the next nonce instead would be one more, not the one it asked for.
  if (t.nonce !== undefined && t.nonce !== BigInt(raw.nonce)) {
    const message = `The site's transaction names nonce ${t.nonce.toString()}, but this account's next transaction is number ${raw.nonce}; Qarn does not replace or queue transactions. Nothing was sent.`;
    return { ok: false, message, error: { code: -32602, message } };
  }
  const call = adapterEthCall(adapter);
  const net = evmNetworkFacts(t.network, testnet);
  let gasAsked: bigint | null = null;
  try {
    gasAsked = t.gas ? BigInt(t.gas) : null;
  } catch {
    gasAsked = null;
  }
  const gasLimit = BigInt(raw.gasLimit);
  const common = {
    ...net,
    from: t.from,
    value: BigInt(raw.value),
    data: raw.data,
    gasAsked,
    gasLimit,
    feeWei: BigInt(built.value.estimatedFeeRaw),
    gasCap: gasAsked !== null && gasAsked > gasLimit ? gasLimit : null,
  };
  let reading: Reading;
  if (t.to === undefined) {
    reading = readEvmDeployment(common);
  } else {
    const to = t.to;
    const facts = new Map<string, TokenFacts>();
    for (const a of tokensNamed({ to, data: raw.data })) {
      const f = await resolveTokenFacts(t.network, a, call).catch(() => null);
      if (f) facts.set(a.toLowerCase(), f);
    }
    let balance: bigint | null = null;
    let recipientIsContract: { address: string; contract: boolean } | null = null;
    if (raw.data.toLowerCase().startsWith(TRANSFER_SELECTOR) && raw.data.length >= 10 + 128) {
      const recipient = `0x${raw.data.slice(10 + 24, 10 + 64)}`;
      try {
        const [b, code] = await Promise.all([
          call(to, `0x70a08231${t.from.slice(2).toLowerCase().padStart(64, '0')}`),
          adapter.rpc('eth_getCode', [recipient, 'latest']),
        ]);
        balance = /^0x[0-9a-fA-F]{1,64}$/.test(b) ? BigInt(b) : null;
        recipientIsContract = { address: recipient.toLowerCase(), contract: typeof code === 'string' && code !== '0x' && code !== '0x0' };
      } catch {
        // Without these the rank is built from the call alone.
      }
    }
    reading = readEvmTransaction(
      { ...common, to },
      {
        token: (a) => facts.get(a.toLowerCase()) ?? null,
        balanceOf: (token) => (token.toLowerCase() === to.toLowerCase() ? balance : null),
        isContract: (a) => (recipientIsContract && recipientIsContract.address === a.toLowerCase() ? recipientIsContract.contract : null),
      },
    );
  }
  // The prompt and the native summary say whose fees are signed, and why a site's were replaced.
  const feeAt = reading.lines.findIndex((l) => l.label === 'Network fee');
  reading = { ...reading, lines: [...reading.lines.slice(0, feeAt + 1), { label: 'Fees', value: choice.note }, ...reading.lines.slice(feeAt + 1)] };
  const send = async (summary: string[]): Promise<SendOutcome> => {
    const r = await withPacedSigningPermit({ kind, network: t.network, signatures: 1, summary }, async () => {
      const signed = await adapter.signTransaction(built.value, getContainer().signer, 0);
      if (!signed.ok) return { ok: false as const, message: signed.error.message };
      const sent = await adapter.broadcastTransaction(signed.value);
      return sent.ok ? { ok: true as const, txHash: sent.value.txHash } : { ok: false as const, message: sent.error.message };
    });
    if (!r.ok) return { ok: false, declined: DECLINES.has(r.error.kind), refusal: r.error };
    return r.value.ok ? { ok: true, txHash: r.value.txHash } : { ok: false, declined: false, message: r.value.message };
  };
  return { ok: true, prepared: { reading, send } };
}

const ethCallOf = async (networkId: string, to: string, data: string): Promise<string> => {
  const r = await forwardRead(networkId, 'eth_call', [{ to, data }, 'latest'], { mode: isTestnetMode() ? 'testnet' : 'mainnet' });
  if ('error' in r) throw new Error(r.error.message);
  if (typeof r.result !== 'string') throw new Error('eth_call answered no data');
  return r.result;
};

/** Signs Solana message bytes under a native "dapp" permit on "solana". */
async function signSolanaMessageUnderPermit(message: Uint8Array, summary: string[]): Promise<SignOutcome> {
  const r = await withPacedSigningPermit({ kind: 'dapp', network: 'solana', signatures: 1, summary }, () =>
    getContainer().signer.signDigest('solana', 0, message),
  );
  if (!r.ok) return { ok: false, declined: DECLINES.has(r.error.kind), refusal: r.error };
  if (r.value.scheme !== 'ed25519' || r.value.bytes.length !== 64) return { ok: false, declined: false };
  return { ok: true, signature: r.value.bytes };
}

async function simulateSolanaForWallet(txBase64: string, walletAddress: string): ReturnType<RouterDeps['simulateSolana']> {
  const rpc = await import('../chains/solana/rpc');
  const decimals = new Map<string, number>();
  return simulateWalletChanges(
    {
      walletAddress,
      getLamports: (address) => rpc.getBalance(address, 'confirmed'),
      getTokenAccounts: async (address) => {
        const list = await rpc.getAllTokenAccounts(address, 'confirmed');
        for (const t of list) decimals.set(t.mint, t.decimals);
        return list;
      },
      simulate: (tx, addresses) => rpc.simulateTransactionWithAccounts(tx, addresses),
      decimalsOf: (mint) => decimals.get(mint),
    },
    txBase64,
  ).catch((e: unknown) => ({ ok: false as const, reason: `Qarn could not simulate the transaction: ${e instanceof Error ? e.message : String(e)}` }));
}

async function signSolanaTransactionUnderPermit(tx: Uint8Array, walletAddress: string, summary: string[]): ReturnType<RouterDeps['signSolanaTransaction']> {
  const r = await withPacedSigningPermit({ kind: 'dapp', network: 'solana', signatures: 1, summary }, () =>
    signSolanaTransaction({ signer: getContainer().signer, accountIndex: 0, walletPubkey: walletAddress }, tx),
  );
  if (!r.ok) return { ok: false, declined: DECLINES.has(r.error.kind), refusal: r.error };
  return r.value instanceof Uint8Array ? { ok: true, signed: r.value } : { ok: false, declined: false };
}

async function sendSolana(signed: Uint8Array): ReturnType<RouterDeps['sendSolanaTransaction']> {
  const adapter = await loadAdapter('solana');
  const sent = await adapter.broadcastTransaction({ networkId: 'solana', serialized: base64.encode(signed) });
  return sent.ok ? { ok: true, signature: sent.value.txHash } : { ok: false, message: sent.error.message };
}

/** The router's connections in the running wallet. */
export function liveRouterDeps(): RouterDeps {
  return {
    reply: (label, generation, message) => callCommand('dapp_post_message', { label, generation, messageJson: JSON.stringify(message) }),
    activeWalletId: () => useWalletStore.getState().activeWalletId,
    isGranted: (walletId, origin) => useDappPermissionStore.getState().isGranted(walletId, origin),
    grant: (walletId, origin) => useDappPermissionStore.getState().grant(walletId, origin),
    evmAddress: walletEvmAddress,
    solanaAddress: walletSolanaAddress,
    askConnect: (origin, walletId) => ask((id, answer) => ({ id, kind: 'connect', origin, walletId, answer })),
    approve: (a) => ask((id, answer) => ({ id, kind: 'approve', ask: a, answer })),
    signDigest: (network, digest, summary) => signUnderPermit(network, digest, summary),
    prepareTransaction: (t) => prepareUnderPermit(t),
    approvals: { begin: () => useDappApprovalStore.getState().begin(), end: () => useDappApprovalStore.getState().end() },
    isTestnet: isTestnetMode,
    signSolanaMessage: signSolanaMessageUnderPermit,
    simulateSolana: simulateSolanaForWallet,
    signSolanaTransaction: signSolanaTransactionUnderPermit,
    sendSolanaTransaction: sendSolana,
    lookUpToken: (network, contract) => lookUpToken(network, contract, ethCallOf),
    askWatchAsset: (origin, token, warnings) => ask((id, answer) => ({ id, kind: 'watch_asset', origin, token, warnings, answer })),
    isRejectedToken: (network, contract) => useRejectedTokensStore.getState().isRejected(network, contract),
    addToken: (walletId, token) => {
      // The token joins the wallet's list; a site's request never takes it off the person's rejected list.
      useUserTokensStore.getState().addToken(walletId, token);
    },
    forwardRead: (network, method, params) => forwardRead(network, method, params, { mode: isTestnetMode() ? 'testnet' : 'mainnet' }),
    walletLabel: activeWalletLabel,
    tokenFacts: contractTokenFacts,
    chainSwitched: (origin, network) => useChainNoticeStore.getState().show(origin, network),
  };
}
