import { WifiOff } from 'lucide-react';
import { useConnectivityStore } from './connectivity';

/** Shows when recent requests to an outside service kept failing at the network level. */
export function OnlineStatusBanner() {
  const failing = useConnectivityStore((s) => Object.values(s.failures).filter((f) => f.count >= 3).length);
  if (failing === 0) return null;
  return (
    <div role="status" className="flex items-center gap-2 border-b border-warning/30 bg-warning/10 px-6 py-2 text-[13px] leading-[18px] text-warning">
      <WifiOff size={16} />
      <span>Some networks cannot be reached right now. Balances may be out of date.</span>
    </div>
  );
}
