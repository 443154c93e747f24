import { secp256k1 } from '@noble/curves/secp256k1.js';
import { ed25519 } from '@noble/curves/ed25519.js';
import { base58, base64 } from '@scure/base';
import { BrowserProvider, hexlify, verifyMessage, Wallet } from 'ethers';
import { createWalletClient, custom } from 'viem';
import { mainnet } from 'viem/chains';
import { describe, expect, it } from 'vitest';
import type { PermitRefusal } from '../signing/permitRefusalMessage';
import type { UserToken } from '../core/stores/userTokens';
import {
  ANSWER_TOO_LARGE,
  createDappRouter,
  HOST_MESSAGE_MAX,
  READ_BURST,
  READS_PER_SECOND,
  TOKEN_LOOKUP_READS,
  typedDataDigest,
  type ApprovalAsk,
  type DappRequestEvent,
  type RouterDeps,
  type TransactionAsk,
} from './requestRouter';
import { evmNetworkFacts, readEvmTransaction, registryContext } from '../safety/readers';

const KEY = '0x' + '11'.repeat(32);
const ADDRESS = new Wallet(KEY).address;
const ORIGIN = 'https://app.example';
const SOL_KEY = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
const SOL_ADDRESS = base58.encode(ed25519.getPublicKey(SOL_KEY));
const OTHER = 'https://other.example';
const OTHER_ORIGIN = OTHER;

type HarnessOptions = Partial<RouterDeps> & { granted?: string[]; connectAnswer?: boolean; approveAnswer?: boolean };

function harness(over: HarnessOptions = {}) {
  const grants = new Set<string>((over.granted ?? []).map((o) => `wallet-1 ${o}`));
  const replies: unknown[] = [];
  const reads: Array<[string, string, unknown]> = [];
  let clock = 0;
  const asked: { connect: string[]; approve: ApprovalAsk[]; summaries: string[][]; tokens: UserToken[]; prepared: TransactionAsk[]; switched: string[] } = {
    connect: [],
    approve: [],
    summaries: [],
    tokens: [],
    prepared: [],
    switched: [],
  };
  const added: Array<[string, UserToken]> = [];
  let active = 0;
  let maxActive = 0;
  const deps: RouterDeps = {
    reply: async (_label, _generation, m) => void replies.push(m),
    activeWalletId: () => 'wallet-1',
    isGranted: (w, o) => grants.has(`${w} ${o}`),
    grant: (w, o) => void grants.add(`${w} ${o}`),
    evmAddress: async () => ADDRESS,
    solanaAddress: async () => SOL_ADDRESS,
    askConnect: async (o) => {
      asked.connect.push(o);
      return over.connectAnswer ?? true;
    },
    approve: async (a) => {
      asked.approve.push(a);
      return over.approveAnswer ?? true;
    },
    signDigest: async (_network, digest, summary) => {
      asked.summaries.push(summary);
      const sig = secp256k1.sign(digest, Uint8Array.from(Buffer.from(KEY.slice(2), 'hex')), { prehash: false, format: 'recovered' });
      // noble puts the recovery id first; the native signer answers r, s, recovery id.
      return { ok: true, signature: Uint8Array.from([...sig.slice(1), sig[0] as number]) };
    },
    prepareTransaction: async (t) => {
      asked.prepared.push(t);
      return {
        ok: true,
        prepared: {
          reading: readEvmTransaction(
            {
              ...evmNetworkFacts(t.network, false),
              from: t.from,
              to: t.to ?? '0x' + '00'.repeat(20),
              value: BigInt(t.value ?? '0'),
              data: t.data ?? '0x',
              gasLimit: 21_000n,
              feeWei: 21_000n * 10n ** 9n,
            },
            registryContext(t.network),
          ),
          send: async (summary) => {
            asked.summaries.push(summary);
            return { ok: true, txHash: '0x' + 'ab'.repeat(32) };
          },
        },
      };
    },
    walletLabel: () => 'Main wallet',
    approvals: {
      begin: () => {
        active++;
        maxActive = Math.max(maxActive, active);
      },
      end: () => void active--,
    },
    isTestnet: () => false,
    forwardRead: async (network, method, params) => {
      reads.push([network, method, params]);
      return { result: '0x10' };
    },
    now: () => clock,
    lookUpToken: async (network, contract) => ({
      ok: true,
      token: { tokenId: `user-${network}-${contract.toLowerCase()}`, networkId: network, contractAddress: contract, symbol: 'TKN', name: 'Token', decimals: 6 },
    }),
    askWatchAsset: async (_origin, token) => {
      asked.tokens.push(token);
      return over.approveAnswer ?? true;
    },
    addToken: (w, t) => void added.push([w, t]),
    chainSwitched: (origin, network) => void asked.switched.push(`${origin} ${network}`),
    signSolanaMessage: async (message) => ({ ok: true, signature: ed25519.sign(message, SOL_KEY) }),
    simulateSolana: async () => ({ ok: true, value: [{ asset: 'SOL', decimals: 9, delta: -10_005_000n }] }),
    signSolanaTransaction: async (tx) => ({ ok: true, signed: Uint8Array.from([...tx].map((b, i) => (i > 0 && i <= 64 ? 7 : b))) }),
    sendSolanaTransaction: async (signed) => ({ ok: true, signature: base58.encode(signed.subarray(1, 65)) }),
    ...over,
  };
  const router = createDappRouter(deps);
  let id = 0;
  const ask = (method: string, params: unknown = [], origin: string | null = ORIGIN, label = 'dapp-emb-1-1') => {
    const ev: DappRequestEvent = { label, origin, url: `${origin}/`, generation: 3, request: { id: ++id, method, params } };
    return router.handle(ev);
  };
  const advance = (ms: number) => void (clock += ms);
  return { router, ask, replies, reads, advance, added, asked, grants, approvals: () => ({ active, maxActive }) };
}

describe('accounts and grants', () => {
  it('gives no accounts before the grant and the address after the prompt names the committed origin', async () => {
    const h = harness();
    expect(await h.ask('eth_accounts')).toEqual({ id: 1, result: [] });
    expect(await h.ask('eth_requestAccounts')).toEqual({ id: 2, result: [ADDRESS] });
    expect(h.asked.connect).toEqual([ORIGIN]);
    expect(h.replies).toContainEqual({ update: 'solanaAccounts', data: [SOL_ADDRESS] });
    expect(await h.ask('eth_accounts')).toEqual({ id: 3, result: [ADDRESS] });
    // The grant is the origin's alone, and a granted origin is not asked again.
    expect(await h.ask('eth_accounts', [], OTHER)).toEqual({ id: 4, result: [] });
    await h.ask('eth_requestAccounts');
    expect(h.asked.connect).toEqual([ORIGIN]);
  });

  it('answers a declined prompt with 4001 and grants nothing', async () => {
    const h = harness({ connectAnswer: false });
    expect(await h.ask('eth_requestAccounts')).toEqual({ id: 1, error: { code: 4001, message: 'User rejected the request.' } });
    expect(await h.ask('eth_accounts')).toEqual({ id: 2, result: [] });
  });

  it('asks once for requests that arrive together from one origin', async () => {
    const h = harness();
    const both = await Promise.all([h.ask('eth_requestAccounts'), h.ask('eth_requestAccounts')]);
    expect(both.map((a) => ('result' in a ? a.result : a.error))).toEqual([[ADDRESS], [ADDRESS]]);
    expect(h.asked.connect).toHaveLength(1);
  });

  it('answers a page without a committed origin as unauthorised', async () => {
    const h = harness();
    expect(await h.ask('eth_requestAccounts', [], null)).toMatchObject({ error: { code: 4100 } });
    expect(h.asked.connect).toEqual([]);
  });
});

describe('chains', () => {
  it('starts on Ethereum and switches to a known EVM chain, telling the page', async () => {
    const h = harness();
    expect(await h.ask('eth_chainId')).toEqual({ id: 1, result: '0x1' });
    expect(await h.ask('wallet_switchEthereumChain', [{ chainId: '0x89' }])).toEqual({ id: 2, result: null });
    expect(h.replies).toEqual([{ update: 'chain', data: '0x89' }]);
    expect(h.asked.switched).toEqual([`${ORIGIN} polygon`]);
    expect(await h.ask('eth_chainId')).toEqual({ id: 3, result: '0x89' });
    expect(await h.ask('wallet_switchEthereumChain', [{ chainId: '0x539' }])).toMatchObject({ error: { code: 4902 } });
    expect(await h.ask('wallet_switchEthereumChain', [])).toMatchObject({ error: { code: -32602 } });
  });

  it('keeps the chain per site: another origin in the same view, or a later document of the site, sees its own', async () => {
    const h = harness();
    await h.ask('wallet_switchEthereumChain', [{ chainId: '0x89' }]);
    expect(await h.ask('eth_chainId', [], OTHER)).toMatchObject({ result: '0x1' });
    expect(await h.ask('net_version', [], OTHER)).toMatchObject({ result: '1' });
    await h.ask('eth_blockNumber', [], OTHER);
    expect(h.reads).toEqual([['ethereum', 'eth_blockNumber', []]]);
    h.replies.length = 0;
    await h.router.pushChain('dapp-emb-1-1', OTHER, 4);
    await h.router.pushChain('dapp-emb-1-1', ORIGIN, 5);
    expect(h.replies).toEqual([
      { update: 'chain', data: '0x1' },
      { update: 'chain', data: '0x89' },
    ]);
    expect([h.router.networkOf(ORIGIN), h.router.networkOf(OTHER), h.router.networkOf(null)]).toEqual(['polygon', 'ethereum', 'ethereum']);
  });

  it("adds a known chain by switching to it, never taking the page's RPC address, and answers 4902 for an unknown one", async () => {
    const h = harness();
    const record = { chainId: '0xa', chainName: 'OP', rpcUrls: ['https://rpc.evil.example'], nativeCurrency: { name: 'Ether', symbol: 'ETH', decimals: 18 } };
    expect(await h.ask('wallet_addEthereumChain', [record])).toEqual({ id: 1, result: null });
    expect(h.replies).toEqual([{ update: 'chain', data: '0xa' }]);
    await h.ask('eth_blockNumber');
    expect(h.reads).toEqual([['optimism', 'eth_blockNumber', []]]);
    // A chain the wallet lacks is a person's refusal, so that sites cannot probe the list; a malformed id is invalid.
    for (const [chainId, code] of [
      ['0x539', 4001],
      ['1', -32602],
      ['0x', -32602],
      ['0x0', -32602],
      [7, -32602],
    ] as const) {
      expect(await h.ask('wallet_addEthereumChain', [{ ...record, chainId }])).toMatchObject({ error: { code } });
    }
    expect(h.replies).toHaveLength(1);
  });
});

describe('permissions (EIP-2255)', () => {
  it('grants eth_accounts through the connect prompt and lists it only while the grant holds', async () => {
    const h = harness();
    expect(await h.ask('wallet_getPermissions')).toEqual({ id: 1, result: [] });
    const perm = { parentCapability: 'eth_accounts', invoker: ORIGIN, caveats: [{ type: 'restrictReturnedAccounts', value: [ADDRESS] }] };
    expect(await h.ask('wallet_requestPermissions', [{ eth_accounts: {} }])).toEqual({ id: 2, result: [perm] });
    expect(h.asked.connect).toEqual([ORIGIN]);
    expect(await h.ask('wallet_getPermissions')).toEqual({ id: 3, result: [perm] });
    expect(await h.ask('wallet_getPermissions', [], OTHER)).toEqual({ id: 4, result: [] });
  });

  it.each([
    ['another permission', [{ eth_accounts: {}, snap_dialog: {} }], -32602],
    ['no permission', [{}], -32602],
    ['no params', [], -32602],
  ])('refuses a request for %s without a prompt', async (_what, params, code) => {
    const h = harness();
    expect(await h.ask('wallet_requestPermissions', params)).toMatchObject({ error: { code } });
    expect(h.asked.connect).toEqual([]);
  });

  it('answers a declined prompt with 4001', async () => {
    const h = harness({ connectAnswer: false });
    expect(await h.ask('wallet_requestPermissions', [{ eth_accounts: {} }])).toMatchObject({ error: { code: 4001 } });
  });
});

describe('wallet_watchAsset', () => {
  const TOKEN = '0x' + '55'.repeat(20);
  const asset = (options: Record<string, unknown>, type = 'ERC20') => ({ type, options: { address: TOKEN, ...options } });

  it('adds the token as its contract describes it after the person says yes', async () => {
    const h = harness({ granted: [ORIGIN] });
    expect(await h.ask('wallet_watchAsset', asset({ symbol: 'TKN', decimals: 6, image: 'https://x.example/t.png' }))).toEqual({ id: 1, result: true });
    expect(h.asked.tokens.map((t) => t.symbol)).toEqual(['TKN']);
    expect(h.added).toEqual([['wallet-1', expect.objectContaining({ networkId: 'ethereum', contractAddress: TOKEN, symbol: 'TKN', decimals: 6 })]]);
  });

  it.each([
    ['a fake USDC', 'USDC', 'USD Coin', ['Possible imitation: this is not the USDC that Qarn lists on Ethereum (0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48).']],
    [
      'a Cyrillic USDТ',
      'USD\u0422',
      'Tether',
      ['Possible imitation: this is not the USDT that Qarn lists on Ethereum (0xdAC17F958D2ee523a2206206994597C13D831ec7).'],
    ],
    ['Lisu letters', '\ua4f4\ua4e2\ua4d3\ua4da', 'Token', [expect.stringMatching(/^Possible imitation: this is not the USDC/)]],
    ['a right-to-left override, escaped by Add token', '\\u202ECDSU', 'Token', [expect.stringMatching(/^Possible imitation: this is not the USDC/)]],
    ['a token of its own', 'TKN', 'Token', []],
  ])('flags %s as Add token does', async (_what, symbol, name, warnings) => {
    const seen: string[][] = [];
    const h = harness({
      granted: [ORIGIN],
      lookUpToken: async (network, contract) => ({
        ok: true,
        token: { tokenId: `user-${network}-${contract.toLowerCase()}`, networkId: network, contractAddress: contract, symbol, name, decimals: 6 },
      }),
      askWatchAsset: async (_o, _t, w) => (seen.push(w), true),
    });
    expect(await h.ask('wallet_watchAsset', asset({}))).toEqual({ id: 1, result: true });
    expect(seen).toEqual([warnings]);
  });

  it('says that a token the person hid stays hidden', async () => {
    const seen: string[][] = [];
    const h = harness({
      granted: [ORIGIN],
      isRejectedToken: (n, c) => n === 'ethereum' && c === TOKEN,
      askWatchAsset: async (_o, _t, w) => (seen.push(w), true),
    });
    await h.ask('wallet_watchAsset', asset({}));
    expect(seen).toEqual([['You hid this token before. Adding it keeps it under Hidden tokens until you show it again there.']]);
  });

  it.each<[string, HarnessOptions, unknown, number]>([
    ['a page without a grant', {}, asset({}), 4100],
    ['a declined prompt', { granted: [ORIGIN], approveAnswer: false }, asset({}), 4001],
    ['another asset type', { granted: [ORIGIN] }, asset({}, 'ERC721'), -32602],
    ['no contract address', { granted: [ORIGIN] }, { type: 'ERC20', options: {} }, -32602],
    ['decimals the contract does not report', { granted: [ORIGIN] }, asset({ decimals: 18 }), -32602],
    ['a symbol the contract does not report', { granted: [ORIGIN] }, asset({ symbol: 'USDC' }), -32602],
    ['a contract that is no token', { granted: [ORIGIN], lookUpToken: async () => ({ ok: false, reason: 'not a token' }) }, asset({}), -32602],
  ])('refuses %s and adds nothing', async (_what, over, params, code) => {
    const h = harness(over);
    expect(await h.ask('wallet_watchAsset', params)).toMatchObject({ error: { code } });
    expect(h.added).toEqual([]);
  });
});

describe('signatures', () => {
  it('signs personal_sign with the EIP-191 prefix after the approval, and the signature verifies for the address', async () => {
    const h = harness({ granted: [ORIGIN] });
    const message = 'Log in to app.example';
    const a = await h.ask('personal_sign', [hexlify(new TextEncoder().encode(message)), ADDRESS.toLowerCase()]);
    expect('result' in a).toBe(true);
    const sig = (a as { result: string }).result;
    expect(sig).toMatch(/^0x[0-9a-f]{130}$/);
    expect(['1b', '1c']).toContain(sig.slice(-2));
    expect(verifyMessage(message, sig)).toBe(ADDRESS);
    expect(h.asked.approve[0]).toMatchObject({ kind: 'personal_sign', origin: ORIGIN, reading: { message, rank: 'plain' } });
    expect(h.asked.summaries[0]).toEqual([
      'Wallet: Main wallet',
      `Site: ${ORIGIN}`,
      'Network: Ethereum',
      'Risk: Plain',
      'Sign a message',
      'Message: 21 characters in 1 line',
      `Text: ${message}`,
    ]);
    expect(h.approvals()).toEqual({ active: 0, maxActive: 1 });
  });

  it.each<[string, HarnessOptions, unknown[], number]>([
    ['a page without a grant', {}, ['0x00', ADDRESS], 4100],
    ['another address', { granted: [ORIGIN] }, ['0x00', '0x' + '22'.repeat(20)], 4100],
    ['a message that is not text', { granted: [ORIGIN] }, [7, ADDRESS], -32602],
    ['a declined approval', { granted: [ORIGIN], approveAnswer: false }, ['0x00', ADDRESS], 4001],
    ['a declined permit', { granted: [ORIGIN], signDigest: async () => ({ ok: false as const, declined: true }) }, ['0x00', ADDRESS], 4001],
    ['a failed signature', { granted: [ORIGIN], signDigest: async () => ({ ok: false as const, declined: false }) }, ['0x00', ADDRESS], -32603],
    ...(
      [
        ['declined', 4001],
        ['too_fast', 4001],
        ['dialog_timed_out', 4001],
        ['vault_locked', 4100],
        ['wallet_changed', 4100],
        ['dialog_open', -32002],
        ['busy', -32002],
        ['invalid_request', -32603],
      ] as const
    ).map(
      ([kind, code]) =>
        [
          `a permit refused as ${kind}`,
          { granted: [ORIGIN], signDigest: async () => ({ ok: false as const, declined: false, refusal: { kind, reason: '' } as PermitRefusal }) },
          ['0x00', ADDRESS],
          code,
        ] as [string, HarnessOptions, unknown[], number],
    ),
    [
      'a permit still rate limited after the waits',
      { granted: [ORIGIN], signDigest: async () => ({ ok: false as const, declined: false, refusal: { kind: 'rate_limited' as const, retry_in_ms: 2500 } }) },
      ['0x00', ADDRESS],
      -32005,
    ],
  ])('refuses personal_sign for %s', async (_what, over, params, code) => {
    const h = harness(over);
    expect(await h.ask('personal_sign', params)).toMatchObject({ error: { code } });
    expect(h.approvals().active).toBe(0);
  });

  // The example of the EIP-712 text, with its published digest.
  const MAIL = {
    types: {
      EIP712Domain: [
        { name: 'name', type: 'string' },
        { name: 'version', type: 'string' },
        { name: 'chainId', type: 'uint256' },
        { name: 'verifyingContract', type: 'address' },
      ],
      Person: [
        { name: 'name', type: 'string' },
        { name: 'wallet', type: 'address' },
      ],
      Mail: [
        { name: 'from', type: 'Person' },
        { name: 'to', type: 'Person' },
        { name: 'contents', type: 'string' },
      ],
    },
    primaryType: 'Mail',
    domain: { name: 'Ether Mail', version: '1', chainId: 1, verifyingContract: '0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC' },
    message: {
      from: { name: 'Cow', wallet: '0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826' },
      to: { name: 'Bob', wallet: '0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB' },
      contents: 'Hello, Bob!',
    },
  };

  it('says why a permit was refused in the words the wallet uses', async () => {
    const h = harness({ granted: [ORIGIN], signDigest: async () => ({ ok: false, declined: false, refusal: { kind: 'cooling_down', retry_in_ms: 9000 } }) });
    expect(await h.ask('personal_sign', ['0x00', ADDRESS])).toMatchObject({
      error: { code: -32005, message: 'Signing is paused for 9 s after a cancelled or too-fast confirmation.' },
    });
  });

  it('hashes typed data v4 as EIP-712 does and signs it for the connected chain only', async () => {
    expect(hexlify(typedDataDigest(MAIL))).toBe('0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2');
    const h = harness({ granted: [ORIGIN] });
    const ok = await h.ask('eth_signTypedData_v4', [ADDRESS, JSON.stringify(MAIL)]);
    expect(ok).toMatchObject({ result: expect.stringMatching(/^0x[0-9a-f]{130}$/) });
    await h.ask('wallet_switchEthereumChain', [{ chainId: '0x89' }]);
    expect(await h.ask('eth_signTypedData_v4', [ADDRESS, JSON.stringify(MAIL)])).toMatchObject({ error: { code: -32602 } });
    expect(await h.ask('eth_signTypedData_v4', [ADDRESS, '{not json'])).toMatchObject({ error: { code: -32602 } });
  });
});

describe('transactions', () => {
  it('sends an approved transaction on Ethereum and answers its hash', async () => {
    const h = harness({ granted: [ORIGIN] });
    const a = await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20), value: '0x10' }]);
    expect(a).toEqual({ id: 1, result: '0x' + 'ab'.repeat(32) });
    expect(h.asked.approve[0]?.reading.title).toBe('Send 0.000000000000000016 ETH');
    expect(h.asked.summaries[0]).toContain('Network fee: up to 0.000021 ETH');
  });

  it('passes the gas a site asks for to the build, which caps it, and signs with the summary the prompt was read from', async () => {
    const h = harness({ granted: [ORIGIN] });
    const usdc = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
    const approve = '0x095ea7b3' + '33'.repeat(20).padStart(64, '0') + 'f'.repeat(64);
    await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: usdc, data: approve, gas: '0x1c9c380' }]);
    expect(h.asked.prepared[0]).toMatchObject({ gas: '0x1c9c380', data: approve });
    expect(h.asked.approve[0]?.reading.rank).toBe('risky');
    expect(h.asked.summaries[0]?.slice(2, 5)).toEqual([
      'Network: Ethereum',
      `Risk: Risky: Unlimited approval of USDC to 0x3333…3333`,
      'Approve unlimited USDC',
    ]);
  });

  it.each([
    ['from another address', [{ from: '0x' + '22'.repeat(20), to: '0x' + '33'.repeat(20) }], 4100],
    ['without a recipient or code', [{ from: ADDRESS, data: '0x' }], -32602],
    ['to something that is not an address', [{ from: ADDRESS, to: 7, data: '0x60' }], -32602],
    ['without a transaction', [], -32602],
  ])('refuses a transaction %s', async (_what, params, code) => {
    const h = harness({ granted: [ORIGIN] });
    expect(await h.ask('eth_sendTransaction', params)).toMatchObject({ error: { code } });
    expect(h.asked.approve).toEqual([]);
  });

  it.each([
    ['0x89', "The site's transaction is for chain 137 (Polygon), but this view is on Ethereum (chain 1). Nothing was sent."],
    [56, "The site's transaction is for chain 56 (BNB Smart Chain), but this view is on Ethereum (chain 1). Nothing was sent."],
    ['0x539', "The site's transaction is for chain 1337, but this view is on Ethereum (chain 1). Nothing was sent."],
    ['one', 'The site\'s transaction names the chain "one", which is not a chain id. Nothing was sent.'],
  ])("refuses a transaction whose chainId %s is not the view's chain, before any prompt", async (chainId, message) => {
    const h = harness({ granted: [ORIGIN] });
    expect(await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20), chainId }])).toMatchObject({ error: { code: -32602, message } });
    expect(h.asked.prepared).toEqual([]);
    expect(h.asked.approve).toEqual([]);
    expect(await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20), chainId: '0x1' }])).not.toHaveProperty('error');
  });

  it.each([
    [
      'an account delegation',
      { type: '0x4', authorizationList: [{ address: '0x' + '44'.repeat(20), chainId: '0x1', nonce: '0x0' }] },
      'The site asks to delegate this account to a contract (an EIP-7702 authorization), which Qarn does not sign. Nothing was sent.',
    ],
    [
      'blobs',
      { type: '0x3', blobVersionedHashes: ['0x01' + '00'.repeat(31)] },
      "The site's transaction carries blobs, which Qarn does not send. Nothing was sent.",
    ],
    ['a blob fee', { maxFeePerBlobGas: '0x1' }, "The site's transaction carries blobs, which Qarn does not send. Nothing was sent."],
    ['a type the wallet does not build', { type: '0x7e' }, "The site's transaction is of type 0x7e, which Qarn does not send. Nothing was sent."],
    ['an unreadable type', { type: 'fast' }, "The site's transaction is of type fast, which Qarn does not send. Nothing was sent."],
  ])('refuses a transaction asking for %s that the build would leave out, before any prompt', async (_what, fields, message) => {
    const h = harness({ granted: [ORIGIN] });
    expect(await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20), ...fields }])).toMatchObject({ error: { code: -32602, message } });
    expect(h.asked.prepared).toEqual([]);
    expect(h.asked.approve).toEqual([]);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a value given as a number', { value: 1000 }, 'The site\'s transaction gives its value as a number, not as "0x" hex. Nothing was sent.'],
    ['call data given as bytes', { data: { 0: 0xa9, 1: 0x05 } }, 'The site\'s transaction gives its data as an object, not as "0x" hex. Nothing was sent.'],
    ['input given as a number', { input: 12 }, 'The site\'s transaction gives its input as a number, not as "0x" hex. Nothing was sent.'],
    [
      'data and input that differ',
      { data: '0x', input: '0xa9059cbb' },
      "The site's transaction carries two different call data (data and input). Nothing was sent.",
    ],
    ['empty data beside an input', { data: '', input: '0x12' }, "The site's transaction carries two different call data (data and input). Nothing was sent."],
    ['a value that is not a number', { value: '1e18' }, 'The site\'s transaction value "1e18" is not a number. Nothing was sent.'],
    [
      'a value beyond 256 bits',
      { value: '0x1' + '00'.repeat(32) },
      "The site's transaction value is larger than any amount a transaction can carry. Nothing was sent.",
    ],
    ['a nonce that is not a number', { nonce: 'next' }, 'The site\'s transaction names the nonce "next", which is not a number. Nothing was sent.'],
  ])('refuses a transaction with %s, which the build would drop or misread, before any prompt', async (_what, fields, message) => {
    const h = harness({ granted: [ORIGIN] });
    expect(await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20), ...fields }])).toMatchObject({ error: { code: -32602, message } });
    expect(h.asked.prepared).toEqual([]);
    expect(h.asked.approve).toEqual([]);
  });

  it('takes agreeing data and input, the largest value, and hands the nonce the site named to the build', async () => {
    const h = harness({ granted: [ORIGIN] });
    const max = '0x' + 'ff'.repeat(32);
    expect(
      await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20), data: '0xA9059CBB', input: '0xa9059cbb', value: max, nonce: '0x2a' }]),
    ).not.toHaveProperty('error');
    await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20), value: null, nonce: 7 }]);
    await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20) }]);
    expect(h.asked.prepared.map((t) => [t.data, t.value, t.nonce])).toEqual([
      ['0xA9059CBB', max, 42n],
      [undefined, undefined, 7n],
      [undefined, undefined, undefined],
    ]);
  });

  it.each([['0x2'], ['0x0'], [1], [null]])('takes a transaction of type %s, and an empty authorization list', async (type) => {
    const h = harness({ granted: [ORIGIN] });
    expect(await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20), type, authorizationList: [], accessList: [] }])).not.toHaveProperty(
      'error',
    );
    expect(h.asked.prepared).toHaveLength(1);
  });

  it("hands a deployment (no recipient) and the site's fee fields to the build", async () => {
    const h = harness({ granted: [ORIGIN] });
    const code = '0x6080604052';
    await h.ask('eth_sendTransaction', [{ from: ADDRESS, data: code, maxFeePerGas: '0x1a13b8600', maxPriorityFeePerGas: '0xb2d05e00' }]);
    await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: null, input: code, gasPrice: '0x3b9aca00' }]);
    expect(h.asked.prepared.map((t) => [t.to, t.data, t.fees])).toEqual([
      [undefined, code, { maxFeePerGas: '0x1a13b8600', maxPriorityFeePerGas: '0xb2d05e00', gasPrice: undefined }],
      [undefined, code, { maxFeePerGas: undefined, maxPriorityFeePerGas: undefined, gasPrice: '0x3b9aca00' }],
    ]);
  });

  it('answers a transaction that would revert as the node answered the estimate: code 3 with the revert data', async () => {
    const revert = { code: 3, message: 'execution reverted: not owner', data: '0x08c379a0' + '00'.repeat(4) };
    const h = harness({ granted: [ORIGIN], prepareTransaction: async () => ({ ok: false, message: 'Swap would fail on-chain: not owner', error: revert }) });
    expect(await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20) }])).toEqual({ id: 1, error: revert });
    expect(h.asked.approve).toEqual([]);
  });

  it('refuses a transaction on a chain the dApp permit does not cover', async () => {
    const h = harness({ granted: [ORIGIN] });
    await h.ask('wallet_switchEthereumChain', [{ chainId: '0x89' }]);
    expect(await h.ask('eth_sendTransaction', [{ from: ADDRESS, to: '0x' + '33'.repeat(20) }])).toMatchObject({ error: { code: 4901 } });
  });
});

describe('requests as the libraries send them', () => {
  /** A viem wallet client and an ethers provider whose EIP-1193 transport is the router. */
  const clients = (h: ReturnType<typeof harness>) => {
    const request = async ({ method, params }: { method: string; params?: unknown }) => {
      const a = await h.ask(method, params ?? []);
      if ('error' in a) throw Object.assign(new Error(a.error.message), a.error);
      return a.result;
    };
    return {
      viem: createWalletClient({ account: ADDRESS as `0x${string}`, chain: mainnet, transport: custom({ request }) }),
      ethers: new BrowserProvider({ request }),
    };
  };
  const TO = ('0x' + '33'.repeat(20)) as `0x${string}`;

  it("passes viem's and ethers' transactions to the build with the fields they carry", async () => {
    const h = harness({ granted: [ORIGIN] });
    const { viem, ethers } = clients(h);
    expect(await viem.sendTransaction({ to: TO, value: 5n, data: '0x12', nonce: 9, maxFeePerGas: 30n, maxPriorityFeePerGas: 2n })).toBe('0x' + 'ab'.repeat(32));
    await (await ethers.getSigner()).sendUncheckedTransaction({ to: TO, value: 5n, gasLimit: 50_000n, chainId: 1n });
    expect(h.asked.prepared.map((t) => [t.value, t.data, t.nonce, t.gas, t.fees])).toEqual([
      ['0x5', '0x12', 9n, undefined, { maxFeePerGas: '0x1e', maxPriorityFeePerGas: '0x2', gasPrice: undefined }],
      ['0x5', undefined, undefined, '0xc350', { maxFeePerGas: undefined, maxPriorityFeePerGas: undefined, gasPrice: undefined }],
    ]);
  });

  it('gives viem the router\'s own refusal, not "not supported" from the wallet_sendTransaction it retries with', async () => {
    const h = harness({ granted: [ORIGIN] });
    const e = (await clients(h)
      .viem.sendTransaction({ to: null, value: 1n } as never)
      .then(
        () => null,
        (x: unknown) => x,
      )) as { details?: string; walk(): { code?: number } };
    expect(e.details).toBe('A transaction without a recipient needs the code of the contract it deploys.');
    expect(e.walk()).toMatchObject({ code: -32602 });
  });

  it("lets viem's batched calls fall back to eth_sendTransaction, one prompt a call", async () => {
    const h = harness({ granted: [ORIGIN] });
    const r = await clients(h).viem.sendCalls({
      calls: [
        { to: TO, value: 1n },
        { to: TO, data: '0x12' },
      ],
      experimental_fallback: true,
    });
    expect(r.id).toMatch(/^0x/);
    expect(h.asked.approve).toHaveLength(2);
    expect(h.asked.prepared.map((t) => t.data)).toEqual([undefined, '0x12']);
  });
});

describe('reads', () => {
  it.each([
    'eth_sendRawTransaction',
    'eth_sign',
    'eth_signTransaction',
    'eth_subscribe',
    'eth_newFilter',
    'debug_traceTransaction',
    'anvil_setBalance',
    'eth_coinbase',
  ])('answers %s, which is off the read list, with 4200 and sends nothing', async (method) => {
    const h = harness({ granted: [ORIGIN] });
    expect(await h.ask(method, ['0x00'])).toEqual({ id: 1, error: { code: 4200, message: 'Qarn does not support this method.' } });
    expect(h.reads).toEqual([]);
  });

  it("forwards a read to the view's own chain only, whatever chain the page names, and needs no grant", async () => {
    const h = harness();
    const call = [{ to: '0x' + '44'.repeat(20), data: '0x70a08231', chainId: '0x1' }, 'latest'];
    expect(await h.ask('eth_call', call)).toEqual({ id: 1, result: '0x10' });
    await h.ask('wallet_switchEthereumChain', [{ chainId: '0x89' }]);
    await h.ask('eth_call', call);
    await h.ask('eth_blockNumber', [], OTHER, 'dapp-emb-9-9');
    expect(h.reads).toEqual([
      ['ethereum', 'eth_call', call],
      ['polygon', 'eth_call', call],
      ['ethereum', 'eth_blockNumber', []],
    ]);
    expect(await h.ask('eth_getBalance', [ADDRESS, 'latest'], null)).toMatchObject({ error: { code: 4100 } });
    expect(h.reads).toHaveLength(3);
  });

  it("passes the node's JSON-RPC error to the page unchanged", async () => {
    const revert = { code: 3, message: 'execution reverted: not owner', data: '0x08c379a0' };
    const h = harness({ forwardRead: async () => ({ error: revert }) });
    expect(await h.ask('eth_estimateGas', [{ to: ADDRESS }])).toEqual({ id: 1, error: revert });
  });

  it('spends a budget per view: a burst of reads passes, then the page waits for the refill', async () => {
    const h = harness();
    for (let i = 0; i < READ_BURST; i++) expect(await h.ask('eth_blockNumber')).toHaveProperty('result');
    expect(await h.ask('eth_blockNumber')).toMatchObject({ error: { code: -32005 } });
    expect(await h.ask('eth_blockNumber', [], ORIGIN, 'dapp-emb-9-9')).toHaveProperty('result');
    h.advance(1000 / READS_PER_SECOND);
    expect(await h.ask('eth_blockNumber')).toHaveProperty('result');
    expect(await h.ask('eth_blockNumber')).toMatchObject({ error: { code: -32005 } });
    expect(h.reads).toHaveLength(READ_BURST + 2);
  });

  it('answers a read too large for a host message with an error the page receives', async () => {
    const seen: unknown[] = [];
    const h = harness({ forwardRead: async () => ({ result: '0x' + 'ab'.repeat(HOST_MESSAGE_MAX / 2) }), reply: async (_l, _g, m) => void seen.push(m) });
    await h.router.route({
      label: 'dapp-emb-1-1',
      origin: ORIGIN,
      url: null,
      generation: 3,
      request: { id: 8, method: 'eth_getCode', params: [ADDRESS, 'latest'] },
    });
    expect(seen).toEqual([{ id: 8, error: ANSWER_TOO_LARGE }]);
  });
});

describe('the token lookups of signing requests', () => {
  const typed = (contract: string) =>
    JSON.stringify({
      types: { EIP712Domain: [{ name: 'verifyingContract', type: 'address' }], Note: [{ name: 'text', type: 'string' }] },
      primaryType: 'Note',
      domain: { verifyingContract: contract },
      message: { text: 'hi' },
    });
  const A = '0x' + '61'.repeat(20);
  const B = '0x' + '62'.repeat(20);
  const watch = (address: string) => ({ type: 'ERC20', options: { address } });

  function counted() {
    const lookups: string[] = [];
    const h = harness({
      granted: [ORIGIN],
      tokenFacts: async (_n, a) => {
        lookups.push(a);
        return { symbol: 'TKN', decimals: 6, source: 'contract' as const };
      },
      lookUpToken: async (network, contract) => {
        lookups.push(contract);
        return {
          ok: true,
          token: { tokenId: `user-${network}-${contract}`, networkId: network, contractAddress: contract, symbol: 'TKN', name: 'Token', decimals: 6 },
        };
      },
    });
    return {
      h,
      lookups,
      spend: async (label = 'dapp-emb-1-1') => {
        while (!('error' in (await h.ask('eth_blockNumber', [], ORIGIN, label))));
      },
    };
  }

  // Each row: what the page did first, then the request after the view's read budget is spent; the answer and the lookups made in all.
  it.each<[string, Array<[string, unknown]>, [string, unknown], number | 'result', string[]]>([
    ['typed data naming an unlisted contract', [], ['eth_signTypedData_v4', [ADDRESS, typed(A)]], -32005, []],
    ['watchAsset of an unlisted token', [], ['wallet_watchAsset', watch(A)], -32005, []],
    [
      'typed data after the view looked that contract up',
      [['eth_signTypedData_v4', [ADDRESS, typed(A)]]],
      ['eth_signTypedData_v4', [ADDRESS, typed(A)]],
      'result',
      [A],
    ],
    ['watchAsset after the view looked that token up', [['wallet_watchAsset', watch(A)]], ['wallet_watchAsset', watch(A)], 'result', [A]],
    [
      'typed data naming another contract than the one looked up',
      [['eth_signTypedData_v4', [ADDRESS, typed(A)]]],
      ['eth_signTypedData_v4', [ADDRESS, typed(B)]],
      -32005,
      [A],
    ],
  ])('%s', async (_what, before, [method, params], expected, lookups) => {
    const c = counted();
    for (const [m, p] of before) await c.h.ask(m, p);
    await c.spend();
    const a = await c.h.ask(method, params);
    if (expected === 'result') expect(a).toHaveProperty('result');
    else expect(a).toMatchObject({ error: { code: expected } });
    expect(c.lookups.map((x) => x.toLowerCase())).toEqual(lookups);
  });

  it("charges each lookup to the view: unanswered requests make at most the budget's worth of lookups, and another view has its own", async () => {
    const c = counted();
    const requests = Array.from({ length: 40 }, (_, i) => c.h.ask('eth_signTypedData_v4', [ADDRESS, typed('0x' + (i + 1).toString(16).padStart(40, '0'))]));
    await Promise.all(requests);
    expect(c.lookups).toHaveLength(READ_BURST / TOKEN_LOOKUP_READS);
    expect(await c.h.ask('eth_blockNumber')).toMatchObject({ error: { code: -32005 } });
    expect(await c.h.ask('wallet_watchAsset', watch(B), ORIGIN, 'dapp-emb-2-2')).toHaveProperty('result');
  });
});

const SYSTEM = '11111111111111111111111111111111';
const SOL_PEER = base58.encode(Uint8Array.from({ length: 32 }, (_, i) => 200 - i));
const u64 = (v: bigint) => Array.from({ length: 8 }, (_, i) => Number((v >> BigInt(8 * i)) & 0xffn));
/** A legacy transfer of `lamports` from `from` to `to`, signed by the first `signers` keys. */
const transfer = (keys: string[], signers: number, from: string, to: string, lamports: bigint) => {
  const bytes = [signers, ...new Array(64 * signers).fill(0), signers, 0, 1, keys.length];
  for (const k of keys) bytes.push(...base58.decode(k));
  bytes.push(...new Array(32).fill(9), 1, keys.indexOf(SYSTEM), 2, keys.indexOf(from), keys.indexOf(to), 12, 2, 0, 0, 0, ...u64(lamports));
  return base64.encode(Uint8Array.from(bytes));
};

describe('Solana (wallet-standard)', () => {
  const OTHER = SOL_PEER;
  const HONEST = transfer([SOL_ADDRESS, OTHER, SYSTEM], 1, SOL_ADDRESS, OTHER, 10_000_000n);

  it('connects silently only with a grant, else through the one connect prompt shared with Ethereum', async () => {
    const h = harness();
    expect(await h.ask('solana_connect', { silent: true })).toEqual({ id: 1, result: { accounts: [] } });
    expect(h.asked.connect).toEqual([]);
    expect(await h.ask('solana_connect', { silent: false })).toEqual({ id: 2, result: { accounts: [SOL_ADDRESS] } });
    expect(h.asked.connect).toEqual([ORIGIN]);
    expect(await h.ask('eth_accounts')).toEqual({ id: 3, result: [ADDRESS] });
    expect(await h.ask('solana_connect', { silent: true }, OTHER_ORIGIN)).toEqual({ id: 4, result: { accounts: [] } });
  });

  it('signs a text message that verifies for the Solana address, after the approval', async () => {
    const h = harness({ granted: [ORIGIN] });
    const message = new TextEncoder().encode('Sign in to app.example');
    const a = await h.ask('solana_signMessage', { account: SOL_ADDRESS, message: base64.encode(message) });
    const signature = base64.decode((a as { result: { signature: string } }).result.signature);
    expect(ed25519.verify(signature, message, base58.decode(SOL_ADDRESS))).toBe(true);
    expect(h.asked.approve[0]).toMatchObject({ kind: 'solana_message', network: 'solana', reading: { message: 'Sign in to app.example' } });
  });

  it.each<[string, HarnessOptions, string, Record<string, unknown>, number]>([
    ['a page without a grant', {}, 'solana_signMessage', { account: SOL_ADDRESS, message: base64.encode(new TextEncoder().encode('hi')) }, 4100],
    ['another account', { granted: [ORIGIN] }, 'solana_signMessage', { account: OTHER, message: base64.encode(new TextEncoder().encode('hi')) }, 4100],
    [
      'bytes that are not text',
      { granted: [ORIGIN] },
      'solana_signMessage',
      { account: SOL_ADDRESS, message: base64.encode(base64.decode(HONEST).subarray(65)) },
      -32602,
    ],
    [
      'a foreign fee payer',
      { granted: [ORIGIN] },
      'solana_signTransaction',
      { account: SOL_ADDRESS, transaction: transfer([OTHER, SOL_ADDRESS, SYSTEM], 1, SOL_ADDRESS, OTHER, 5n) },
      -32602,
    ],
    [
      'a second required signer',
      { granted: [ORIGIN] },
      'solana_signTransaction',
      { account: SOL_ADDRESS, transaction: transfer([SOL_ADDRESS, OTHER, SYSTEM], 2, OTHER, SOL_ADDRESS, 5n) },
      -32602,
    ],
    [
      'a transaction for another chain',
      { granted: [ORIGIN] },
      'solana_signAndSendTransaction',
      { account: SOL_ADDRESS, transaction: HONEST, chain: 'solana:devnet' },
      4901,
    ],
    [
      'a failing simulation',
      { granted: [ORIGIN], simulateSolana: async () => ({ ok: false, reason: 'The transaction would fail: custom error' }) },
      'solana_signTransaction',
      { account: SOL_ADDRESS, transaction: HONEST },
      -32602,
    ],
    ['a declined approval', { granted: [ORIGIN], approveAnswer: false }, 'solana_signTransaction', { account: SOL_ADDRESS, transaction: HONEST }, 4001],
  ])('refuses %s before any signature', async (_what, over, method, params, code) => {
    let signed = 0;
    const h = harness({
      signSolanaTransaction: async (tx) => ((signed += 1), { ok: true, signed: tx }),
      signSolanaMessage: async () => ((signed += 1), { ok: false, declined: true }),
      ...over,
    });
    expect(await h.ask(method, params)).toMatchObject({ error: { code } });
    expect(signed).toBe(0);
  });

  it('shows the decoded transfer and the simulated change, then signs, or signs and sends', async () => {
    const h = harness({ granted: [ORIGIN] });
    const signedTx = await h.ask('solana_signTransaction', { account: SOL_ADDRESS, transaction: HONEST, chain: 'solana:mainnet' });
    expect(h.asked.approve[0]).toMatchObject({ kind: 'solana_transaction', reading: { rank: 'plain' } });
    expect(h.asked.approve[0]?.reading.lines.map((l) => l.value)).toEqual([
      'Solana',
      `Send 0.01 SOL from ${SOL_ADDRESS} to ${OTHER}`,
      'SOL -0.010005 (fee included)',
    ]);
    const tx = base64.decode((signedTx as { result: { transaction: string } }).result.transaction);
    expect(tx.subarray(1, 65).every((b) => b === 7)).toBe(true);
    const sent = await h.ask('solana_signAndSendTransaction', { account: SOL_ADDRESS, transaction: HONEST });
    expect(base64.decode((sent as { result: { signature: string } }).result.signature)).toEqual(new Uint8Array(64).fill(7));
  });
});

describe('wallet switch', () => {
  const MESSAGE = base64.encode(new TextEncoder().encode('Sign in to app.example'));
  const SOL_TX = transfer([SOL_ADDRESS, SOL_PEER, SYSTEM], 1, SOL_ADDRESS, SOL_PEER, 10_000_000n);
  // Typed data for a contract the wallet does not list, so that reading it looks the contract up.
  const TYPED = JSON.stringify({
    types: { EIP712Domain: [{ name: 'verifyingContract', type: 'address' }], Note: [{ name: 'text', type: 'string' }] },
    primaryType: 'Note',
    domain: { verifyingContract: '0x' + '61'.repeat(20) },
    message: { text: 'hi' },
  });
  // Where the person switches: while the request is read (before the prompt) or while the prompt is up.
  it.each<[string, string, unknown, 'reading' | 'prompt']>([
    ['a Solana transaction, switched while it is simulated', 'solana_signTransaction', { account: SOL_ADDRESS, transaction: SOL_TX }, 'reading'],
    ['a Solana transaction sent, switched at the prompt', 'solana_signAndSendTransaction', { account: SOL_ADDRESS, transaction: SOL_TX }, 'prompt'],
    ['a Solana message, switched at the prompt', 'solana_signMessage', { account: SOL_ADDRESS, message: MESSAGE }, 'prompt'],
    ['a personal message, switched at the prompt', 'personal_sign', [hexlify(new TextEncoder().encode('hello')), ADDRESS], 'prompt'],
    ['typed data, switched while its contract is looked up', 'eth_signTypedData_v4', [ADDRESS, TYPED], 'reading'],
    ['typed data, switched at the prompt', 'eth_signTypedData_v4', [ADDRESS, TYPED], 'prompt'],
    ['a transaction, switched while it is prepared', 'eth_sendTransaction', [{ from: ADDRESS, to: ADDRESS, value: '0x1' }], 'reading'],
    ['a transaction, switched at the prompt', 'eth_sendTransaction', [{ from: ADDRESS, to: ADDRESS, value: '0x1' }], 'prompt'],
  ])("refuses %s: the other wallet's key would sign", async (_what, method, params, when) => {
    let wallet = 'wallet-1';
    let signatures = 0;
    const sign = async () => ((signatures += 1), { ok: false as const, declined: true });
    const h = harness({
      granted: [ORIGIN],
      activeWalletId: () => wallet,
      approve: async () => {
        if (when === 'prompt') wallet = 'wallet-2';
        return true;
      },
      simulateSolana: async () => {
        if (when === 'reading') wallet = 'wallet-2';
        return { ok: true, value: [{ asset: 'SOL', decimals: 9, delta: -10_005_000n }] };
      },
      prepareTransaction: async (t) => {
        if (when === 'reading') wallet = 'wallet-2';
        const reading = readEvmTransaction(
          { ...evmNetworkFacts(t.network, false), from: t.from, to: t.to as string, value: 1n, data: '0x', gasLimit: 21_000n, feeWei: 21_000n * 10n ** 9n },
          registryContext(t.network),
        );
        return { ok: true, prepared: { reading, send: async () => ((signatures += 1), { ok: true, txHash: '0x' + 'ab'.repeat(32) }) } };
      },
      tokenFacts: async () => {
        if (when === 'reading') wallet = 'wallet-2';
        return { symbol: 'TKN', decimals: 6, source: 'contract' as const };
      },
      signDigest: sign,
      signSolanaMessage: sign,
      signSolanaTransaction: async () => ((signatures += 1), { ok: true, signed: new Uint8Array(0) }),
    });
    expect(await h.ask(method, params)).toMatchObject({ error: { code: 4100 } });
    expect(signatures).toBe(0);
  });

  it("tells the page the new wallet's accounts: none when that wallet has not granted the origin", async () => {
    let wallet = 'wallet-1';
    const h = harness({ granted: [ORIGIN], activeWalletId: () => wallet });
    await h.router.pushAccounts('dapp-emb-1-1', ORIGIN, 3);
    wallet = 'wallet-2';
    await h.router.pushAccounts('dapp-emb-1-1', ORIGIN, 3);
    expect(h.replies).toEqual([
      { update: 'accounts', data: [ADDRESS] },
      { update: 'solanaAccounts', data: [SOL_ADDRESS] },
      { update: 'accounts', data: [] },
      { update: 'solanaAccounts', data: [] },
    ]);
  });
});

describe('routing', () => {
  it('answers an unknown method with 4200 and delivers every answer for the page generation', async () => {
    const h = harness();
    const seen: Array<[string, number, unknown]> = [];
    const r = createDappRouter({ ...harnessDeps(h), reply: async (l, g, m) => void seen.push([l, g, m]) });
    await r.route({ label: 'dapp-emb-2-5', origin: ORIGIN, url: null, generation: 9, request: { id: 4, method: 'eth_mine', params: [] } });
    expect(seen).toEqual([['dapp-emb-2-5', 9, { id: 4, error: { code: 4200, message: 'Qarn does not support this method.' } }]]);
  });

  it.each(['toString', 'constructor', '__proto__', 'hasOwnProperty', 'valueOf'])(
    'answers %s, a name every object carries, as an unknown method',
    async (method) => {
      const h = harness({ granted: [ORIGIN] });
      expect(await h.ask(method, [])).toEqual({ id: 1, error: { code: 4200, message: 'Qarn does not support this method.' } });
      expect(h.reads).toEqual([]);
    },
  );
});

function harnessDeps(h: ReturnType<typeof harness>): RouterDeps {
  return {
    reply: async () => {},
    activeWalletId: () => 'wallet-1',
    isGranted: (w, o) => h.grants.has(`${w} ${o}`),
    grant: () => {},
    evmAddress: async () => ADDRESS,
    solanaAddress: async () => null,
    askConnect: async () => false,
    approve: async () => false,
    signDigest: async () => ({ ok: false, declined: true }),
    prepareTransaction: async () => ({ ok: false, message: 'no' }),
    approvals: { begin: () => {}, end: () => {} },
    isTestnet: () => false,
    forwardRead: async () => ({ result: null }),
    lookUpToken: async () => ({ ok: false, reason: 'no' }),
    askWatchAsset: async () => false,
    addToken: () => {},
    walletLabel: () => 'W',
    signSolanaMessage: async () => ({ ok: false, declined: true }),
    simulateSolana: async () => ({ ok: false, reason: 'no' }),
    signSolanaTransaction: async () => ({ ok: false, declined: true }),
    sendSolanaTransaction: async () => ({ ok: false, message: 'no' }),
  };
}
