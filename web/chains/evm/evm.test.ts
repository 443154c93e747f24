import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { Interface, Wallet } from 'ethers';
import type { Answer } from '../../core/broadcast/runBroadcast';
import { REFERENCE_ADDRESS, phraseSigner, testPrivateKey } from './testing/phraseSigner';
import { bufferGas, chooseGasLimit, EvmAdapter, type EvmRawTransaction } from './adapter';
import { classifyEvmAnswer } from './classify';
import { approveData, calldataBytes, decodeUintWord, isEvmAddress, keccak256, parseIntegerText, transferData } from './encoding';
import { EVM_NETWORKS } from '../chainAdapterFactory';
import { resetChainDecimalsForTests, setExtraTokens, tokenRegistry, type TokenRecord } from '../tokens';

// The phrase's seed takes a while on a loaded machine: derive it once, with room.
beforeAll(() => {
  testPrivateKey();
}, 60_000);

const ERC20 = new Interface(['function approve(address,uint256)', 'function transfer(address,uint256)']);
const SPENDER = '0x0000000000001fF3684f28c67538d4D072C22734';

describe('calldataBytes', () => {
  it.each([
    ['0x', 0n],
    ['', 0n],
    ['0xabc', 2n],
    ['abc', 2n],
    ['0x095ea7b3', 4n],
    ['0X095ea7b3', 4n],
    [`0x${'ab'.repeat(100)}`, 100n],
    [`0x${'a'.repeat(201)}`, 101n],
  ])('%j is %s bytes', (hex, n) => {
    expect(calldataBytes(hex)).toBe(n);
  });
});

describe('keccak256', () => {
  it.each([
    ['0x', '0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470'],
    ['0x616263', '0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45'],
  ])('of %s', (hex, want) => {
    expect(keccak256(hex)).toBe(want);
  });
  it('refuses text that is not "0x" hex bytes', () => {
    for (const bad of ['abc', '0xabc', '0xzz']) expect(() => keccak256(bad)).toThrow();
  });
});

describe('addresses', () => {
  it.each(EVM_NETWORKS)('the test phrase gives the reference address on %s', async (networkId) => {
    const adapter = new EvmAdapter(networkId, { mode: 'mainnet' });
    const { publicKey } = await phraseSigner().getPublicKey(networkId, 0);
    expect(adapter.deriveAddress(publicKey)).toBe(REFERENCE_ADDRESS);
  });

  it('takes the uncompressed form too and refuses other bytes', () => {
    const adapter = new EvmAdapter('ethereum', { mode: 'mainnet' });
    const wallet = new Wallet(testPrivateKey());
    const uncompressed = Uint8Array.from(Buffer.from(wallet.signingKey.publicKey.slice(2), 'hex'));
    expect(adapter.deriveAddress(uncompressed)).toBe(REFERENCE_ADDRESS);
    expect(() => adapter.deriveAddress(new Uint8Array(32))).toThrow('Not a secp256k1 public key (32 bytes)');
    // 0x02 with x = 0 is not a point on the curve.
    expect(() => adapter.deriveAddress(Uint8Array.from([2, ...new Uint8Array(32)]))).toThrow('Not a secp256k1 public key');
  });

  it.each([
    [REFERENCE_ADDRESS, true],
    [REFERENCE_ADDRESS.toLowerCase(), true],
    [`0x${REFERENCE_ADDRESS.slice(2).toUpperCase()}`, true],
    ['0x9858EfFD232B4033E47d90003D41EC34EcaEda95', false],
    [REFERENCE_ADDRESS.slice(2), false],
    [`${REFERENCE_ADDRESS}00`, false],
    ['', false],
  ])('validateAddress(%j) is %s', (a, want) => {
    expect(isEvmAddress(a)).toBe(want);
  });
});

describe('ERC-20 call data and answer words', () => {
  it('encodes approve and transfer as ethers does', () => {
    expect(approveData(SPENDER, 123n)).toBe(ERC20.encodeFunctionData('approve', [SPENDER, 123n]));
    expect(transferData(REFERENCE_ADDRESS, 10n ** 24n)).toBe(ERC20.encodeFunctionData('transfer', [REFERENCE_ADDRESS, 10n ** 24n]));
  });

  it.each([['0x'], ['0x1'], [`0x${'0'.repeat(63)}`], [`0x${'0'.repeat(66)}`], [null], [7]])('a malformed word %j fails', (w) => {
    expect(() => decodeUintWord(w, 'balanceOf')).toThrow('balanceOf: malformed answer word');
  });

  it.each([
    ['12', 12n],
    ['0x0c', 12n],
    ['0', 0n],
    ['-1', null],
    ['1.5', null],
    ['abc', null],
    ['', null],
  ])('reads the integer text %j as %s', (t, want) => {
    expect(parseIntegerText(t)).toBe(want);
  });
});

describe('gas limits', () => {
  it.each([
    // estimate, hint, limit
    [100_000n, null, 120_000n],
    [100_001n, null, 120_002n],
    [21_000n, null, 25_200n],
    [100_000n, 150_000n, 150_000n],
    [100_000n, 110_000n, 120_000n],
    [100_000n, 0n, 120_000n],
    [null, 200_000n, 200_000n],
    [null, 0n, null],
    [null, null, null],
  ])('estimate %s with hint %s gives %s', (estimate, hint, want) => {
    expect(chooseGasLimit(estimate, hint)).toBe(want);
  });

  it('rounds the 20 % buffer up', () => {
    expect(bufferGas(1n)).toBe(2n);
    expect(bufferGas(5n)).toBe(6n);
    expect(bufferGas(0n)).toBe(0n);
  });
});

describe('known answers against ethers 6', () => {
  const base: Omit<EvmRawTransaction, 'to' | 'data' | 'value' | 'gasLimit'> = {
    type: 2,
    chainId: 1,
    from: REFERENCE_ADDRESS,
    nonce: 7,
    maxFeePerGas: '30000000000',
    maxPriorityFeePerGas: '1500000000',
  };
  const cases: Array<[string, EvmRawTransaction]> = [
    ['an EIP-1559 transfer', { ...base, to: '0x000000000000000000000000000000000000dEaD', value: '1230000000000000000', data: '0x', gasLimit: '21000' }],
    ['an ERC-20 approve', { ...base, to: '0xdAC17F958D2ee523a2206206994597C13D831ec7', value: '0', data: approveData(SPENDER, 5_000_000n), gasLimit: '72000' }],
  ];
  it.each(cases)('%s signs to the same bytes', async (_what, raw) => {
    const adapter = new EvmAdapter('ethereum', { mode: 'mainnet' });
    const r = await adapter.signTransaction({ networkId: 'ethereum', raw, estimatedFee: '0', estimatedFeeRaw: '0' }, phraseSigner(), 0);
    expect(r.ok).toBe(true);
    const want = await new Wallet(testPrivateKey()).signTransaction({
      type: 2,
      chainId: 1,
      nonce: raw.nonce,
      to: raw.to,
      value: BigInt(raw.value),
      data: raw.data,
      gasLimit: BigInt(raw.gasLimit),
      maxFeePerGas: BigInt(raw.maxFeePerGas),
      maxPriorityFeePerGas: BigInt(raw.maxPriorityFeePerGas),
    });
    if (r.ok) {
      expect(r.value.serialized).toBe(want);
      expect(r.value.txHash).toBe(keccak256(want));
    }
  });

  it('refuses a signature of another key, another scheme, or a transaction for another chain', async () => {
    const adapter = new EvmAdapter('polygon', { mode: 'mainnet' });
    const raw = { ...cases[0]![1], chainId: 137 };
    const tx = { networkId: 'polygon', raw, estimatedFee: '0', estimatedFeeRaw: '0' };
    const other = phraseSigner('legal winner thank year wave sausage worth useful legal winner thank yellow');
    const wrongKey = await adapter.signTransaction(tx, other, 0);
    expect(!wrongKey.ok && wrongKey.error.message).toBe('The signature does not belong to the sending address');
    const ed = { ...phraseSigner(), signDigest: async () => ({ scheme: 'ed25519', bytes: new Uint8Array(64) }) };
    const wrongScheme = await adapter.signTransaction(tx, ed, 0);
    expect(!wrongScheme.ok && wrongScheme.error.code).toBe('SIGNING_FAILED');
    const wrongChain = await adapter.signTransaction({ ...tx, raw: { ...raw, chainId: 1 } }, phraseSigner(), 0);
    expect(!wrongChain.ok && wrongChain.error.message).toContain('is for chain 1');
  });
});

describe('broadcast answers', () => {
  const HASH = `0x${'ab'.repeat(32)}`;
  const a = (json: unknown, status = 200): Answer => ({ url: 'https://n.invalid', status, bodyText: JSON.stringify(json), json });
  it.each([
    [{ result: HASH }, { kind: 'accepted', txHash: HASH }],
    [{ result: null }, { kind: 'ambiguous' }],
    [{ error: { code: -32000, message: 'already known' } }, { kind: 'already_known' }],
    [{ error: { code: -32000, message: 'nonce too low: next nonce 5, tx nonce 4' } }, { kind: 'rejected', reason: 'nonce_conflict' }],
    [{ error: { code: -32000, message: 'replacement transaction underpriced' } }, { kind: 'rejected', reason: 'fee_too_low' }],
    [{ error: { code: -32000, message: 'max fee per gas less than block base fee' } }, { kind: 'rejected', reason: 'fee_too_low' }],
    [{ error: { code: -32000, message: 'insufficient funds for gas * price + value' } }, { kind: 'rejected', reason: 'insufficient_funds' }],
    [{ error: { code: -32000, message: 'invalid sender' } }, { kind: 'rejected', reason: 'bad_signature' }],
    [{ error: { code: -32602, message: 'rlp: expected input list' } }, { kind: 'rejected', reason: 'malformed' }],
    [{ error: { code: -32005, message: 'daily request count exceeded' } }, { kind: 'node_unavailable' }],
    [{ error: { code: -32000, message: 'something new' } }, { kind: 'unrecognized', nodeMessage: 'something new' }],
  ])('%j reads as %j', (json, want) => {
    expect(classifyEvmAnswer(a(json))).toMatchObject(want);
  });
});

describe('waitForConfirmation (fake clock)', () => {
  function adapterWith(receipts: unknown[]) {
    let t = 0;
    const reads: number[] = [];
    const fetchImpl = vi.fn(async () => {
      reads.push(t);
      const next = receipts.length > 1 ? receipts.shift() : receipts[0];
      if (next instanceof Error) throw next;
      return new Response(JSON.stringify({ jsonrpc: '2.0', id: 1, result: next }));
    }) as unknown as typeof fetch;
    const adapter = new EvmAdapter('ethereum', {
      mode: 'mainnet',
      fetchImpl,
      now: () => t,
      sleep: async (ms) => {
        t += ms;
      },
    });
    return { adapter, reads };
  }

  it('answers true for status 1 after pending reads, reading every 3 s', async () => {
    const { adapter, reads } = adapterWith([null, null, { status: '0x1' }]);
    await expect(adapter.waitForConfirmation('0x01')).resolves.toBe(true);
    expect(reads).toEqual([0, 3000, 6000]);
  });

  it('answers false at once for a receipt with status 0', async () => {
    const { adapter, reads } = adapterWith([{ status: '0x0' }]);
    await expect(adapter.waitForConfirmation('0x01')).resolves.toBe(false);
    expect(reads).toHaveLength(1);
  });

  it('keeps reading through failed reads and gives up after 120 s', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { adapter, reads } = adapterWith([new Error('down'), null]);
    await expect(adapter.waitForConfirmation('0x01')).resolves.toBe(false);
    // Every 3 s from 0 to 120 s (a failed read moves on to the next provider at once).
    expect(reads[0]).toBe(0);
    expect(reads.at(-1)).toBe(120_000);
    expect(new Set(reads).size).toBe(41);
    expect(reads.every((t) => t % 3000 === 0)).toBe(true);
    warn.mockRestore();
  });
});

describe('token balances', () => {
  const DISCOVERED = '0x3333333333333333333333333333333333333333';
  const word = (v: bigint) => `0x${v.toString(16).padStart(64, '0')}`;
  /** A node: the native balance, a discovered token whose contract says 6 decimals, and the listed tokens' reads as `listed` answers. */
  function adapterWith(listed: 'zero' | 'down' | 'revert') {
    const sent: Array<{ method: string; data?: string }> = [];
    const fetchImpl = (async (_url: string, init?: RequestInit) => {
      const { id, method, params } = JSON.parse(String(init?.body)) as { id: number; method: string; params: Array<{ to?: string; data?: string }> };
      sent.push({ method, ...(params[0]?.data ? { data: params[0].data } : {}) });
      const reply = (body: object) => new Response(JSON.stringify({ jsonrpc: '2.0', id, ...body }));
      if (method === 'eth_getBalance') return reply({ result: '0xde0b6b3a7640000' });
      if (method === 'eth_call' && params[0]?.to?.toLowerCase() === DISCOVERED) {
        return reply({ result: params[0].data === '0x313ce567' ? word(6n) : word(250_000_000n) });
      }
      if (method === 'eth_call') {
        if (listed === 'down') return new Response('unavailable', { status: 503 });
        if (listed === 'revert') return reply({ error: { code: 3, message: 'execution reverted', data: '0x' } });
        return reply({ result: word(0n) });
      }
      return reply({ error: { code: -32601, message: 'Method not found' } });
    }) as unknown as typeof fetch;
    return { adapter: new EvmAdapter('ethereum', { mode: 'mainnet', fetchImpl }), sent };
  }
  beforeAll(() =>
    setExtraTokens([
      {
        id: 'discovered-ethereum-0x3333',
        networkId: 'ethereum',
        contractAddress: DISCOVERED,
        symbol: 'DSC',
        name: 'Discovered',
        decimals: 18,
        isNative: false,
        origin: 'discovered',
      },
    ] as TokenRecord[]),
  );
  afterAll(() => {
    setExtraTokens([]);
    resetChainDecimalsForTests();
  });

  it("writes a discovered token's balance and amounts in its contract's decimals, not the relay's", async () => {
    const { adapter, sent } = adapterWith('zero');
    const r = await adapter.getBalances(REFERENCE_ADDRESS);
    if (!r.ok) throw r.error;
    expect(r.value.find((b) => b.tokenId === 'discovered-ethereum-0x3333')).toMatchObject({ balance: '250', balanceRaw: '250000000' });
    // Everything else (the swap, the send form, activity) reads the token through the registry.
    expect(tokenRegistry.getById('discovered-ethereum-0x3333')?.decimals).toBe(6);
    await adapter.buildTransaction({ from: REFERENCE_ADDRESS, to: SPENDER, amount: '100', contractAddress: DISCOVERED });
    const estimate = sent.find((c) => c.method === 'eth_estimateGas');
    expect(estimate?.data).toBe(ERC20.encodeFunctionData('transfer', [SPENDER, 100_000_000n]));
  });

  it('fails the read when the providers cannot be reached for a token, and leaves out a token whose contract reverts', async () => {
    const down = await adapterWith('down').adapter.getBalances(REFERENCE_ADDRESS);
    expect(!down.ok && down.error.code).toBe('PROVIDER_UNAVAILABLE');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const reverting = await adapterWith('revert').adapter.getBalances(REFERENCE_ADDRESS);
    warn.mockRestore();
    if (!reverting.ok) throw reverting.error;
    expect(reverting.value.map((b) => b.symbol)).toEqual(['ETH', 'DSC']);
  });
});
