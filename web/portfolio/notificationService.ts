import { getContainer } from '../core/platform/container';
import { z } from '../core/zod';
import { proxyFetch, type RelayRequestInit } from '../relay/relayClient';
import type { OwnershipProof } from '../core/stores/notificationStore';

/*
 * The relay's notification service: the wallet's addresses are registered
 * under the installation's push token (with ownership proofs where the
 * signer made them), and the tokens the service discovered arriving at those
 * addresses are fetched back. Desktop notifications go through the platform's
 * notification adapter.
 */

export const NOTIFICATIONS_SERVICE = 'notifications';
export const NO_PUSH_TOKEN = 'no-push';

export interface KnownToken {
  networkId: string;
  contractAddress: string;
  symbol: string;
  decimals: number;
}

export interface Registration {
  pushToken: string;
  /** Network id to the wallet's address there. */
  addresses: Record<string, string>;
  walletId: string;
  knownTokens?: KnownToken[];
  enabledChains?: Record<string, boolean>;
  proofs?: OwnershipProof[];
}

const DiscoverySchema = z.object({
  networkId: z.string(),
  contractAddress: z.string(),
  symbol: z.string(),
  name: z.string().optional(),
  decimals: z.number().int().min(0).max(255).optional(),
  networkMode: z.string().optional(),
  amount: z.string().optional(),
  txHash: z.string().optional(),
  suspicious: z.boolean().optional(),
  suspiciousReason: z.string().optional(),
});
export type PendingDiscovery = z.infer<typeof DiscoverySchema>;

export interface NotificationTransport {
  fetch(path: string, init?: RelayRequestInit): Promise<Response>;
}

const relayTransport: NotificationTransport = {
  fetch: (path, init) => proxyFetch(NOTIFICATIONS_SERVICE, path, init),
};

export const notificationService = {
  async show(title: string, body: string, extra?: Record<string, unknown>): Promise<boolean> {
    const r = await getContainer().notification.show(title, body, extra);
    return r.ok;
  },

  /** POSTs the registration; true only for a success answer. A failure is logged. */
  async registerOnServer(registration: Registration, transport: NotificationTransport = relayTransport): Promise<boolean> {
    try {
      const r = await transport.fetch('/register', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(registration),
      });
      if (!r.ok) console.warn(`[notifications] registration answered ${r.status}`);
      return r.ok;
    } catch (e) {
      console.warn('[notifications] registration failed:', e instanceof Error ? e.message : e);
      return false;
    }
  },

  /** The tokens discovered for a push token; entries that do not read as discoveries are skipped. */
  async fetchPendingDiscoveries(pushToken: string, transport: NotificationTransport = relayTransport): Promise<PendingDiscovery[]> {
    const r = await transport.fetch(`/discoveries?${new URLSearchParams({ pushToken }).toString()}`);
    if (!r.ok) throw new Error(`discoveries answered ${r.status}`);
    const body = (await r.json()) as unknown;
    const list = typeof body === 'object' && body !== null ? (body as { discoveries?: unknown }).discoveries : undefined;
    if (!Array.isArray(list)) return [];
    const out: PendingDiscovery[] = [];
    for (const item of list) {
      const parsed = DiscoverySchema.safeParse(item);
      if (parsed.success) out.push(parsed.data);
    }
    return out;
  },
};
