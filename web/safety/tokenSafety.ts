import { tokenRegistry, type TokenRecord } from '../chains/tokens';
import { useTokenBlocklistStore } from './tokenBlocklist';

/*
 * Token safety: whether a token outside the registry imitates a listed one
 * (the same symbol or name, or a confusable spelling of it, under another
 * contract on the same network), and whether the relay's blocklist names it.
 * Contracts compare in lower case where they are hex.
 */

export function contractKey(contractAddress: string): string {
  const a = contractAddress.trim();
  return /^0x[0-9a-fA-F]+$/.test(a) ? a.toLowerCase() : a;
}

/** Letters that look like Latin ones, folded to those. */
const CONFUSABLES: Readonly<Record<string, string>> = {
  // Cyrillic
  а: 'a', в: 'b', е: 'e', ё: 'e', к: 'k', м: 'm', н: 'h', о: 'o', р: 'p', с: 'c', т: 't', у: 'y', х: 'x', ѕ: 's', і: 'i', ј: 'j', ԁ: 'd', ԛ: 'q', ԝ: 'w',
  // Greek
  α: 'a', β: 'b', ε: 'e', ι: 'i', κ: 'k', ν: 'v', ο: 'o', ρ: 'p', τ: 't', υ: 'u', χ: 'x', ϲ: 'c', μ: 'u',
  // Look-alike digits and signs
  '0': 'o', '1': 'l', '5': 's', '$': 's', '₮': 't', '€': 'e', '¢': 'c', '!': 'l', '|': 'l',
  // Letters read the same way once folded
  i: 'l', ı: 'l',
};

/** A symbol or name reduced to how it looks: compatibility forms folded, marks, spaces and separators dropped, look-alikes folded. */
export function lookalikeSkeleton(text: string): string {
  const folded = text
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[\s\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff._\-·•'"`]/g, '');
  let out = '';
  for (const ch of folded) out += CONFUSABLES[ch] ?? ch;
  return out.replace(/rn/g, 'm').replace(/vv/g, 'w');
}

/**
 * The registry token that this one imitates, or null: a listed token on the
 * same network under another contract whose symbol (or name) has the same
 * skeleton as this token's symbol or name.
 */
export function imitationOf(token: { networkId: string; contractAddress: string; symbol: string; name?: string }): TokenRecord | null {
  const own = contractKey(token.contractAddress);
  const mine = new Set([token.symbol, token.name ?? ''].filter((s) => s.trim() !== '').map(lookalikeSkeleton));
  for (const listed of tokenRegistry.getListed()) {
    if (listed.networkId !== token.networkId) continue;
    if (listed.contractAddress !== undefined && contractKey(listed.contractAddress) === own) return null;
  }
  for (const listed of tokenRegistry.getListed()) {
    if (listed.networkId !== token.networkId) continue;
    if (mine.has(lookalikeSkeleton(listed.symbol)) || (listed.name.length > 3 && mine.has(lookalikeSkeleton(listed.name)))) return listed;
  }
  return null;
}

/** The blocklist's reason for the token, '' when it gives none, or null when the token is not on it. */
export function blocklistReason(networkId: string, contractAddress: string): string | null {
  const list = useTokenBlocklistStore.getState().cache?.list;
  if (!list) return null;
  const key = contractKey(contractAddress);
  const hit = list.tokens.find((t) => t.networkId === networkId && contractKey(t.contractAddress) === key);
  return hit ? (hit.reason ?? '') : null;
}

/** The confirmation a person gives before sending or swapping a flagged token; null for a token that needs none. */
export function tokenWarning(token: Pick<TokenRecord, 'symbol' | 'imitates' | 'suspiciousReason' | 'origin'> | null | undefined): string | null {
  if (!token) return null;
  if (token.imitates) {
    return `Possible imitation: ${token.symbol} is not the ${token.imitates} that Qarn lists on this network. Tokens like this are often worthless copies.`;
  }
  if (token.suspiciousReason !== undefined) {
    return `This token arrived unasked and was marked suspicious${token.suspiciousReason ? ` (${token.suspiciousReason})` : ''}.`;
  }
  return null;
}
