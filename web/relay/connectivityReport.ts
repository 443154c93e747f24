import type { HostFailure } from './connectivity';

/*
 * How the failures of several networks read together. A network whose hosts
 * were never reached (name lookup, connection, time-out, secure connection)
 * failed for the same reason as every other such network, so those networks
 * share one line per reason; a network whose node answered with an error keeps
 * its own line. When every network failed at name lookup or connection, the
 * wallet is offline and one notice says so.
 */

export type UnreachedReason = 'lookup' | 'connect' | 'timeout' | 'secure';

export interface FailedNetwork {
  networkId: string;
  name: string;
}

export interface UnreachedGroup {
  reason: UnreachedReason;
  networks: FailedNetwork[];
}

export interface FailureReport {
  /** Every network failed, each at name lookup or connection. */
  offline: boolean;
  /** Networks never reached, one group per reason, in the order of the first network of each. */
  unreached: UnreachedGroup[];
  /** Networks whose node answered with an error (or whose failure names no host). */
  own: FailedNetwork[];
}

export interface FailureReportInput {
  /** The networks whose balance could not be read. */
  failed: readonly FailedNetwork[];
  /** How many networks were asked (failed or not). */
  asked: number;
  /** The proxy's failures per host (the connectivity store's). */
  failures: Readonly<Record<string, HostFailure>>;
  /** The hosts a network's providers live on ("host" or "host:port"). */
  hostsOf(networkId: string): readonly string[];
}

function reasonOfKind(kind: string): UnreachedReason | null {
  switch (kind) {
    case 'dns':
      return 'lookup';
    case 'connect':
    case 'destination_refused':
      return 'connect';
    case 'timeout':
      return 'timeout';
    case 'tls_certificate':
    case 'tls_handshake':
      return 'secure';
    default:
      return null;
  }
}

/**
 * The reason a network was never reached, or null when one of its hosts
 * answered (no failure is recorded for it) or its failures name no such reason.
 * The reason is the one most of its failing hosts share; a tie goes to the
 * earlier reason in lookup, connect, time-out, secure order.
 */
export function unreachedReason(hosts: readonly string[], failures: Readonly<Record<string, HostFailure>>): UnreachedReason | null {
  const counts = new Map<UnreachedReason, number>();
  for (const h of hosts) {
    const f = failures[h];
    if (!f) continue;
    const r = reasonOfKind(f.last.kind);
    if (r === null) continue;
    counts.set(r, (counts.get(r) ?? 0) + 1);
  }
  let best: UnreachedReason | null = null;
  for (const r of ['lookup', 'connect', 'timeout', 'secure'] as const) {
    if ((counts.get(r) ?? 0) > (best === null ? 0 : (counts.get(best) ?? 0))) best = r;
  }
  return best;
}

export function failureReport(input: FailureReportInput): FailureReport {
  const groups = new Map<UnreachedReason, FailedNetwork[]>();
  const own: FailedNetwork[] = [];
  for (const n of input.failed) {
    const r = unreachedReason(input.hostsOf(n.networkId), input.failures);
    if (r === null) own.push(n);
    else groups.set(r, [...(groups.get(r) ?? []), n]);
  }
  const unreached = [...groups].map(([reason, networks]) => ({ reason, networks }));
  const offline =
    input.failed.length > 0 &&
    input.failed.length === input.asked &&
    own.length === 0 &&
    unreached.every((g) => g.reason === 'lookup' || g.reason === 'connect');
  return { offline, unreached, own };
}

/** "A", "A and B", "A, B and C". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

const REASON_TEXT: Record<UnreachedReason, string> = {
  lookup: 'their servers could not be found (name lookup failed)',
  connect: 'no connection to their servers could be opened',
  timeout: 'their servers did not answer in time',
  secure: 'a secure connection to their servers could not be made',
};

/** Why a group of networks was never reached, as the end of a sentence. */
export function unreachedReasonText(reason: UnreachedReason, count: number): string {
  return count === 1 ? REASON_TEXT[reason].replace('their servers', 'its servers') : REASON_TEXT[reason];
}

/** One line for a group of networks never reached for the same reason. */
export function unreachedGroupText(g: UnreachedGroup): string {
  const names = joinNames(g.networks.map((n) => n.name));
  const reason = g.networks.length === 1 ? REASON_TEXT[g.reason].replace('their servers', 'its servers') : REASON_TEXT[g.reason];
  return `Could not reach ${names}: ${reason}. Qarn tries again shortly.`;
}
