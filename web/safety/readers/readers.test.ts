import { Interface, MaxUint256 } from 'ethers';
import { describe, expect, it } from 'vitest';
import { readEvmTransaction, registryContext, resolveTokenFacts, type EvmReadContext, type EvmTransactionInput } from './evmTransaction';
import { PERMIT2_ADDRESS } from './knownContracts';
import { reportChainDecimals, resetChainDecimalsForTests, setExtraTokens } from '../../chains/tokens';
import { readMessage } from './message';
import { SUMMARY_LINE_CHARS, SUMMARY_MAX_DIALOG_LINES, SUMMARY_MAX_LINES, wrappedCount } from './reading';
import { readingSummary } from './summary';
import { readTypedData, type TypedDataInput } from './typedData';
import { PERMIT_FIELDS } from '../../../tests/support/eip2612.mjs';

const ME = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const USDC = '0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48';
const STRANGER = '0x00000000000000000000000000000000DeaDBeef';
const ROUTER = '0x66a9893cC07D91D95644AEDD05D03f95e1dBA8Af'; // Uniswap universal router
const NFT = '0xBC4CA0EdA7647A8aB7C2061c2E118A18a936f13D';
const UNKNOWN_TOKEN = '0x1111111111111111111111111111111111111111';

const erc = new Interface([
  'function transfer(address,uint256)',
  'function approve(address,uint256)',
  'function increaseAllowance(address,uint256)',
  'function permit(address,address,uint256,uint256,uint8,bytes32,bytes32)',
  'function setApprovalForAll(address,bool)',
  'function safeTransferFrom(address,address,uint256)',
  'function safeTransferFrom(address,address,uint256,uint256,bytes)',
]);
const permit2 = new Interface([
  'function approve(address token, address spender, uint160 amount, uint48 expiration)',
  'function permit(address owner, ((address token, uint160 amount, uint48 expiration, uint48 nonce) details, address spender, uint256 sigDeadline) permitSingle, bytes signature)',
  'function permit(address owner, ((address token, uint160 amount, uint48 expiration, uint48 nonce)[] details, address spender, uint256 sigDeadline) permitBatch, bytes signature)',
]);

const tx = (over: Partial<EvmTransactionInput>): EvmTransactionInput => ({
  network: 'ethereum',
  networkName: 'Ethereum',
  coin: { symbol: 'ETH', decimals: 18 },
  from: ME,
  to: USDC,
  value: 0n,
  data: '0x',
  ...over,
});
const ctx = registryContext('ethereum');

/** Reads a transaction and checks its title, its rank and that it shows each of `lines`. */
function expectReading(input: EvmTransactionInput, title: string, rank: string, lines: readonly string[]) {
  const r = readEvmTransaction(input, ctx);
  expect(r.title).toBe(title);
  expect(r.rank).toBe(rank);
  const shown = r.lines.map((l) => `${l.label}: ${l.value}`);
  for (const l of lines) expect(shown).toContain(l);
  return { r, shown };
}
const R32 = `0x${'11'.repeat(32)}`;

describe('readEvmTransaction', () => {
  const cases: Array<[string, EvmTransactionInput, string, 'plain' | 'caution' | 'risky', string[], RegExp?]> = [
    ['a value in wei is shown in ETH', tx({ to: STRANGER, value: 10n ** 16n }), 'Send 0.01 ETH', 'plain', ['Send: 0.01 ETH', `To: ${STRANGER}`]],
    [
      'bytes after a decoded call are named and shown whole',
      tx({ data: erc.encodeFunctionData('transfer', [STRANGER, 1_000_000n]) + 'ab'.repeat(32) }),
      'Send 1 USDC',
      'caution',
      ['Extra data: 32 bytes after the arguments, shown in full below', 'Data: 100 bytes, shown in full below'],
      /carries 32 bytes after its arguments/,
    ],
    [
      'an ERC-20 transfer names amount and symbol',
      tx({ data: erc.encodeFunctionData('transfer', [STRANGER, 1_500_000n]) }),
      'Send 1.5 USDC',
      'plain',
      ['Send: 1.5 USDC', `Contract: USDC token (${USDC})`],
    ],
    [
      'a transfer of a huge amount is shown whole',
      tx({ data: erc.encodeFunctionData('transfer', [STRANGER, 10n ** 30n]) }),
      'Send 1000000000000000000000000 USDC',
      'plain',
      [],
    ],
    [
      'an unlimited approve is risky',
      tx({ data: erc.encodeFunctionData('approve', [STRANGER, MaxUint256]) }),
      'Approve unlimited USDC',
      'risky',
      [`Spender: ${STRANGER}`],
      /Unlimited approval of USDC/,
    ],
    [
      'a near-unlimited approve is risky',
      tx({ data: erc.encodeFunctionData('approve', [ROUTER, 10n ** 24n]) }),
      'Approve 1000000000000000000 USDC',
      'risky',
      [],
      /Unlimited approval/,
    ],
    [
      'a bounded approve of a new spender needs caution',
      tx({ data: erc.encodeFunctionData('approve', [STRANGER, 5_000_000n]) }),
      'Approve 5 USDC',
      'caution',
      ['Allowance: 5 USDC'],
      /new spender/,
    ],
    [
      'a bounded approve of a known swap contract is plain',
      tx({ data: erc.encodeFunctionData('approve', [ROUTER, 5_000_000n]) }),
      'Approve 5 USDC',
      'plain',
      [`Spender: Uniswap universal router (${ROUTER})`],
    ],
    [
      'increaseAllowance is read as an allowance',
      tx({ data: erc.encodeFunctionData('increaseAllowance', [STRANGER, MaxUint256]) }),
      'Approve unlimited USDC',
      'risky',
      ['Allowance raised by: unlimited USDC'],
    ],
    [
      'an EIP-2612 permit for a stranger is risky',
      tx({ data: erc.encodeFunctionData('permit', [ME, STRANGER, 1_000_000n, 0n, 27, R32, R32]) }),
      'Permit: allow 1 USDC',
      'risky',
      [],
      /not a known swap contract/,
    ],
    [
      'a Permit2 unlimited approval is risky',
      tx({ to: PERMIT2_ADDRESS, data: permit2.encodeFunctionData('approve', [USDC, STRANGER, 2n ** 160n - 1n, 1_900_000_000n]) }),
      'Permit2: allow unlimited USDC',
      'risky',
      [`Token: USDC token (${USDC})`],
      /Unlimited Permit2/,
    ],
    [
      'a Permit2 permit for a known router is plain',
      tx({
        to: PERMIT2_ADDRESS,
        data: permit2.encodeFunctionData('permit(address,((address,uint160,uint48,uint48),address,uint256),bytes)', [
          ME,
          [[USDC, 3_000_000n, 1_900_000_000n, 0n], ROUTER, 1_900_000_000n],
          '0x',
        ]),
      }),
      'Permit2: set allowances from a signed permit',
      'plain',
      ['Permit2 allowance: 3 USDC until 2030-03-17 17:46 UTC'],
    ],
    [
      'setApprovalForAll(true) is risky',
      tx({ to: NFT, data: erc.encodeFunctionData('setApprovalForAll', [STRANGER, true]) }),
      'Approve every item of a collection',
      'risky',
      [`May move all your items: ${STRANGER}`],
      /every item/,
    ],
    [
      'setApprovalForAll(false) is plain',
      tx({ to: NFT, data: erc.encodeFunctionData('setApprovalForAll', [STRANGER, false]) }),
      'Remove a collection approval',
      'plain',
      [],
    ],
    [
      'an ERC-721 transfer names the item',
      tx({ to: NFT, data: erc.encodeFunctionData('safeTransferFrom(address,address,uint256)', [ME, STRANGER, 42n]) }),
      'Transfer item #42',
      'plain',
      [`To: ${STRANGER}`],
    ],
    [
      'an ERC-1155 transfer names amount and item',
      tx({ to: NFT, data: erc.encodeFunctionData('safeTransferFrom(address,address,uint256,uint256,bytes)', [ME, STRANGER, 7n, 3n, '0x']) }),
      'Transfer 3 of item #7',
      'plain',
      [],
    ],
    [
      'unknown calldata is said to be unknown',
      tx({ to: STRANGER, value: 10n ** 18n, data: `0xdeadbeef${'00'.repeat(64)}` }),
      'Call an unknown contract function',
      'caution',
      ['Call: unknown function 0xdeadbeef with 64 bytes of arguments', 'Value: 1 ETH'],
      /cannot read/,
    ],
  ];
  it.each(cases)('%s', (_name, input, title, rank, lines, reason) => {
    const { r, shown } = expectReading(input, title, rank, lines);
    expect(shown[0]).toBe('Network: Ethereum');
    if (reason) expect(r.reasons[0]).toMatch(reason);
    if (rank === 'plain') expect(r.reasons).toEqual([]);
  });

  it('keeps unknown calldata whole for the person to open', () => {
    const data = `0x12345678${'ab'.repeat(500)}`;
    const r = readEvmTransaction(tx({ to: STRANGER, data }), ctx);
    expect(r.undecoded).toBe(data);
    expect(readingSummary(r, { walletLabel: 'Main', site: 'https://x.example' }).join('\n')).toContain('504 bytes not decoded');
  });

  it('shows the fee, and a site gas figure above the cap as capped', () => {
    const r = readEvmTransaction(
      tx({ to: STRANGER, value: 1n, gasAsked: 30_000_000n, gasLimit: 50_400n, gasCap: 50_400n, feeWei: 50_400n * 30n * 10n ** 9n }),
      ctx,
    );
    const shown = r.lines.map((l) => `${l.label}: ${l.value}`);
    expect(shown).toContain('Network fee: up to 0.001512 ETH');
    expect(shown).toContain('Gas limit: 50400 (the site asked for 30000000; capped at twice the estimate)');
  });

  it('ranks sending the whole balance to a contract as risky', () => {
    const c: EvmReadContext = { ...ctx, balanceOf: () => 2_000_000n, isContract: (a) => a === STRANGER };
    const r = readEvmTransaction(tx({ data: erc.encodeFunctionData('transfer', [STRANGER, 2_000_000n]) }), c);
    expect(r.rank).toBe('risky');
    expect(r.reasons[0]).toBe('Sends your whole USDC balance to a contract');
  });

  it('names a token the registry does not know as the contract calls itself, and refuses implausible answers', async () => {
    const word = (n: bigint) => `0x${n.toString(16).padStart(64, '0')}`;
    const abiString = (s: string) => `0x${word(32n).slice(2)}${word(BigInt(s.length)).slice(2)}${Buffer.from(s).toString('hex').padEnd(64, '0')}`;
    const answers = (symbol: string, decimals: bigint) => async (_to: string, data: string) => (data === '0x95d89b41' ? abiString(symbol) : word(decimals));
    expect(await resolveTokenFacts('ethereum', USDC, answers('FAKE', 2n))).toEqual({ symbol: 'USDC', decimals: 6, source: 'registry' });
    expect(await resolveTokenFacts('ethereum', UNKNOWN_TOKEN, answers('ZORB', 18n))).toEqual({ symbol: 'ZORB (unlisted)', decimals: 18, source: 'contract' });
    expect(await resolveTokenFacts('ethereum', UNKNOWN_TOKEN, answers('USDC\u202e', 6n))).toBeNull();
    expect(await resolveTokenFacts('ethereum', UNKNOWN_TOKEN, answers('ZORB', 255n))).toBeNull();
    const facts = await resolveTokenFacts('ethereum', UNKNOWN_TOKEN, answers('ZORB', 18n));
    const r = readEvmTransaction(tx({ to: UNKNOWN_TOKEN, data: erc.encodeFunctionData('approve', [STRANGER, 10n ** 18n]) }), { token: () => facts });
    expect(r.title).toBe('Approve 1 ZORB (unlisted)');
  });

  it('flags a token that names itself like a listed one under another contract, wherever the call names it', async () => {
    const word = (n: bigint) => `0x${n.toString(16).padStart(64, '0')}`;
    const abiString = (s: string) => `0x${word(32n).slice(2)}${word(BigInt(s.length)).slice(2)}${Buffer.from(s).toString('hex').padEnd(64, '0')}`;
    const claims = (symbol: string) => async (_to: string, data: string) => (data === '0x95d89b41' ? abiString(symbol) : word(6n));
    for (const symbol of ['USDC', 'USDC-', 'U5DC', 'PEPE']) {
      const facts = await resolveTokenFacts('ethereum', UNKNOWN_TOKEN, claims(symbol));
      expect(facts).toMatchObject({ symbol: `${symbol} (unlisted)`, source: 'contract', imitates: expect.any(String) });
    }
    const fake = await resolveTokenFacts('ethereum', UNKNOWN_TOKEN, claims('USDC'));
    const reason = 'Possible imitation: USDC (unlisted) is not the USDC that Qarn lists on this network';
    const reads: Array<[string, EvmTransactionInput, string]> = [
      ['a transfer', tx({ to: UNKNOWN_TOKEN, data: erc.encodeFunctionData('transfer', [STRANGER, 5_000_000n]) }), 'Send 5 USDC (unlisted)'],
      ['an approve of a known router', tx({ to: UNKNOWN_TOKEN, data: erc.encodeFunctionData('approve', [ROUTER, 5_000_000n]) }), 'Approve 5 USDC (unlisted)'],
      [
        'a Permit2 allowance',
        tx({ to: PERMIT2_ADDRESS, data: permit2.encodeFunctionData('approve', [UNKNOWN_TOKEN, ROUTER, 5_000_000n, 1_900_000_000n]) }),
        'Permit2: allow 5 USDC (unlisted)',
      ],
    ];
    for (const [what, input, title] of reads) {
      const r = readEvmTransaction(input, { token: (a) => (a.toLowerCase() === UNKNOWN_TOKEN ? fake : ctx.token(a)) });
      expect([what, r.title, r.rank]).toEqual([what, title, 'caution']);
      expect(r.reasons).toContain(reason);
    }
    // The listed USDC itself is never its own imitation.
    expect(await resolveTokenFacts('ethereum', USDC, claims('USDC'))).toEqual({ symbol: 'USDC', decimals: 6, source: 'registry' });
  });

  it('writes a discovered token’s amounts in the decimals its chain gave, never in the relay’s figure', async () => {
    setExtraTokens([
      {
        id: 'user-found',
        symbol: 'FND',
        name: 'Found',
        networkId: 'ethereum',
        decimals: 18,
        isNative: false,
        contractAddress: UNKNOWN_TOKEN,
        category: 'token',
        origin: 'discovered',
      },
    ]);
    try {
      const send = tx({ to: UNKNOWN_TOKEN, data: erc.encodeFunctionData('transfer', [STRANGER, 2_500_000n]) });
      expect(readEvmTransaction(send, ctx).title).toBe(`Send 2500000 base units of token ${UNKNOWN_TOKEN.slice(0, 6)}…${UNKNOWN_TOKEN.slice(-4)}`);
      const word = (n: bigint) => `0x${n.toString(16).padStart(64, '0')}`;
      const symbol = `0x${word(32n).slice(2)}${word(3n).slice(2)}${Buffer.from('FND').toString('hex').padEnd(64, '0')}`;
      // Before the chain has answered, the contract is asked as for any token the registry does not know.
      expect(await resolveTokenFacts('ethereum', UNKNOWN_TOKEN, async (_to, data) => (data === '0x95d89b41' ? symbol : word(6n)))).toEqual({
        symbol: 'FND (unlisted)',
        decimals: 6,
        source: 'contract',
      });
      reportChainDecimals('ethereum', UNKNOWN_TOKEN, 6, 'mainnet');
      // Its symbol is the token's own claim, never read as a listed token's.
      const r = readEvmTransaction(send, ctx);
      expect(r.title).toBe('Send 2.5 FND (unlisted)');
      expect(r.lines).toContainEqual({ label: 'Contract', value: `FND (unlisted) token (${UNKNOWN_TOKEN})` });
      expect(r.rank).toBe('plain');
      // A discovered token that imitates a listed one is flagged in the reading too.
      setExtraTokens([
        {
          id: 'user-found',
          symbol: 'USDC',
          name: 'USD Coin',
          networkId: 'ethereum',
          decimals: 6,
          isNative: false,
          contractAddress: UNKNOWN_TOKEN,
          category: 'token',
          origin: 'discovered',
          imitates: 'USDC',
        },
      ]);
      const fake = readEvmTransaction(send, ctx);
      expect(fake.title).toBe('Send 2.5 USDC (unlisted)');
      expect(fake.reasons).toEqual(['Possible imitation: USDC (unlisted) is not the USDC that Qarn lists on this network']);
    } finally {
      setExtraTokens([]);
      resetChainDecimalsForTests();
    }
  });
});

const permitData = (chainId: unknown, spender: string, value: bigint): TypedDataInput => ({
  domain: { name: 'USD Coin', version: '2', chainId, verifyingContract: USDC },
  types: {
    EIP712Domain: [],
    Permit: PERMIT_FIELDS,
  },
  primaryType: 'Permit',
  message: { owner: ME, spender, value: value.toString(), nonce: 0, deadline: 1_900_000_000 },
});
const tctx = {
  network: 'ethereum',
  networkName: 'Ethereum',
  chainId: 1,
  chainName: (id: bigint) => (id === 137n ? 'Polygon' : null),
  token: (a: string) => ctx.token(a),
};

describe('tampered token calls are read for what they grant', () => {
  const nft = '0xBC4C…f13D';
  const cases: Array<[string, EvmTransactionInput, string, 'plain' | 'caution' | 'risky', string[], string?]> = [
    [
      'approve(to, id) on a contract that is not a listed token may hand over an item (ERC-721 shares the selector)',
      tx({ to: NFT, data: erc.encodeFunctionData('approve', [STRANGER, 42n]) }),
      `Approve item #42 of ${nft} (or 42 base units of that token)`,
      'caution',
      [`Allowance: item #42 of ${nft} (or 42 base units of that token)`, `Spender: ${STRANGER}`],
      'Allowance for a new spender, 0x0000…Beef',
    ],
    [
      'approve(to, 0) there is item #0, not the removal of an allowance',
      tx({ to: NFT, data: erc.encodeFunctionData('approve', [STRANGER, 0n]) }),
      `Approve item #0 of ${nft} (or 0 base units of that token)`,
      'caution',
      [],
      'Allowance for a new spender, 0x0000…Beef',
    ],
    [
      'approve(to, 0) of a listed token removes its allowance',
      tx({ data: erc.encodeFunctionData('approve', [STRANGER, 0n]) }),
      'Remove the USDC allowance',
      'plain',
      [],
    ],
    [
      'a Permit2 allowance with expiration 0 ends with the block that sets it',
      tx({ to: PERMIT2_ADDRESS, data: permit2.encodeFunctionData('approve', [USDC, ROUTER, 5_000_000n, 0n]) }),
      'Permit2: allow 5 USDC',
      'plain',
      ['Permit2 allowance: 5 USDC until the end of the block it is mined in'],
    ],
    [
      'an EIP-2612 permit with deadline 0 is already past',
      tx({ data: erc.encodeFunctionData('permit', [ME, ROUTER, 1_000_000n, 0n, 27, R32, R32]) }),
      'Permit: allow 1 USDC',
      'plain',
      ['Permit: 1 USDC until a deadline already past'],
    ],
    [
      'coins sent with a decoded token call are ranked, not only listed',
      tx({ value: 10n ** 18n, data: erc.encodeFunctionData('approve', [ROUTER, 5_000_000n]) }),
      'Approve 5 USDC',
      'caution',
      ['Value: 1 ETH'],
      'Sends 1 ETH with the call',
    ],
  ];
  it.each(cases)('%s', (_name, input, title, rank, lines, reason) => {
    const { r } = expectReading(input, title, rank, lines);
    if (reason) expect(r.reasons[0]).toBe(reason);
    else expect(r.reasons).toEqual([]);
  });

  it('keeps the coins sent with a long decoded call in the native summary', () => {
    const details = Array.from({ length: 12 }, (_, i) => [USDC, BigInt(i + 1) * 1_000_000n, 1_900_000_000n, 0n]);
    const r = readEvmTransaction(
      tx({
        to: PERMIT2_ADDRESS,
        value: 5n * 10n ** 18n,
        data: permit2.encodeFunctionData('permit(address,((address,uint160,uint48,uint48)[],address,uint256),bytes)', [
          ME,
          [details, ROUTER, 1_900_000_000n],
          '0x',
        ]),
        feeWei: 10n ** 15n,
        gasLimit: 90_000n,
      }),
      ctx,
    );
    const summary = readingSummary(r, { walletLabel: 'Main', site: 'https://x.example' });
    expect(summary).toContain('Value: 5 ETH');
    expect(summary.at(-1)).toMatch(/more in the app's prompt/);
    expect(r.reasons).toEqual(['Sends 5 ETH with the call']);
  });
});

describe('the calls inside a multicall are each read', () => {
  const multi = new Interface(['function multicall(bytes[] data)', 'function multicall(uint256 deadline, bytes[] data)']);
  const SWAP_ROUTER_02 = '0x68b3465833fb72a70ecdf485e0e4c7bd8665fc45';
  const approveAll = erc.encodeFunctionData('approve', [STRANGER, MaxUint256]);
  const swap = `0x04e45aaf${'00'.repeat(224)}`;
  const cases: Array<[string, EvmTransactionInput, string, 'caution' | 'risky', string[], string, boolean]> = [
    [
      "an unlimited approve inside a token's multicall",
      tx({ data: multi.encodeFunctionData('multicall(bytes[])', [[erc.encodeFunctionData('transfer', [ROUTER, 1_000_000n]), approveAll]]) }),
      'Multicall: Send 1 USDC; Approve unlimited USDC',
      'risky',
      ['Calls: 2 in one transaction', 'Call 2: Approve unlimited USDC', 'Allowance (call 2): unlimited USDC', `Spender (call 2): ${STRANGER}`],
      'Unlimited approval of USDC to 0x0000…Beef',
      false,
    ],
    [
      'a router multicall with a deadline and a call the wallet cannot read',
      tx({ to: SWAP_ROUTER_02, data: multi.encodeFunctionData('multicall(uint256,bytes[])', [1_900_000_000n, [swap]]) }),
      'Multicall: Call Uniswap swap router 02',
      'caution',
      ['Calls: 1 in one transaction, valid until 2030-03-17 17:46 UTC', 'Call (call 1): unknown function 0x04e45aaf with 224 bytes of arguments'],
      'A Uniswap swap router 02 call the wallet cannot read in detail',
      true,
    ],
    [
      'a multicall inside a multicall is not read as its calls',
      tx({ data: multi.encodeFunctionData('multicall(bytes[])', [[multi.encodeFunctionData('multicall(bytes[])', [[approveAll]])]]) }),
      'Multicall: Call an unknown contract function',
      'caution',
      [],
      'A contract call the wallet cannot read',
      true,
    ],
    [
      'bytes after the list of calls',
      tx({ data: multi.encodeFunctionData('multicall(bytes[])', [[erc.encodeFunctionData('transfer', [ROUTER, 1_000_000n])]]) + 'ab'.repeat(32) }),
      'Multicall: Send 1 USDC',
      'caution',
      ['Extra data: the list of calls is not in its standard encoding, shown in full below'],
      'The call is not in its standard encoding, which the wallet does not read',
      true,
    ],
  ];
  it.each(cases)('%s', (_name, input, title, rank, lines, reason, whole) => {
    const r = readEvmTransaction(input, ctx);
    expect(r.title).toBe(title);
    expect(r.rank).toBe(rank);
    const shown = r.lines.map((l) => `${l.label}: ${l.value}`);
    for (const l of lines) expect(shown).toContain(l);
    expect(r.reasons[0]).toBe(reason);
    expect(r.undecoded !== undefined).toBe(whole);
  });
});

describe('readTypedData', () => {
  it('refuses typed data for another chain than the view is on, naming both', () => {
    for (const chain of [137, '137', '0x89']) {
      const r = readTypedData(permitData(chain, STRANGER, 1n), tctx);
      expect(r.refusal).toBe('The site asks for a signature on chain 137 (Polygon), but this view is on Ethereum (chain 1). Nothing was signed.');
    }
    expect(readTypedData(permitData('one', STRANGER, 1n), tctx).refusal).toMatch(/not a chain id/);
  });

  it('decodes a Permit and ranks a stranger or an unlimited value as risky', () => {
    const r = readTypedData(permitData(1, STRANGER, MaxUint256), tctx);
    expect(r.refusal).toBeUndefined();
    expect(r.title).toBe('Permit: allow unlimited USDC');
    expect(r.rank).toBe('risky');
    expect(r.reasons).toEqual([`Unlimited permit of USDC to 0x0000…Beef`, 'Permit for 0x0000…Beef, not a known swap contract']);
    const shown = r.lines.map((l) => `${l.label}: ${l.value}`);
    expect(shown).toEqual([
      'Network: Ethereum',
      'Signing for: USD Coin (version 2)',
      'Chain: Ethereum (chain 1)',
      `Checked by contract: USDC token (${USDC})`,
      'Permit: unlimited USDC until 2030-03-17 17:46 UTC',
      `Spender: ${STRANGER}`,
    ]);
    expect(r.tree?.map((x) => `${x.key}=${x.value}`)).toContain('spender=' + STRANGER);
  });

  it('decodes a Permit2 PermitSingle: a known router with a bounded amount is plain, unlimited is risky', () => {
    const single = (amount: bigint, spender: string): TypedDataInput => ({
      domain: { name: 'Permit2', chainId: 1, verifyingContract: '0x000000000022D473030F116dDEE9F6B43aC78BA3' },
      types: {
        PermitSingle: [
          { name: 'details', type: 'PermitDetails' },
          { name: 'spender', type: 'address' },
          { name: 'sigDeadline', type: 'uint256' },
        ],
        PermitDetails: [
          { name: 'token', type: 'address' },
          { name: 'amount', type: 'uint160' },
          { name: 'expiration', type: 'uint48' },
          { name: 'nonce', type: 'uint48' },
        ],
      },
      primaryType: 'PermitSingle',
      message: { details: { token: USDC, amount: amount.toString(), expiration: 1_900_000_000, nonce: 0 }, spender, sigDeadline: 1_900_000_000 },
    });
    const plain = readTypedData(single(3_000_000n, ROUTER), tctx);
    expect(plain.rank).toBe('plain');
    expect(plain.lines.map((l) => `${l.label}: ${l.value}`)).toContain('Permit2 allowance: 3 USDC until 2030-03-17 17:46 UTC');
    const risky = readTypedData(single(2n ** 160n - 1n, STRANGER), tctx);
    expect(risky.rank).toBe('risky');
    expect(risky.reasons).toContain('Unlimited Permit2 allowance of USDC');
    expect(risky.tree?.map((x) => `${'  '.repeat(x.depth)}${x.key}${x.value ? `=${x.value}` : ''}`).slice(0, 3)).toEqual([
      'details',
      `  token=${USDC}`,
      `  amount=${(2n ** 160n - 1n).toString()}`,
    ]);
  });

  it('asks for caution on typed data it does not read', () => {
    const r = readTypedData(
      { domain: { name: 'Mail', chainId: 1 }, types: { Mail: [{ name: 'contents', type: 'string' }] }, primaryType: 'Mail', message: { contents: 'hi' } },
      tctx,
    );
    expect(r.rank).toBe('caution');
    expect(r.tree).toEqual([{ depth: 0, key: 'contents', value: 'hi' }]);
  });
});

describe('readMessage', () => {
  const enc = (s: string) => new TextEncoder().encode(s);
  it.each([
    ['plain text stays as it is', 'Sign in to example.app\nNonce: 12', 'Sign in to example.app\nNonce: 12', 'plain', 0],
    ['bidi overrides and zero-width characters become escapes', 'Sign in \u202Egnp.exe\u200B', 'Sign in \\u202Egnp.exe\\u200B', 'caution', 1],
    ['isolates, the word joiner, the BOM and tag characters too', 'a\u2066b\u2060c\uFEFFd\u{E0041}', 'a\\u2066b\\u2060c\\uFEFFd\\u{E0041}', 'caution', 1],
    ['controls other than line breaks and tabs', 'x\u0007y\u001bz\tq', 'x\\u0007y\\u001Bz\tq', 'caution', 1],
    ['look-alike spaces are shown, with their own note', 'pay\u00A0now', 'pay\\u00A0now', 'plain', 1],
  ] as const)('%s', (_n, input, shown, rank, warnings) => {
    const r = readMessage(enc(input), { networkName: 'Ethereum' });
    expect(r.message).toBe(shown);
    expect(r.rank).toBe(rank);
    expect(r.warnings).toHaveLength(warnings);
  });

  it('shows bytes that are not UTF-8 as hex, with caution', () => {
    const r = readMessage(new Uint8Array([0xff, 0xfe, 0x00]), { networkName: 'Ethereum' });
    expect(r.message).toBe('0xfffe00');
    expect(r.rank).toBe('caution');
  });
});

describe('readingSummary', () => {
  it('names site, network, rank and action first, and always fits the native dialog', () => {
    const huge = readEvmTransaction(
      tx({ to: PERMIT2_ADDRESS, data: permit2.encodeFunctionData('approve', [USDC, STRANGER, 2n ** 160n - 1n, 0n]), feeWei: 10n ** 15n, gasLimit: 60_000n }),
      ctx,
    );
    const long = readMessage(new TextEncoder().encode('\u202E'.repeat(50) + 'x'.repeat(5000)), { networkName: 'Ethereum' });
    for (const r of [huge, long]) {
      const lines = readingSummary(r, { walletLabel: 'Main wallet', site: 'https://app.uniswap.org', unverified: true });
      expect(lines.slice(0, 4)).toEqual([
        'Wallet: Main wallet',
        'Unverified site: https://app.uniswap.org',
        'Network: Ethereum',
        expect.stringMatching(/^Risk: (Risky|Caution): /),
      ]);
      expect(lines.length).toBeLessThanOrEqual(SUMMARY_MAX_LINES);
      expect(lines.every((l) => Array.from(l).length <= SUMMARY_LINE_CHARS)).toBe(true);
      expect(lines.reduce((n, l) => n + wrappedCount(l), 0)).toBeLessThanOrEqual(SUMMARY_MAX_DIALOG_LINES);
    }
    expect(readingSummary(huge, { walletLabel: 'W', site: 'https://a.example' })[3]).toBe('Risk: Risky: Unlimited Permit2 allowance of USDC to 0x0000…Beef');
  });

  it('wraps like the native dialog', () => {
    expect(wrappedCount('a'.repeat(53))).toBe(1);
    expect(wrappedCount(`${'a'.repeat(53)} ${'b'.repeat(6)}`)).toBe(2);
    expect(wrappedCount('a'.repeat(60))).toBe(2);
    expect(wrappedCount('b'.repeat(160))).toBe(4);
  });
});
