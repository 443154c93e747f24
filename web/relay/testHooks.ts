import { useConnectivityStore } from './connectivity';
import { initInstallationCredential } from './installation';
import { getPublicConfig, setPublicConfig, type PublicConfig } from './publicConfig';
import { isProxyAvailable, proxyFetch, refreshRelayStatus, type RelayRequestInit } from './relayClient';

/*
 * Automation builds only (the page is built with VITE_QARN_AUTOMATION=1 when
 * the native build has QARN_AUTOMATION on; release pages do not contain this
 * module): lets an end-to-end test point the relay client at a loopback fake
 * relay, whose port is known only at run time, and send relay requests.
 */

type RelayOverride = Partial<Pick<PublicConfig, 'proxyUrl' | 'proxyFallbackUrls' | 'proxyHmacKey'>>;

declare global {
  interface Window {
    __QARN_E2E_RELAY__?: {
      configure(o: RelayOverride): Promise<string>;
      fetch(service: string, path: string, init?: RelayRequestInit): Promise<{ status: number; text: string } | { error: string }>;
      state(): { available: boolean; relayUnavailable: string | null; fallbackRoute: string | null };
    };
  }
}

export function installRelayTestHooks(): void {
  window.__QARN_E2E_RELAY__ = {
    async configure(o) {
      setPublicConfig({ ...getPublicConfig(), ...o });
      refreshRelayStatus();
      try {
        // A start-up run that saw no relay may still be settling: ask again after it.
        const first = await initInstallationCredential();
        return first === 'no_relay' ? await initInstallationCredential() : first;
      } catch (e) {
        return `failed: ${e instanceof Error ? e.message : String(e)}`;
      }
    },
    async fetch(service, path, init) {
      try {
        const r = await proxyFetch(service, path, init);
        return { status: r.status, text: await r.text() };
      } catch (e) {
        return { error: e instanceof Error ? e.message : String(e) };
      }
    },
    state() {
      const s = useConnectivityStore.getState();
      return { available: isProxyAvailable(), relayUnavailable: s.relayUnavailable, fallbackRoute: s.fallbackRoute };
    },
  };
}
