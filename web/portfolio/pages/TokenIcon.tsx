import { networkLogo, stablecoinLogo } from '../../core/ui/logos';

/** A token's logo: its network's for a native coin, the stablecoin's own, else its first letter. */
export function TokenIcon({ symbol, networkId, isNative, size = 36 }: { symbol: string; networkId: string; isNative: boolean; size?: number }) {
  const src = isNative ? networkLogo(networkId) : stablecoinLogo(symbol);
  const style = { width: size, height: size };
  if (src) return <img src={src} alt="" style={style} className="shrink-0 rounded-full" />;
  return (
    <div style={style} className="flex shrink-0 items-center justify-center rounded-full bg-surface-elevated text-[13px] font-semibold text-text-secondary">
      {Array.from(symbol)[0]?.toUpperCase() ?? '?'}
    </div>
  );
}
