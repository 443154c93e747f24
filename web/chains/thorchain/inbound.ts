import { WalletError, WalletErrorCode } from '../../core/errors/walletError';
import { currentNetworkMode } from '../../core/stores/networkMode';
import { z } from '../../core/zod';
import { requestJson } from '../providers';
import type { Endpoint } from '../registry';
import { THORCHAIN_NETWORK } from './constants';
import { communityEndpoints, parseAnswer, primaryEndpoints, thorGet, type ThorApiOptions } from './thornode';

/*
 * The inbound state of one chain that THORChain swaps from: its current
 * vaults, their routers, halts and pauses, and the dust threshold below which
 * THORChain keeps a deposit. Read from THORNode; when THORNode cannot be
 * reached on mainnet, two community sources are asked and only a state on
 * which both agree is taken, since a wrong vault address would lose the
 * deposit.
 */

export interface InboundState {
  chain: string;
  /** Addresses of the chain's vaults whose status is "ActiveVault". */
  activeVaults: string[];
  /** Distinct router contracts of those vaults on the chain. */
  routers: string[];
  halted: boolean;
  /** Trading is paused on the chain, or globally. */
  tradingPaused: boolean;
  /** In 1e8 units; 0 when unreadable. */
  dustThreshold: bigint;
}

export const notListedText = (chain: string) => `THORChain does not list ${chain} as an inbound chain`;
export const sourcesDisagreeText = (chain: string) => `THORChain sources disagree about ${chain} vaults right now — try again in a moment`;

const InboundSchema = z.array(
  z
    .object({
      chain: z.string(),
      halted: z.boolean().optional(),
      global_trading_paused: z.boolean().optional(),
      chain_trading_paused: z.boolean().optional(),
      dust_threshold: z.unknown().optional(),
    })
    .passthrough(),
);

const VaultsSchema = z.array(
  z
    .object({
      status: z.string().optional(),
      addresses: z
        .array(z.object({ chain: z.string(), address: z.string() }).passthrough())
        .optional()
        .nullable(),
      routers: z
        .array(z.object({ chain: z.string(), router: z.string().optional() }).passthrough())
        .optional()
        .nullable(),
    })
    .passthrough(),
);

type Inbound = z.infer<typeof InboundSchema>;
type Vaults = z.infer<typeof VaultsSchema>;

const NOT_LISTED = Symbol('not listed');

function distinct(items: string[]): string[] {
  return [...new Set(items.filter((s) => s !== ''))];
}

function stateOf(chain: string, inbound: Inbound, vaults: Vaults): InboundState | typeof NOT_LISTED {
  const entry = inbound.find((e) => e.chain === chain);
  if (!entry) return NOT_LISTED;
  const active = vaults.filter((v) => v.status === 'ActiveVault');
  const dust = typeof entry.dust_threshold === 'string' && /^\d+$/.test(entry.dust_threshold) ? BigInt(entry.dust_threshold) : 0n;
  return {
    chain,
    activeVaults: distinct(active.flatMap((v) => (v.addresses ?? []).filter((a) => a.chain === chain).map((a) => a.address))),
    routers: distinct(active.flatMap((v) => (v.routers ?? []).filter((r) => r.chain === chain).map((r) => r.router ?? ''))),
    halted: entry.halted === true,
    tradingPaused: entry.chain_trading_paused === true || entry.global_trading_paused === true,
    dustThreshold: dust,
  };
}

function canonical(s: InboundState): string {
  const fold = (a: string) => (a.startsWith('0x') ? a.toLowerCase() : a);
  return JSON.stringify({
    chain: s.chain,
    activeVaults: s.activeVaults.map(fold).sort(),
    routers: s.routers.map(fold).sort(),
    halted: s.halted,
    tradingPaused: s.tradingPaused,
    dustThreshold: s.dustThreshold.toString(),
  });
}

async function fromThornode(chain: string, opts?: ThorApiOptions): Promise<InboundState | typeof NOT_LISTED> {
  // The chain's listing (with its halt flags) is read before the vaults.
  const inbound = parseAnswer(
    InboundSchema,
    await thorGet('/thorchain/inbound_addresses', 'inbound addresses', opts, undefined, primaryEndpoints(opts)),
    'inbound addresses',
  );
  if (!inbound.some((e) => e.chain === chain)) return NOT_LISTED;
  const vaults = parseAnswer(VaultsSchema, await thorGet('/thorchain/vaults/asgard', 'vaults', opts, undefined, primaryEndpoints(opts)), 'vaults');
  return stateOf(chain, inbound, vaults);
}

async function fromSource(ep: Endpoint, chain: string, opts?: ThorApiOptions): Promise<InboundState | typeof NOT_LISTED> {
  const inbound = parseAnswer(InboundSchema, await requestJson(ep, { method: 'GET', path: '/thorchain/inbound_addresses' }, opts), 'inbound addresses');
  if (!inbound.some((e) => e.chain === chain)) return NOT_LISTED;
  const vaults = parseAnswer(VaultsSchema, await requestJson(ep, { method: 'GET', path: '/thorchain/vaults/asgard' }, opts), 'vaults');
  return stateOf(chain, inbound, vaults);
}

function settled(chain: string, s: InboundState | typeof NOT_LISTED): InboundState {
  if (s === NOT_LISTED) throw new Error(notListedText(chain));
  return s;
}

/** The inbound state of a THORChain chain code (BTC, ETH, GAIA, ...). */
export async function fetchInboundState(chainCode: string, opts?: ThorApiOptions): Promise<InboundState> {
  const chain = String(chainCode).trim().toUpperCase();
  let primaryFailure: WalletError;
  try {
    return settled(chain, await fromThornode(chain, opts));
  } catch (e) {
    if (!(e instanceof WalletError) || e.code !== WalletErrorCode.PROVIDER_UNAVAILABLE) throw e;
    primaryFailure = e;
  }
  const mode = opts?.mode ?? currentNetworkMode();
  const sources = communityEndpoints(opts).slice(0, 2);
  if (mode !== 'mainnet' || sources.length < 2) throw primaryFailure;
  const answers = await Promise.allSettled(sources.map((ep) => fromSource(ep, chain, opts)));
  const failed = answers.find((a): a is PromiseRejectedResult => a.status === 'rejected');
  if (failed) {
    const why = failed.reason instanceof Error ? failed.reason.message : String(failed.reason);
    throw new WalletError(
      `THORChain inbound state unavailable: THORNode did not answer and a community source failed (${why})`,
      WalletErrorCode.PROVIDER_UNAVAILABLE,
      THORCHAIN_NETWORK,
      failed.reason,
    );
  }
  const [a, b] = answers.map((x) => (x as PromiseFulfilledResult<InboundState | typeof NOT_LISTED>).value);
  if (a === NOT_LISTED && b === NOT_LISTED) throw new Error(notListedText(chain));
  if (a === NOT_LISTED || b === NOT_LISTED || a === undefined || b === undefined || canonical(a) !== canonical(b)) {
    throw new Error(sourcesDisagreeText(chain));
  }
  return a;
}

export type InboundRefusal = { kind: 'halted' | 'vault' | 'router' | 'dust'; detail: string };

function sameAddress(a: string, b: string): boolean {
  return a.startsWith('0x') && b.startsWith('0x') ? a.toLowerCase() === b.toLowerCase() : a === b;
}

/**
 * The inbound guard of a deposit, first failure wins: a halted chain or
 * paused trading, before the vault; the vault must be current; the router
 * one of the vaults' routers when they list any; the amount strictly above
 * the dust threshold.
 */
export function checkInboundDeposit(
  state: InboundState,
  deposit: { inboundAddress: string; router?: string | null; amountThorUnits: bigint },
): InboundRefusal | null {
  if (state.halted || state.tradingPaused) {
    return { kind: 'halted', detail: `THORChain has paused trading on ${state.chain} right now — try again later` };
  }
  if (!state.activeVaults.some((v) => sameAddress(v, deposit.inboundAddress))) {
    return { kind: 'vault', detail: 'the deposit address is not a current THORChain vault — get a new quote' };
  }
  if (state.routers.length > 0) {
    const router = deposit.router ?? '';
    if (!state.routers.some((r) => sameAddress(r, router))) {
      return { kind: 'router', detail: 'the quote calls a contract that is not the THORChain router' };
    }
  }
  if (deposit.amountThorUnits <= state.dustThreshold) {
    return { kind: 'dust', detail: `the amount is below THORChain's minimum deposit on ${state.chain}` };
  }
  return null;
}
