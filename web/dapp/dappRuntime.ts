import { base58 } from '@scure/base';
import { create } from 'zustand';
import type { EvmAdapter } from '../chains/evm/adapter';
import { loadAdapter } from '../chains/lazyAdapter';
import { callCommand } from '../core/platform/commands';
import { getContainer } from '../core/platform/container';
import { hexToBytes } from '../core/platform/adapters/signer';
import { isTestnetMode } from '../core/stores/networkMode';
import { useWalletStore } from '../core/stores/walletStore';
import { ethereumAddressOf } from '../safety/activeWallet';
import { withPacedSigningPermit } from '../signing/pacedSigningPermit';
import { useDappApprovalStore } from '../swap/walletChangeGate';
import { useDappPermissionStore } from './dappPermissions';
import { forwardRead } from './readForwarding';
import { lookUpToken } from '../portfolio/addToken';
import { useRejectedTokensStore } from '../portfolio/rejectedTokensStore';
import { useUserTokensStore, type UserToken } from '../safety/userTokens';
import type { ApprovalAsk, RouterDeps, SignOutcome, TransactionAsk } from './requestRouter';

/*
 * The request router's connections to the rest of the wallet: the native
 * commands, the grants, the signer and the prompts the browser page shows.
 */

/** A question the browser page puts to the person; `answer` settles it once. */
export type DappPrompt =
  | { id: number; kind: 'connect'; origin: string; walletId: string; answer(yes: boolean): void }
  | { id: number; kind: 'approve'; ask: ApprovalAsk; answer(yes: boolean): void }
  | { id: number; kind: 'watch_asset'; origin: string; token: UserToken; answer(yes: boolean): void };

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

/** Builds, signs under a native permit of `kind` and broadcasts an EVM transaction. */
export async function sendUnderPermit(t: TransactionAsk, kind = 'dapp'): ReturnType<RouterDeps['sendTransaction']> {
  const adapter = await loadAdapter<EvmAdapter>(t.network);
  const built = await adapter.buildRawTransaction({ from: t.from, to: t.to, data: t.data, value: t.value, gasHint: t.gas });
  if (!built.ok) return { ok: false, declined: false, message: built.error.message };
  const summary = [`Transaction for ${t.origin}`, `To ${t.to}`, `Value ${BigInt(t.value ?? '0').toString()} wei`];
  const r = await withPacedSigningPermit({ kind, network: t.network, signatures: 1, summary }, async () => {
    const signed = await adapter.signTransaction(built.value, getContainer().signer, 0);
    if (!signed.ok) return { ok: false as const, message: signed.error.message };
    const sent = await adapter.broadcastTransaction(signed.value);
    return sent.ok ? { ok: true as const, txHash: sent.value.txHash } : { ok: false as const, message: sent.error.message };
  });
  if (!r.ok) return { ok: false, declined: DECLINES.has(r.error.kind), refusal: r.error };
  return r.value.ok ? { ok: true, txHash: r.value.txHash } : { ok: false, declined: false, message: r.value.message };
}

const ethCallOf = async (networkId: string, to: string, data: string): Promise<string> => {
  const r = await forwardRead(networkId, 'eth_call', [{ to, data }, 'latest'], { mode: isTestnetMode() ? 'testnet' : 'mainnet' });
  if ('error' in r) throw new Error(r.error.message);
  if (typeof r.result !== 'string') throw new Error('eth_call answered no data');
  return r.result;
};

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
    sendTransaction: (t) => sendUnderPermit(t),
    approvals: { begin: () => useDappApprovalStore.getState().begin(), end: () => useDappApprovalStore.getState().end() },
    isTestnet: isTestnetMode,
    lookUpToken: (network, contract) => lookUpToken(network, contract, ethCallOf),
    askWatchAsset: (origin, token) => ask((id, answer) => ({ id, kind: 'watch_asset', origin, token, answer })),
    addToken: (walletId, token) => {
      // As Add token does: the token joins the wallet's list and leaves the rejected list.
      useUserTokensStore.getState().addToken(walletId, token);
      useRejectedTokensStore.getState().unrejectToken(token.networkId, token.contractAddress);
    },
    forwardRead: (network, method, params) => forwardRead(network, method, params, { mode: isTestnetMode() ? 'testnet' : 'mainnet' }),
  };
}
