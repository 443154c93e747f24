import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { z } from '../core/zod';
import { bridgeStorage } from '../core/stores/storageBridge';
import { registerPersistedStore } from '../core/stores/persistedStores';
import { isProxyAvailable, proxyFetch, relayUnavailableReason, NO_RELAY_CONFIGURED } from '../relay/relayClient';

/*
 * The remote configuration the relay's "config" service answers: which
 * features the maker has switched on or off and the oldest version still
 * served. The last valid answer is kept; a failed or malformed answer keeps it.
 * A feature the configuration does not name falls back to the caller's default.
 */

export const RemoteConfigSchema = z.looseObject({
  version: z.number().int().nonnegative(),
  features: z.record(z.string(), z.boolean()).default({}),
  minAppVersion: z.string().max(32).optional(),
});
export type RemoteConfig = z.infer<typeof RemoteConfigSchema>;

interface RemoteConfigPersisted {
  config: RemoteConfig | null;
  fetchedAt: number;
}

export type RemoteConfigRefresh = { ok: true; config: RemoteConfig } | { ok: false; reason: string };

interface RemoteConfigState extends RemoteConfigPersisted {
  lastError: string | null;
  /** Reads the configuration from the relay; failures keep the last one. */
  refresh(now?: number): Promise<RemoteConfigRefresh>;
  isFeatureEnabled(name: string, fallback: boolean): boolean;
}

export const useRemoteConfigStore = create<RemoteConfigState>()(
  persist(
    (set, get) => ({
      config: null,
      fetchedAt: 0,
      lastError: null,
      async refresh(now = Date.now()) {
        let out: RemoteConfigRefresh;
        if (!isProxyAvailable()) out = { ok: false, reason: relayUnavailableReason() ?? NO_RELAY_CONFIGURED };
        else {
          try {
            const r = await proxyFetch('config', '/');
            if (!r.ok) out = { ok: false, reason: `the relay answered ${r.status}` };
            else {
              const parsed = RemoteConfigSchema.safeParse(await r.json());
              out = parsed.success ? { ok: true, config: parsed.data } : { ok: false, reason: 'the configuration is malformed' };
            }
          } catch (e) {
            out = { ok: false, reason: e instanceof Error ? e.message : String(e) };
          }
        }
        if (out.ok) set({ config: out.config, fetchedAt: now, lastError: null });
        else {
          set({ lastError: out.reason });
          console.warn('[remote-config] refresh failed, keeping the previous configuration:', out.reason);
        }
        return out;
      },
      isFeatureEnabled(name, fallback) {
        const f = get().config?.features;
        return f && Object.hasOwn(f, name) ? f[name] === true : fallback;
      },
    }),
    {
      name: 'remote-config-store',
      storage: bridgeStorage<RemoteConfigPersisted>('remote-config'),
      skipHydration: true,
      partialize: (s) => ({ config: s.config, fetchedAt: s.fetchedAt }),
      merge: (persisted, current) => {
        const p = (typeof persisted === 'object' && persisted !== null ? persisted : {}) as Partial<RemoteConfigPersisted>;
        const parsed = RemoteConfigSchema.safeParse(p.config);
        return {
          ...current,
          config: parsed.success ? parsed.data : null,
          fetchedAt: typeof p.fetchedAt === 'number' && Number.isFinite(p.fetchedAt) ? p.fetchedAt : 0,
        };
      },
    },
  ),
);

registerPersistedStore('remote-config', useRemoteConfigStore);
