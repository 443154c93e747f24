import { WifiOff, X } from 'lucide-react';
import { isOffline, useConnectivityStore } from './connectivity';

/** Consecutive network-level failures of one host after which the banner speaks. */
export const FAILING_AFTER = 3;

export const UNREACHABLE_TEXT = 'Some networks cannot be reached right now. Balances may be out of date.';
export const OFFLINE_TEXT =
  'Qarn cannot reach the internet. Check your connection, or your proxy: Qarn follows the https_proxy, all_proxy and no_proxy environment variables.';
export const FALLBACK_ROUTE_TEXT = "Qarn's primary relay cannot be reached; requests go through a backup relay for now.";

/**
 * The connectivity banner at the foot of the main column: it says once that the
 * wallet is offline when host after host fails at name lookup or connection;
 * otherwise it shows while a host keeps failing at the network level, or while
 * relay requests go through a fallback base, and clears as soon as requests
 * succeed again.
 */
export function OnlineStatusBanner() {
  const offline = useConnectivityStore(isOffline);
  const failing = useConnectivityStore((s) => Object.values(s.failures).some((f) => f.count >= FAILING_AFTER));
  const onFallback = useConnectivityStore((s) => s.fallbackRoute !== null && !s.noticeShown);
  const dismiss = useConnectivityStore((s) => s.dismissRouteNotice);
  if (!offline && !failing && !onFallback) return null;
  // Offline says it all: the relay's route and single hosts do not matter until something answers again.
  const text = offline ? OFFLINE_TEXT : failing && onFallback ? `${UNREACHABLE_TEXT} ${FALLBACK_ROUTE_TEXT}` : failing ? UNREACHABLE_TEXT : FALLBACK_ROUTE_TEXT;
  return (
    <div
      role="status"
      data-testid="online-status-banner"
      className="flex items-center gap-2 border-t border-warning/30 bg-warning/10 px-6 py-2 text-[13px] leading-[18px] text-warning"
    >
      <WifiOff size={16} />
      {/* Both facts when both hold: networks out of reach do not hide that the relay runs on its backup. */}
      <span className="flex-1">{text}</span>
      {!offline && !failing && onFallback ? (
        <button type="button" aria-label="Dismiss" onClick={dismiss} className="rounded p-0.5 hover:bg-warning/20">
          <X size={14} />
        </button>
      ) : null}
    </div>
  );
}
