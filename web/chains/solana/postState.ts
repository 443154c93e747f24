import type { SimulationOutcome, TokenAccountExtension } from './rpc';

/*
 * The wallet's accounts before and after a transaction, the second read from
 * a simulation against the current chain state. Checks on a transaction from
 * outside (a swap builder, a dApp) compare the two before anything is signed.
 */

/** Accounts per simulation: the wallet and 63 token accounts. */
export const SIMULATION_CHUNK = 64;

export interface PreTokenAccount {
  address: string;
  mint: string;
  amount: string;
  delegate?: string;
  delegatedAmount?: string;
  closeAuthority?: string;
  state?: string;
  extensions?: TokenAccountExtension[];
  /** Not on chain yet: added because the swap may create it. */
  created?: boolean;
}

export interface PreState {
  lamports: bigint;
  tokens: PreTokenAccount[];
}

export interface PostTokenAccount {
  amount: string;
  tokenOwner?: string;
  delegate?: string;
  delegatedAmount?: string;
  closeAuthority?: string;
  state?: string;
  extensions?: TokenAccountExtension[];
}

export interface PostState {
  lamports: bigint;
  walletOwnerProgram: string;
  /** The bytes of data the wallet account holds, when the simulation says. */
  walletSpace?: number;
  /** A token account missing here no longer exists after the transaction. */
  tokens: Map<string, PostTokenAccount>;
}

export type SwapCheckKind = 'unexpected_program' | 'unexpected_transfer' | 'simulation_failed';
export type SwapCheck<T = undefined> = { ok: true; value: T } | { ok: false; kind: SwapCheckKind; detail: string };

export const ok = <T>(value: T): SwapCheck<T> => ({ ok: true, value });
export const fail = (kind: SwapCheckKind, detail: string): { ok: false; kind: SwapCheckKind; detail: string } => ({ ok: false, kind, detail });

/** The chain reads behind a before/after comparison of the wallet's accounts. */
export interface SolanaStateDeps {
  walletAddress: string;
  getLamports: (address: string) => Promise<bigint>;
  getTokenAccounts: (address: string) => Promise<PreTokenAccount[]>;
  simulate: (txBase64: string, addresses: readonly string[]) => Promise<SimulationOutcome>;
}

const FAILURE_LOG_RE = /failed|error|insufficient/i;

/** Simulates once per 63 token accounts (the wallet first each time) and gathers the post-state. */
export async function simulatePostState(
  deps: Pick<SolanaStateDeps, 'walletAddress' | 'simulate'>,
  txBase64: string,
  accounts: readonly string[],
): Promise<SwapCheck<PostState>> {
  const size = SIMULATION_CHUNK - 1;
  const chunks: string[][] = [];
  for (let i = 0; i < accounts.length; i += size) chunks.push(accounts.slice(i, i + size));
  if (chunks.length === 0) chunks.push([]);
  let wallet: { lamports: bigint; owner: string; space?: number } | null | undefined;
  const tokens = new Map<string, PostTokenAccount>();
  for (const chunk of chunks) {
    const asked = [deps.walletAddress, ...chunk];
    const sim = await deps.simulate(txBase64, asked);
    if (sim.err !== null && sim.err !== undefined) {
      const line = [...sim.logs].reverse().find((l) => FAILURE_LOG_RE.test(l));
      return fail('simulation_failed', `${JSON.stringify(sim.err)}${line === undefined ? '' : ` — ${line}`}`);
    }
    if (sim.reportedAccounts !== asked.length) return fail('simulation_failed', 'simulation did not report the requested accounts');
    if (wallet === undefined) {
      const w = sim.accounts[deps.walletAddress];
      wallet = w ? { lamports: BigInt(w.lamports), owner: w.owner, ...(w.space !== undefined ? { space: w.space } : {}) } : null;
    }
    for (const address of chunk) {
      const a = sim.accounts[address];
      if (a === null) continue;
      if (a === undefined || a.amount === undefined || !/^[0-9]+$/.test(a.amount)) {
        return fail('simulation_failed', `could not read the simulated state of token account ${address}`);
      }
      const t: PostTokenAccount = { amount: a.amount };
      if (a.tokenOwner !== undefined) t.tokenOwner = a.tokenOwner;
      if (a.delegate !== undefined) t.delegate = a.delegate;
      if (a.delegatedAmount !== undefined) t.delegatedAmount = a.delegatedAmount;
      if (a.closeAuthority !== undefined) t.closeAuthority = a.closeAuthority;
      if (a.state !== undefined) t.state = a.state;
      if (a.extensions !== undefined) t.extensions = a.extensions;
      tokens.set(address, t);
    }
  }
  if (!wallet) return fail('unexpected_transfer', 'wallet account would no longer exist');
  return ok({ lamports: wallet.lamports, walletOwnerProgram: wallet.owner, ...(wallet.space !== undefined ? { walletSpace: wallet.space } : {}), tokens });
}
