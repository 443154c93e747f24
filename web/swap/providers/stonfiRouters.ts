import { tonRawAddress } from '../../chains/ton/address';
import { err, ok, type Result } from '../../core/errors/result';

/*
 * The STON.fi routers this app sends swaps to. A router outside this table,
 * or one the API describes differently from its entry, is never used.
 */

export type StonFiPoolType = 'constant_product' | 'stableswap' | 'weighted_const_product' | 'weighted_stableswap';
export type StonFiRouterKind = { version: 'v1' } | { version: 'v2'; poolType: StonFiPoolType };

export interface StonFiRouter {
  /** Raw form, lower case. */
  address: string;
  kind: StonFiRouterKind;
  /** 0 for 1.0, 1 for 2.1, 2 for 2.2. */
  minor: number;
  ptonMaster: string;
  ptonWallet: string;
  ptonVersion: '1.0' | '2.1';
}

/** Pool-type names of STON.fi's API. */
export const STONFI_API_POOL_TYPES: Readonly<Record<string, StonFiPoolType>> = {
  ConstantProduct: 'constant_product',
  StableSwap: 'stableswap',
  WeightedConstProduct: 'weighted_const_product',
  WeightedStableSwap: 'weighted_stableswap',
};

export const STONFI_PTON_V1_MASTER = '0:8cdc1d7640ad5ee326527fc1ad0514f468b30dc84b0173f0e155f451b4e11f7c';
export const STONFI_PTON_V2_1_MASTER = '0:671963027f7f85659ab55b821671688601cdcf1ee674fc7fbbb1a776a18d34a3';

/** [router address, version, pool type, the router's pTON wallet]. */
const ROWS: readonly (readonly [string, '1.0' | '2.1' | '2.2', StonFiPoolType, string])[] = [
  [
    '0:779dcc815138d9500e449c5291e7f12738c23d575b5310000f6a253bd607384e',
    '1.0',
    'constant_product',
    '0:1150b518b2626ad51899f98887f8824b70065456455f7fe2813f012699a4061f',
  ],
  [
    '0:014fd182c8323ad026c2e1ceae4b7dc7143c1aa9de8c75d8b0208c3b0974e035',
    '2.1',
    'constant_product',
    '0:0332d8d13adc5545caf53d9f19a2ae94c6ffb93bab91c3bbf65e4b56d1646d64',
  ],
  [
    '0:13bcefc15df905a1c397865bded351197ec8b2163a15fb493d08b9a9830b7356',
    '2.1',
    'constant_product',
    '0:11b3ca02794071e6c59f6b32fa819cd314003df9182789cb06847040f2d0cb21',
  ],
  [
    '0:20111179b6facd9f400cd91aebbe4f8cbad18feb464bef46c93eeaaf093198fb',
    '2.1',
    'constant_product',
    '0:20dd17ebb39240cb7d713c8bf4855b009230e617cc93c71c64ca036fa7334170',
  ],
  [
    '0:3263694143a46c55ef3c08a4e6787dc1596b14096bbbba040d69fe64c0b0d802',
    '2.1',
    'constant_product',
    '0:32130a107260efd37f39b7db331be5c851c58ca5895400ea40e48e07015898f8',
  ],
  [
    '0:429752403644e932927d37795992d3cca69d9bb517b6bd5c07a27d256bc89b46',
    '2.1',
    'constant_product',
    '0:433b0d3c9cb130afd4d35f25c388fb81a201d933fd51938d8ab3c87e15090fdf',
  ],
  [
    '0:5012b262d031e0298b1e207b6b424e0de4240b0abdd7630910204c341cdb38ef',
    '2.1',
    'constant_product',
    '0:52d0e035f2069c5fe9273b08bb918b999acdc91704ace00ea3dc3be8c317c25f',
  ],
  [
    '0:598fb9e15cd841e0ef6b4429f8a864bcd8365a3d43e5c8cda4e99adbbd0d63dc',
    '2.1',
    'constant_product',
    '0:520d30a398fdf98b90a7a93d0889a9e44e625e3819d4ceaede275f683ba26038',
  ],
  [
    '0:6333b0763ca6bcd883caad415b30568a7900c51933119ebbd8d539a9b42ecac7',
    '2.1',
    'constant_product',
    '0:62725f93efd7f417023f9f282d026fc84aad79055bac44a11b6670b6ff64058c',
  ],
  [
    '0:7392a00de15898752db8943d9f14f7bca1d1e7dab5247cc61b109f3c10128101',
    '2.1',
    'constant_product',
    '0:705390a014788db0628805eb40b0caa7a030ad11021c0b79bc1d6d761860f3e8',
  ],
  [
    '0:8274d9a3e106cd8eb83f3ccf89244f81f5ffdccd72e4626aceecff54900eadb7',
    '2.1',
    'constant_product',
    '0:8272e115306392050c2ff1699a935cdb07c5a922e41b7dabd961cddc2f740f36',
  ],
  [
    '0:91830b856cf451ed31a87642706e3881b4db5bd217f324896257ee6463a94aaf',
    '2.1',
    'constant_product',
    '0:92432df6edb5b9722935232705998e10bec9a0b7ea3817a65ee78fa5bf600e3c',
  ],
  [
    '0:a1a113a9b9433872937a211cea353ae43fd8956476281e0c4c0010d5536f2f95',
    '2.1',
    'constant_product',
    '0:a17499a5bca9d056488ec1462750a254ff3828c8b4fcd57232631547e913bc3a',
  ],
  [
    '0:a9b98b6ae799e193060398be0e5a3b2b758cbcde08f9ff8f673514390ab3cecd',
    '2.1',
    'constant_product',
    '0:a573146d9fb9e1677cf3c2c2e4fe2b466927b4af5af40e3f1f04b031a2790a36',
  ],
  [
    '0:b191855071f5cac3db89f8c32dbadbd1d82bb40d509915f2cd069e8dc1780ef2',
    '2.1',
    'constant_product',
    '0:b27c7621d7bc71f8ac19bdc735b7ad6d2d5542c529348d8c704739dba47a90f9',
  ],
  [
    '0:c16148f92843d442b6e3edd6bbe36518248793f505390b674ab22d7649d437ca',
    '2.1',
    'constant_product',
    '0:c0466f9edf24459b101a6d3e4e7d72a3169db73d2ea9ee15c1c30ae09af91d6d',
  ],
  [
    '0:d36f5c354c2a2116a9cd7323ebadb6c1250740c303e7f036c2a1a4947744b94f',
    '2.1',
    'constant_product',
    '0:d3376d9a062f8f6bf1b20d68bcc01b955312e13b07c092580de7e6db4e4f3bfa',
  ],
  [
    '0:e2d5e594dc7596b2df28c18f0e32ad83cfd9c92441d444ecdaf11fbfc0419bf3',
    '2.1',
    'constant_product',
    '0:e2a256d423ec1b9a77017a7edb6041b5a4afc5dbb44a96aa11582cd2480f26a6',
  ],
  [
    '0:f0ca38239d35c954f8d78e2dce3ed52295c0a371e19540e2c6c2bf7fb112e322',
    '2.1',
    'constant_product',
    '0:f055bbd95ab5c4590fe52ffebd59e87236434a9b8a64b3039278942dcf1d6070',
  ],
  [
    '0:031053133270be82ee6fd94d1963c0186868403a4f537040a0d533aab805b7af',
    '2.2',
    'constant_product',
    '0:02bb3d79d6c9e5638e8f29d50e9328827f4cf373132c37a5e62909122998e4bf',
  ],
  [
    '0:091b9a7264f58489088c54975fedb0d18112f383a411e7ba8a791b0eacc3be9d',
    '2.2',
    'constant_product',
    '0:08b9895d7484996c17fb8b2999f963cff731da563f4a838e4e1fe3e09ed573f5',
  ],
  [
    '0:1061b9dbd4418ad166fc9a4def116e2f6c74f2bfb70e71f2653d643ceffebfa9',
    '2.2',
    'constant_product',
    '0:11675845e2ff7910bb07ee908f30defdfd47aa28e3a03a3b7cc6b916f4784833',
  ],
  [
    '0:22bf722ec5803a64612e9ce819493b8c0736e98f045b5b0d3df96b04fa2a8a28',
    '2.2',
    'constant_product',
    '0:205edc9096a545d95dc5e262a56ef6335228e51a352625b3d6916ba214d769cd',
  ],
  [
    '0:2c6b9a7f516c540da53d9fd6e8dc202fdb144dacd16369d866ef425001eb1d56',
    '2.2',
    'constant_product',
    '0:2ff9305dd08953b945a833f28d274b8e817910957a9d65599f34c73b78122a2b',
  ],
  [
    '0:320fb3bc0af55d47c00425cafde9f1c8d627c5ab6d52f1032dd5cce2e487c93f',
    '2.2',
    'constant_product',
    '0:32bdc9cfd117b12ef9ec40c5df2989e4d7c07397763e886b7a6d7a8507be6e81',
  ],
  [
    '0:42b6537b672f7aab1fb7c87d188b857448db50fbc45b85868db3ae4c0b81f07e',
    '2.2',
    'constant_product',
    '0:41fdd4e21babb82086c34fcd328abab098ba70469edc0c691dae6bd0dd7b3fdf',
  ],
  [
    '0:50fd4050bd1f6bc948ca0f08a3b688b2ca06b65a5fb2266e98f2097493e1c387',
    '2.2',
    'constant_product',
    '0:53602c7b4c681581a22bdedb89debffdd44e855010562ed4fbde54d8626ac873',
  ],
  [
    '0:5df6f7d67e7e8c3aa0581046057b216a962398967d739c59257e9f01d36ce54b',
    '2.2',
    'constant_product',
    '0:5e1ac4e441b2b86e5077f0f2db62586a1b65eddc11fd21c5f81404bf0e9afac4',
  ],
  [
    '0:6280c9db638354d6ec1dbf37abb55e66bffc88ef6f3647e7df5bb5d91563c455',
    '2.2',
    'constant_product',
    '0:622c7b908c38f87cdc820fb0a1e47c2934695d95be60f8b330435912b50e0d33',
  ],
  [
    '0:70a4118401bf8d823531a66011020565f02e05ff91ac5f1677769b00d6acd07a',
    '2.2',
    'constant_product',
    '0:728da3a36bafa9af10eb9e2188cecfa50663673fe9ecbc6c47d57db2e0cdcce6',
  ],
  [
    '0:720032f945ad9d95dacc48172d81f4a6d97d96d4feb53555b64580dbf1e24d24',
    '2.2',
    'constant_product',
    '0:7321efca606adece6492dee6bd6ee3343fcbf31273050ebb2fd69ac59f03f8de',
  ],
  [
    '0:834fd7424f9da975fb0b356d1eeaa3f94f7720abb338520ef6ce419880fd7bb6',
    '2.2',
    'constant_product',
    '0:8281370912e80c0a642324324b4c596ee7aa1df5f2437e44d236fe10106a478a',
  ],
  [
    '0:92e1411ae546892f33b2c8a89ea90390d8ff4cfbb917a643b91e73f706fdb9d1',
    '2.2',
    'constant_product',
    '0:9220c181a6cfeacd11b7b8f62138df1bb9cc82b6ed2661d2f5faee204b3efb20',
  ],
  [
    '0:a2ca9a0158d2043e56ab069d3851e3f2123e731f46431f1b9136a275590c7714',
    '2.2',
    'constant_product',
    '0:a3128ed03541f94b6b558d880515d121d6985eaf2747f4afa7ac7c7469272cab',
  ],
  [
    '0:a2cfbe05095da5625bc53c46212f726a97c5b020eed0bdbbd84fe2d01f44a6b4',
    '2.2',
    'constant_product',
    '0:a1f367ef8ba998d057682a9aef7c32c4daafa713d1485374964d52e036a30996',
  ],
  [
    '0:b1d070c9fc3c4bc43490c9fb04a8723c46ceb99f282f766783f516bbad8d7939',
    '2.2',
    'constant_product',
    '0:b3522cfb4c54bba7b072617b7e7379490e6c86be61d34089b4be1c128a289a2e',
  ],
  [
    '0:baee8dbed94cd1d5c245ad418be4cece0272e01bca18fed1da4e01a647adcb40',
    '2.2',
    'constant_product',
    '0:b857a3041f6446887c396bd83be005c48f23d1d6a03e37d9b330422cf6139267',
  ],
  [
    '0:c03f27bb1c03c0025e165e9cf98ce09d85fd87f61f50924cd143ee8ae6eb22b9',
    '2.2',
    'constant_product',
    '0:c15e924172d00a95b00c5aa1f68933f204f7dd04f79067a086469d68281a9090',
  ],
  [
    '0:d0ea3e77ab6d47b99b70ea87259bbcf82d4d9c1ba4b638abe9492307e78f1dee',
    '2.2',
    'constant_product',
    '0:d3c7aa3b8261a8f1cb89b7fdc41c480ed519869cbb464f38133ac1b9a4062cd2',
  ],
  [
    '0:e1e681cfbdf4703eed9b3910460a82c43b859064a2f87e4e430f583275e346f6',
    '2.2',
    'constant_product',
    '0:e2c76a8c39cf903b4e4d9fd5fba0a1676136f76efb7137bc929b3a06963ac5bf',
  ],
  [
    '0:f1fbe8d453d3d4b4796d3d8657ef0773222d123d8dca67c9ef3acd2266f40977',
    '2.2',
    'constant_product',
    '0:f03b20e57b01b0f0c91e5e067fa0e98f4c8849225689c212667f87df20f2affb',
  ],
  [
    '0:f5d6cb8792b3bfd4c6f9208758171e593f2dfc32e1e8787c7a740f9045a0fcc3',
    '2.2',
    'constant_product',
    '0:feccaa4e6b51a31500ce3273f803eb57de7b66815eefb35dbb9b4b52fd2ac963',
  ],
  [
    '0:52357ff99928a4055b6d5a121a21bd1ff23254edf2fa92fcb2155a6977b75644',
    '2.2',
    'stableswap',
    '0:0acfba50e268bcf01af858a59c468cd06ee44fdf18b778d9f094a6b5d8409c3d',
  ],
  [
    '0:6a8024ddaed4a877be94adc39e00b4a22c2a775ae348150050bf28e395032fc0',
    '2.2',
    'stableswap',
    '0:6fc1d68cd8b4fd24f64661da98302b48b8bce38c0a870d275a256f1f12b014ec',
  ],
  [
    '0:e49dcb89dbaecfcb71262f65c037b62c48d40c52ef2ef861ec5bd8d5963707f1',
    '2.2',
    'stableswap',
    '0:9c33c9f6fcae43f46bbe624cb13365b7e5616cede91849b57d9608d75036287d',
  ],
  [
    '0:029f5ea6f4ead9fa6c35f3a33836522954ff136f7aba495f5a5fc3634a055f25',
    '2.2',
    'weighted_const_product',
    '0:03d807006f86e59db7863cfba0668c52a5e89b00c4c1e64c83308a5480aaecaa',
  ],
  [
    '0:222d5ebbec1807357114b832770b0f0ae563a22523bceb187c610ab62ed84912',
    '2.2',
    'weighted_const_product',
    '0:26576073462e9cf92d76eb702bf4787208baefb4c11a7bfa9f1338719caeea4a',
  ],
  [
    '0:0657dbf0d75b4a5b640e09809712621dcae7ccde9e427dc807718f4d8a204b7d',
    '2.2',
    'weighted_stableswap',
    '0:0633471b3cff8798e38d13f4411673ed1c90e4639a99fdcae87009ecd105b6e5',
  ],
  [
    '0:33d43d195221bff570b28eb275fb14f1f829e69d0dc9dcb30a43bb194ebf9794',
    '2.2',
    'weighted_stableswap',
    '0:363bcd67ce2838214b02a7ff1da73825cb0b02c7ed4448f173974ca0b3584561',
  ],
  [
    '0:632bf92363947f0e8c9345f7f5d3d57316b4a5285082fe038e58832dc84bc272',
    '2.2',
    'weighted_stableswap',
    '0:62cbd96dbb796430bd62fcc0155b6c9a5ceb0f789dcd5c25d02e5700c7eea52a',
  ],
  [
    '0:e079b10c03acab888ed231f7c4eb90c8540f6bcd24667c657f832df294884b89',
    '2.2',
    'weighted_stableswap',
    '0:e05c4a3a7fde01abdd1e1c615354ad0bca119a78f0e15c4822bf524ae8b1c511',
  ],
];

export const STONFI_ROUTERS: readonly StonFiRouter[] = ROWS.map(([address, version, poolType, ptonWallet]) =>
  version === '1.0'
    ? { address, kind: { version: 'v1' }, minor: 0, ptonMaster: STONFI_PTON_V1_MASTER, ptonWallet, ptonVersion: '1.0' }
    : { address, kind: { version: 'v2', poolType }, minor: version === '2.1' ? 1 : 2, ptonMaster: STONFI_PTON_V2_1_MASTER, ptonWallet, ptonVersion: '2.1' },
);

const BY_ADDRESS: ReadonlyMap<string, StonFiRouter> = new Map(STONFI_ROUTERS.map((r) => [r.address, r]));

/** The known router at this address (any TON spelling), or null. */
export function trustedStonFiRouter(address: string): StonFiRouter | null {
  const raw = tonRawAddress(address);
  return raw === null ? null : (BY_ADDRESS.get(raw) ?? null);
}

/** Both texts read as TON addresses and are the same account. */
export function sameStonFiAddress(a: string, b: string): boolean {
  const x = tonRawAddress(a);
  return x !== null && x === tonRawAddress(b);
}

export interface StonFiApiRouter {
  address: string;
  major_version: number;
  minor_version: number;
  router_type: string;
  pton_master_address: string;
  pton_wallet_address: string;
  pton_version: string;
}

export type StonFiRouterField = 'version' | 'pool type' | 'pTON master' | 'pTON wallet' | 'pTON version';
export type StonFiRouterRefusal = { kind: 'unknown_router'; address: string } | { kind: 'router_mismatch'; address: string; field: StonFiRouterField };

/** The table entry of a router named by STON.fi's API, when the API describes it exactly as the table does. */
export function checkStonFiApiRouter(api: StonFiApiRouter): Result<StonFiRouter, StonFiRouterRefusal> {
  const entry = trustedStonFiRouter(api.address);
  if (entry === null) return err({ kind: 'unknown_router', address: api.address });
  const mismatch = (field: StonFiRouterField) => err<StonFiRouterRefusal>({ kind: 'router_mismatch', address: api.address, field });
  const major = entry.kind.version === 'v1' ? 1 : 2;
  if (api.major_version !== major || api.minor_version !== entry.minor) return mismatch('version');
  const poolType = entry.kind.version === 'v1' ? 'constant_product' : entry.kind.poolType;
  if (STONFI_API_POOL_TYPES[api.router_type] !== poolType) return mismatch('pool type');
  if (tonRawAddress(api.pton_master_address) !== entry.ptonMaster) return mismatch('pTON master');
  if (tonRawAddress(api.pton_wallet_address) !== entry.ptonWallet) return mismatch('pTON wallet');
  if (api.pton_version !== entry.ptonVersion) return mismatch('pTON version');
  return ok(entry);
}

export function describeStonFiRouterRefusal(e: StonFiRouterRefusal): string {
  return e.kind === 'unknown_router'
    ? `STON.fi named a router this app does not know (${e.address})`
    : `STON.fi described router ${e.address} with a different ${e.field} than the known one`;
}
