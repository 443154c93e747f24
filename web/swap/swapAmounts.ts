/*
 * Amount text of the swap form. Cutting never rounds: the fraction is dropped
 * past the token's decimals.
 */

/** The text with its fraction cut to `decimals` digits (no point at all for 0); a text without a point is unchanged. */
export function capSwapAmount(text: string, decimals: number): string {
  const dot = text.indexOf('.');
  if (dot < 0) return text;
  if (decimals <= 0) return text.slice(0, dot);
  return text.slice(0, Math.min(text.length, dot + 1 + decimals));
}
