/*
 * The guard every EVM swap transaction from 0x or LI.FI passes before it is
 * signed: it refuses calldata that approves or moves tokens instead of
 * swapping, and transactions aimed at a contract outside a short allow-list.
 * With an allowed target, selectors embedded deeper in the calldata are not
 * looked at here (aggregator multicalls legitimately contain transfers); the
 * execution then decodes the call itself and compares it with the quote
 * (evmSwapCalls).
 */

/** First four bytes that are never a swap. */
export const DANGEROUS_SELECTORS: ReadonlySet<string> = new Set([
  '0x095ea7b3', // approve
  '0x23b872dd', // transferFrom
  '0xa9059cbb', // transfer
  '0xf2fde38b', // transferOwnership
  '0x4f1ef286', // upgradeToAndCall
  '0x3659cfe6', // upgradeTo
]);

/** Known swap entry points, consulted only when no target is given. */
export const ALLOWED_SELECTORS: readonly string[] = [
  '0x414bf389', // exactInputSingle (Uniswap V3 router)
  '0xc04b8d59', // exactInput
  '0xdb3e2198', // exactOutputSingle
  '0xf28c0498', // exactOutput
  '0x38ed1739', // swapExactTokensForTokens (Uniswap V2 router)
  '0x8803dbee', // swapTokensForExactTokens
  '0x7ff36ab5', // swapExactETHForTokens
  '0x18cbafe5', // swapExactTokensForETH
  '0xfb3bdb41', // swapETHForExactTokens
  '0xd06ca61f', // getAmountsOut
  '0x7c025200', // swap (1inch routers)
  '0xe449022e', // uniswapV3Swap
  '0x12aa3caf', // swap
  '0x2e95b6c8', // unoswap
  '0x4630a0d8', // swapTokensGeneric (LI.FI)
  '0x5f575529', // swap(string,address,uint256,bytes)
  '0xd6e242af',
  '0x415565b0', // transformERC20 (0x exchange proxy)
  '0xd9627aa4', // sellToUniswap
  '0x3598d8ab', // sellEthForTokenToUniswapV3
  '0xac9650d8', // multicall(bytes[])
  '0x5ae401dc', // multicall(uint256,bytes[])
  '0x252dba42', // aggregate
  '0x82ad56cb', // aggregate3
  '0x174dea71', // aggregate3Value
];
const ALLOWED = new Set(ALLOWED_SELECTORS);

/** The only contracts an EVM swap transaction may call, in lower case. */
export const SWAP_TARGET_ALLOWLIST: ReadonlySet<string> = new Set([
  '0x1231deb6f5749ef6ce6943a275a1d3e7486f4eae', // LI.FI router
  '0x0000000000001ff3684f28c67538d4d072c22734', // 0x allowance holder
]);

/** Embedded selectors looked for, in this order, with their names. */
const EMBEDDED: readonly [string, string][] = [
  ['095ea7b3', 'approve'],
  ['a9059cbb', 'transfer'],
  ['23b872dd', 'transferFrom'],
];

export function isAllowedSwapTarget(address: string): boolean {
  return SWAP_TARGET_ALLOWLIST.has(address.toLowerCase());
}

/** True when the calldata (with its target, when given: an empty one included) may be signed as a swap. */
export function validateSwapCalldata(calldata: string, target?: string): boolean {
  if (typeof calldata !== 'string' || calldata.length < 10 || calldata === '0x') return false;
  const selector = calldata.slice(0, 10).toLowerCase();
  if (DANGEROUS_SELECTORS.has(selector)) return false;
  if (target !== undefined) return isAllowedSwapTarget(target);
  if (!ALLOWED.has(selector)) return false;
  const rest = calldata.slice(10).toLowerCase();
  return !EMBEDDED.some(([s]) => rest.includes(s));
}

/** The warning that explains a refused calldata, or null. */
export function formatCalldataWarning(calldata: string): string | null {
  if (typeof calldata !== 'string' || calldata.length < 10) return null;
  const selector = calldata.slice(0, 10).toLowerCase();
  if (selector === '0x095ea7b3') {
    return 'This transaction requests token approval, NOT a swap. Signing this could allow an attacker to drain your wallet.';
  }
  if (selector === '0x23b872dd' || selector === '0xa9059cbb') return 'This transaction transfers tokens from your wallet. This is NOT a swap.';
  if (DANGEROUS_SELECTORS.has(selector)) {
    return 'This transaction contains a potentially dangerous operation. Do not sign unless you are certain of what it does.';
  }
  const rest = calldata.slice(10).toLowerCase();
  for (const [s, name] of EMBEDDED) {
    if (rest.includes(s)) return `Embedded dangerous selector detected: ${name} (0x${s}). This may be an attempt to drain your wallet.`;
  }
  return null;
}

/**
 * Why an EVM swap call from 0x or LI.FI may not be signed, or null when it
 * may. Every call passes the guard: one without calldata is refused too, since
 * it would be a plain transfer of value to whatever address the quote named.
 */
export function evmSwapCallRefusal(calldata: string, target: string | undefined): string | null {
  if (typeof calldata !== 'string' || calldata === '' || calldata === '0x') {
    return 'SECURITY: The swap transaction carries no call data, so it would not be a swap. Refusing to sign for your protection.';
  }
  if (validateSwapCalldata(calldata, target ?? '')) return null;
  const warning = formatCalldataWarning(calldata);
  if (warning !== null) return `SECURITY: ${warning}`;
  const named = target !== undefined && target !== '' ? target : 'an unknown contract';
  return `SECURITY: Swap transaction targets ${named}, which is not a recognized aggregator. Refusing to sign for your protection.`;
}
