import type { TokenRecord } from '../chains/tokens';

/*
 * NEAR Intents (1Click): the fixed list of assets it swaps, keyed by the
 * registry's token id.
 */

/** Token id → NEAR Intents asset id. */
export const NEAR_INTENTS_ASSETS: Readonly<Record<string, string>> = Object.fromEntries([
  ['eth-ethereum', 'nep141:eth.omft.near'],
  ['usdt-ethereum', 'nep141:eth-0xdac17f958d2ee523a2206206994597c13d831ec7.omft.near'],
  ['usdc-ethereum', 'nep141:eth-0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48.omft.near'],
  ['dai-ethereum', 'nep141:eth-0x6b175474e89094c44da98b954eedeac495271d0f.omft.near'],
  ['wbtc-ethereum', 'nep141:eth-0x2260fac5e5542a773aa44fbcfedf7c193bc2c599.omft.near'],
  ['link-ethereum', 'nep141:eth-0x514910771af9ca656af840dff83e8264ecf986ca.omft.near'],
  ['uni-ethereum', 'nep141:eth-0x1f9840a85d5af5bf1d1762f925bdaddc4201f984.omft.near'],
  ['aave-ethereum', 'nep141:eth-0x7fc66500c84a76ad7e9c93437bfc5ac33e2ddae9.omft.near'],
  ['shib-ethereum', 'nep141:eth-0x95ad61b0a150d79219dcf64e1e6cc01f0b64c4ce.omft.near'],
  ['pepe-ethereum', 'nep141:eth-0x6982508145454ce325ddbe47a25d4ec3d2311933.omft.near'],
  ['xaut-ethereum', 'nep141:eth-0x68749665ff8d2d112fa859aa293f07a622782f38.omft.near'],
  ['eth-base', 'nep141:base.omft.near'],
  ['usdc-base', 'nep141:base-0x833589fcd6edb6e08f4c7c32d4f71b54bda02913.omft.near'],
  ['brett-base', 'nep141:base-0x532f27101965dd16442e59d40670faf5ebb142e4.omft.near'],
  ['weth-base', 'nep141:base-0x4200000000000000000000000000000000000006.omft.near'],
  ['eth-arbitrum', 'nep141:arb.omft.near'],
  ['arb-arbitrum', 'nep141:arb-0x912ce59144191c1204e64559fe8253a0e49e6548.omft.near'],
  ['usdt-arbitrum', 'nep141:arb-0xfd086bc7cd5c481dcc9c85ebe478a1c0b69fcbb9.omft.near'],
  ['usdc-arbitrum', 'nep141:arb-0xaf88d065e77c8cc2239327c5edb3a432268e5831.omft.near'],
  ['gmx-arbitrum', 'nep141:arb-0xfc5a1a6eb076a2c7ad06ed22c90d7e710e35ad0a.omft.near'],
  ['weth-arbitrum', 'nep141:arb-0x82af49447d8a07e3bd95bd0d56f35241523fbab1.omft.near'],
  ['eth-optimism', 'nep245:v2_1.omni.hot.tg:10_11111111111111111111'],
  ['op-optimism', 'nep245:v2_1.omni.hot.tg:10_vLAiSt9KfUGKpw5cD3vsSyNYBo7'],
  ['usdt-optimism', 'nep245:v2_1.omni.hot.tg:10_359RPSJVdTxwTJT9TyGssr2rFoWo'],
  ['usdc-optimism', 'nep245:v2_1.omni.hot.tg:10_A2ewyUyDp6qsue1jqZsGypkCxRJ'],
  ['weth-optimism', 'nep245:v2_1.omni.hot.tg:10_vLAiSt9KfUGKpw5cD3vsSyNYBn5'],
  ['pol-polygon', 'nep245:v2_1.omni.hot.tg:137_11111111111111111111'],
  ['usdt-polygon', 'nep245:v2_1.omni.hot.tg:137_3hpYoaLtt8MP1Z2GH1U473DMRKgr'],
  ['usdc-polygon', 'nep245:v2_1.omni.hot.tg:137_qiStmoQJDQPTebaPjgx5VBxZv6L'],
  ['weth-polygon', 'nep245:v2_1.omni.hot.tg:137_2jwTGwKRX3AEe7tyzDrxtDjEFgSt'],
  ['bnb-bsc', 'nep245:v2_1.omni.hot.tg:56_11111111111111111111'],
  ['usdt-bsc', 'nep245:v2_1.omni.hot.tg:56_2CMMyVTGZkeyNZTSvS5sarzfir6g'],
  ['usdc-bsc', 'nep245:v2_1.omni.hot.tg:56_2w93GqMcEmQFDru84j3HZZWt557r'],
  ['avax-avalanche', 'nep245:v2_1.omni.hot.tg:43114_11111111111111111111'],
  ['usdt-avalanche', 'nep245:v2_1.omni.hot.tg:43114_372BeH7ENZieCaabwkbWkBiTTgXp'],
  ['usdc-avalanche', 'nep245:v2_1.omni.hot.tg:43114_3atVJH3r5c4GqiSYmg9fECvjc47o'],
  ['sol-solana', 'nep141:sol.omft.near'],
  ['usdc-solana', 'nep141:sol-5ce3bf3a31af18be40ba30f721101b4341690186.omft.near'],
  ['usdt-solana', 'nep141:sol-c800a4bd850783ccb82c2b2c7e84175443606352.omft.near'],
  ['wif-solana', 'nep141:sol-b9c68f94ec8fd160137af8cdfe5e61cd68e2afba.omft.near'],
  ['bome-solana', 'nep141:sol-57d087fd8c460f612f8701f5499ad8b2eec5ab68.omft.near'],
  ['btc-bitcoin', 'nep141:btc.omft.near'],
  ['ltc-litecoin', 'nep141:ltc.omft.near'],
  ['doge-dogecoin', 'nep141:doge.omft.near'],
  ['xrp-xrp', 'nep141:xrp.omft.near'],
  ['trx-tron', 'nep141:tron.omft.near'],
  ['usdt-tron', 'nep141:tron-d28a265909efecdcee7c5028585214ea0b96f015.omft.near'],
  ['sui-sui', 'nep141:sui.omft.near'],
  ['usdc-sui', 'nep141:sui-c1b81ecaf27933252d31a963bc5e9458f13c18ce.omft.near'],
  ['apt-aptos', 'nep141:aptos.omft.near'],
  ['usdc-aptos', 'nep141:aptos-34ee497f210c5a511e8d5b53bc56d75b63612bb5.omft.near'],
  ['usdt-aptos', 'nep141:aptos-88cb7619440a914fe6400149a12b443c3ac21d59.omft.near'],
  ['ada-cardano', 'nep141:cardano.omft.near'],
  ['xlm-stellar', 'nep245:v2_1.omni.hot.tg:1100_111bzQBB5v7AhLyPMDwS8uJgQV24KaAPXtwyVWu2KXbbfQU6NXRCz'],
  ['near-near', 'nep141:wrap.near'],
  ['ton-ton', 'nep245:v2_1.omni.hot.tg:1117_'],
  ['usdt-ton', 'nep245:v2_1.omni.hot.tg:1117_3tsdfyziyc7EJbP2aULWSKU4toBaAcN4FdTgfm5W1mC4ouR'],
]);

/** Listed but never sold. */
export const NOT_SELLABLE: ReadonlySet<string> = new Set(['ton-ton', 'usdt-ton']);
/** Listed but never bought. */
export const NOT_BUYABLE: ReadonlySet<string> = new Set(['near-near']);

function listed(token: TokenRecord): boolean {
  return Object.hasOwn(NEAR_INTENTS_ASSETS, token.id);
}

export function isNearIntentsSellable(token: TokenRecord): boolean {
  return listed(token) && !NOT_SELLABLE.has(token.id);
}

export function isNearIntentsBuyable(token: TokenRecord): boolean {
  return listed(token) && !NOT_BUYABLE.has(token.id);
}

export function canExecuteNearIntentsSwap(from: TokenRecord, to: TokenRecord): boolean {
  return from.id !== to.id && isNearIntentsSellable(from) && isNearIntentsBuyable(to);
}

/** The asset id, or the error "NEAR Intents does not list <symbol> on <network id>". */
export function nearIntentsAssetId(token: TokenRecord): string {
  const id = NEAR_INTENTS_ASSETS[token.id];
  if (id === undefined) throw new Error(`NEAR Intents does not list ${token.symbol} on ${token.networkId}`);
  return id;
}

/** Deposits on Stellar carry a memo. */
export function nearIntentsMemoRequired(networkId: string): boolean {
  return networkId === 'stellar';
}
