import { getEndpoints } from '../chains/registry';
import { joinNames, unreachedReason, unreachedReasonText, type UnreachedReason } from '../relay/connectivityReport';
import type { HostFailure } from '../relay/connectivity';

/*
 * The failures of several networks said once per reason: the networks whose
 * servers were never reached share the reason the proxy recorded for their
 * hosts, and the others share a line when their own messages are the same.
 */

/** The hosts of a network's providers, as the proxy names them. */
export function providerHosts(networkId: string): string[] {
  try {
    return getEndpoints(networkId).flatMap((e) => {
      try {
        return [new URL(e.url).host];
      } catch {
        return [];
      }
    });
  } catch {
    return [];
  }
}

export interface NetworkFailure {
  networkId: string;
  name: string;
  message: string;
}

export interface FailureLine {
  key: string;
  networkIds: string[];
  text: string;
}

/**
 * One line per reason for the networks whose history could not be read, in
 * the order of the first network of each reason.
 */
export function historyFailureLines(
  failed: readonly NetworkFailure[],
  failures: Readonly<Record<string, HostFailure>>,
  hostsOf: (networkId: string) => readonly string[] = providerHosts,
): FailureLine[] {
  const groups = new Map<string, { reason: UnreachedReason | null; message: string; networks: NetworkFailure[] }>();
  for (const n of failed) {
    const reason = unreachedReason(hostsOf(n.networkId), failures);
    const key = reason !== null ? `reason:${reason}` : `message:${n.message}`;
    const g = groups.get(key) ?? { reason, message: n.message, networks: [] };
    g.networks.push(n);
    groups.set(key, g);
  }
  return [...groups].map(([key, g]) => {
    const names = joinNames(g.networks.map((n) => n.name));
    const why = g.reason !== null ? `${unreachedReasonText(g.reason, g.networks.length)}.` : sentence(g.message);
    return { key, networkIds: g.networks.map((n) => n.networkId), text: `Could not read the history of ${names}: ${why}` };
  });
}

function sentence(message: string): string {
  const m = message.trim() || 'no answer';
  return /[.!?]$/.test(m) ? m : `${m}.`;
}
