import source from './injected.js?raw';
import iconSvg from '../../../packaging/qarn-wallet.svg?raw';

/*
 * The provider script that every embedded dApp view runs at document start.
 * The script itself is plain JavaScript (it runs inside foreign pages, not in
 * the wallet's bundle); this module fills in its start settings.
 */

const CONFIG_SLOT = '/*QARN_PROVIDER_CONFIG*/ null';

export interface ProviderScriptOptions {
  /** The EIP-155 chain id the page sees first, as "0x" hex. */
  chainId?: string;
  /** The wallet-standard chain of the Solana wallet: "solana:mainnet", or "solana:devnet" in testnet mode. */
  solanaChain?: 'solana:mainnet' | 'solana:devnet';
}

/** The wallet's icon as the data URI that discovery (EIP-6963) announces. */
export const WALLET_ICON = `data:image/svg+xml;base64,${btoa(iconSvg.replace(/>\s+</g, '><').trim())}`;

/** The injected provider script with its start settings written in as a JSON literal. */
export function buildDesktopProviderScript(options: ProviderScriptOptions = {}): string {
  const chainId = options.chainId !== undefined && /^0x[0-9a-f]{1,16}$/.test(options.chainId) ? options.chainId : '0x1';
  const at = source.lastIndexOf(CONFIG_SLOT);
  if (at < 0) throw new Error('the provider script has no settings slot');
  const solanaChain = options.solanaChain === 'solana:devnet' ? 'solana:devnet' : 'solana:mainnet';
  return source.slice(0, at) + JSON.stringify({ chainId, icon: WALLET_ICON, solanaChain }) + source.slice(at + CONFIG_SLOT.length);
}
