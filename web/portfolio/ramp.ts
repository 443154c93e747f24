import { z } from '../core/zod';
import { tokenRegistry, type TokenRecord } from '../chains/tokens';
import { coingeckoIdOf } from '../core/ui/tables';
import { getPublicConfig } from '../relay/publicConfig';
import { isProxyAvailable, NO_RELAY_CONFIGURED, proxyFetch, relayUnavailableReason } from '../relay/relayClient';

/*
 * Buying and selling through Transak. Transak opens only from a widget
 * address its partner service creates with the partner's credentials, which
 * never enter the page: the relay's "transak" service creates it (POST
 * "/widget-url" with the product, the token, the network, the wallet's
 * address and the fiat currency) and the page opens the answer outside the
 * application, after checking that it is Transak's own https address for the
 * configured environment.
 */

export type RampSide = 'buy' | 'sell';

const TRANSAK_HOSTS = { production: 'global.transak.com', staging: 'global-stg.transak.com' } as const;

/** The tokens of the shown networks that Transak trades (those with a known asset id), in registry order. */
export function rampTokens(networks: readonly string[]): TokenRecord[] {
  const shown = new Set(networks);
  return tokenRegistry.getAll().filter((t) => shown.has(t.networkId) && coingeckoIdOf(t.symbol) !== undefined);
}

export function transakEnvironment(): 'production' | 'staging' {
  try {
    return getPublicConfig().transakEnvironment === 'production' ? 'production' : 'staging';
  } catch {
    return 'staging';
  }
}

/** The widget address when it is Transak's own https address for the environment; null otherwise. */
export function checkedWidgetUrl(url: string, environment: 'production' | 'staging'): string | null {
  try {
    const u = new URL(url);
    return u.protocol === 'https:' && u.hostname === TRANSAK_HOSTS[environment] && u.username === '' && u.password === '' ? u.href : null;
  } catch {
    return null;
  }
}

const WidgetAnswerSchema = z.looseObject({ widgetUrl: z.string().min(1).max(4096) });

export type RampUrlResult = { ok: true; url: string } | { ok: false; reason: string; noRelay?: boolean };

export function rampUnavailableReason(): string | null {
  return isProxyAvailable() ? null : (relayUnavailableReason() ?? NO_RELAY_CONFIGURED);
}

export async function requestRampUrl(r: { side: RampSide; token: TokenRecord; walletAddress: string; fiatCurrency: string }): Promise<RampUrlResult> {
  const unavailable = rampUnavailableReason();
  if (unavailable !== null) return { ok: false, reason: unavailable, noRelay: true };
  const environment = transakEnvironment();
  try {
    const res = await proxyFetch('transak', '/widget-url', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        productsAvailed: r.side === 'buy' ? 'BUY' : 'SELL',
        cryptoCurrencyCode: r.token.symbol,
        networkId: r.token.networkId,
        walletAddress: r.walletAddress,
        fiatCurrency: r.fiatCurrency,
        environment,
      }),
    });
    if (!res.ok) return { ok: false, reason: `the relay answered ${res.status}` };
    const parsed = WidgetAnswerSchema.safeParse(await res.json());
    if (!parsed.success) return { ok: false, reason: 'the relay sent no widget address' };
    const url = checkedWidgetUrl(parsed.data.widgetUrl, environment);
    return url === null ? { ok: false, reason: 'the relay sent an address that is not Transak' } : { ok: true, url };
  } catch (e) {
    return { ok: false, reason: e instanceof Error ? e.message : String(e) };
  }
}
