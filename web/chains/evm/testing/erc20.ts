/*
 * Test helper: a minimal ERC-20-like token, assembled here from opcodes (no
 * compiler at test time). It answers balanceOf, allowance, approve and
 * transfer and transferFrom (which revert when the balance or the allowance is short), and 18 decimals (and, when given, a symbol and
 * a name of at most 32 bytes each); the deployer starts with
 * the whole supply. It also answers the reads of an EIP-2612 permit,
 * nonces(owner) and DOMAIN_SEPARATOR(), but does not execute permit(): a test
 * that needs one plays it by writing the allowance and the nonce. Storage: a
 * balance lives in the slot numbered by the owner's address, an allowance in
 * keccak256(owner, spender), a permit nonce in keccak256(owner), the domain
 * separator in slot 1 (the balance of address 0x…01, which holds none).
 */

export type Item = number | string | { push2: string };

export const OP = {
  STOP: 0x00,
  ADD: 0x01,
  SUB: 0x03,
  LT: 0x10,
  EQ: 0x14,
  SHR: 0x1c,
  SHA3: 0x20,
  CALLER: 0x33,
  CALLDATALOAD: 0x35,
  CODECOPY: 0x39,
  MSTORE: 0x52,
  SLOAD: 0x54,
  SSTORE: 0x55,
  JUMP: 0x56,
  JUMPI: 0x57,
  JUMPDEST: 0x5b,
  PUSH1: 0x60,
  PUSH2: 0x61,
  PUSH4: 0x63,
  PUSH32: 0x7f,
  DUP1: 0x80,
  DUP3: 0x82,
  SWAP1: 0x90,
  RETURN: 0xf3,
  REVERT: 0xfd,
} as const;

export function push1(n: number): number[] {
  return [OP.PUSH1, n];
}
export function push4(hex: string): number[] {
  return [OP.PUSH4, ...hex.match(/../g)!.map((b) => parseInt(b, 16))];
}

/** Assembles items: numbers are bytes, strings are labels (JUMPDEST here), {push2} pushes a label. */
export function assemble(items: Item[]): number[] {
  const labels = new Map<string, number>();
  let pc = 0;
  for (const it of items) {
    if (typeof it === 'number') pc += 1;
    else if (typeof it === 'string') {
      labels.set(it, pc);
      pc += 1;
    } else pc += 3;
  }
  const out: number[] = [];
  for (const it of items) {
    if (typeof it === 'number') out.push(it);
    else if (typeof it === 'string') out.push(OP.JUMPDEST);
    else {
      const at = labels.get(it.push2);
      if (at === undefined) throw new Error(`no label ${it.push2}`);
      out.push(OP.PUSH2, at >> 8, at & 0xff);
    }
  }
  return out;
}

export const dispatch = (selector: string, label: string): Item[] => [OP.DUP1, ...push4(selector), OP.EQ, { push2: label }, OP.JUMPI];

/** The 96-byte ABI encoding of a string of at most 32 bytes. */
function abiString(text: string): number[] {
  const bytes = Array.from(new TextEncoder().encode(text));
  if (bytes.length > 32) throw new Error('at most 32 bytes');
  const word = (n: number) => [...Array(31).fill(0), n];
  return [...word(0x20), ...word(bytes.length), ...bytes, ...Array(32 - bytes.length).fill(0)];
}

/** Returns the 96 bytes kept after the label (its JUMPDEST byte skipped). */
const returnData = (label: string): Item[] => [
  ...push1(96),
  { push2: label },
  ...push1(1),
  OP.ADD,
  ...push1(0),
  OP.CODECOPY,
  ...push1(96),
  ...push1(0),
  OP.RETURN,
];

function runtime(meta?: { symbol: string; name: string }): number[] {
  return assemble([
    ...push1(0),
    OP.CALLDATALOAD,
    ...push1(0xe0),
    OP.SHR,
    ...(meta ? [...dispatch('95d89b41', 'symbol'), ...dispatch('06fdde03', 'name')] : []),
    ...dispatch('70a08231', 'balanceOf'),
    ...dispatch('dd62ed3e', 'allowance'),
    ...dispatch('095ea7b3', 'approve'),
    ...dispatch('a9059cbb', 'transfer'),
    ...dispatch('23b872dd', 'transferFrom'),
    ...dispatch('313ce567', 'decimals'),
    ...dispatch('7ecebe00', 'nonces'),
    ...dispatch('3644e515', 'domainSeparator'),
    ...push1(0),
    OP.DUP1,
    OP.REVERT,
    'ret',
    ...push1(0),
    OP.MSTORE,
    ...push1(32),
    ...push1(0),
    OP.RETURN,
    'balanceOf',
    ...push1(4),
    OP.CALLDATALOAD,
    OP.SLOAD,
    { push2: 'ret' },
    OP.JUMP,
    'allowance',
    ...push1(4),
    OP.CALLDATALOAD,
    ...push1(0),
    OP.MSTORE,
    ...push1(0x24),
    OP.CALLDATALOAD,
    ...push1(0x20),
    OP.MSTORE,
    ...push1(0x40),
    ...push1(0),
    OP.SHA3,
    OP.SLOAD,
    { push2: 'ret' },
    OP.JUMP,
    'approve',
    OP.CALLER,
    ...push1(0),
    OP.MSTORE,
    ...push1(4),
    OP.CALLDATALOAD,
    ...push1(0x20),
    OP.MSTORE,
    ...push1(0x24),
    OP.CALLDATALOAD,
    ...push1(0x40),
    ...push1(0),
    OP.SHA3,
    OP.SSTORE,
    ...push1(1),
    { push2: 'ret' },
    OP.JUMP,
    'transfer',
    OP.CALLER,
    OP.SLOAD,
    ...push1(0x24),
    OP.CALLDATALOAD,
    OP.DUP1,
    OP.DUP3,
    OP.LT,
    { push2: 'fail' },
    OP.JUMPI,
    OP.SWAP1,
    OP.SUB,
    OP.CALLER,
    OP.SSTORE,
    ...push1(0x24),
    OP.CALLDATALOAD,
    ...push1(4),
    OP.CALLDATALOAD,
    OP.SLOAD,
    OP.ADD,
    ...push1(4),
    OP.CALLDATALOAD,
    OP.SSTORE,
    ...push1(1),
    { push2: 'ret' },
    OP.JUMP,
    // transferFrom(from, to, amount): the caller's allowance and the balance are checked and lowered, the recipient's raised.
    'transferFrom',
    ...push1(4),
    OP.CALLDATALOAD,
    ...push1(0),
    OP.MSTORE,
    OP.CALLER,
    ...push1(0x20),
    OP.MSTORE,
    ...push1(0x40),
    ...push1(0),
    OP.SHA3,
    OP.DUP1,
    OP.SLOAD,
    ...push1(0x44),
    OP.CALLDATALOAD,
    OP.DUP1,
    OP.DUP3,
    OP.LT,
    { push2: 'fail' },
    OP.JUMPI,
    OP.SWAP1,
    OP.SUB,
    OP.SWAP1,
    OP.SSTORE,
    ...push1(4),
    OP.CALLDATALOAD,
    OP.SLOAD,
    ...push1(0x44),
    OP.CALLDATALOAD,
    OP.DUP1,
    OP.DUP3,
    OP.LT,
    { push2: 'fail' },
    OP.JUMPI,
    OP.SWAP1,
    OP.SUB,
    ...push1(4),
    OP.CALLDATALOAD,
    OP.SSTORE,
    ...push1(0x44),
    OP.CALLDATALOAD,
    ...push1(0x24),
    OP.CALLDATALOAD,
    OP.SLOAD,
    OP.ADD,
    ...push1(0x24),
    OP.CALLDATALOAD,
    OP.SSTORE,
    ...push1(1),
    { push2: 'ret' },
    OP.JUMP,
    'fail',
    ...push1(0),
    OP.DUP1,
    OP.REVERT,
    'decimals',
    ...push1(18),
    { push2: 'ret' },
    OP.JUMP,
    'nonces',
    ...push1(4),
    OP.CALLDATALOAD,
    ...push1(0),
    OP.MSTORE,
    ...push1(0x20),
    ...push1(0),
    OP.SHA3,
    OP.SLOAD,
    { push2: 'ret' },
    OP.JUMP,
    'domainSeparator',
    ...push1(1),
    OP.SLOAD,
    { push2: 'ret' },
    OP.JUMP,
    ...(meta
      ? ['symbol', ...returnData('symbolData'), 'name', ...returnData('nameData'), 'symbolData', ...abiString(meta.symbol), 'nameData', ...abiString(meta.name)]
      : []),
  ]);
}

const DEFAULT_RUNTIME = runtime();

export function hex(bytes: number[]): string {
  return bytes.map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** Creation code: stores `supply` as the deployer's balance and returns the runtime. */
export function tokenInitCode(supply: bigint, meta?: { symbol: string; name: string }): string {
  const RUNTIME = meta ? runtime(meta) : DEFAULT_RUNTIME;
  const supplyWord = supply
    .toString(16)
    .padStart(64, '0')
    .match(/../g)!
    .map((b) => parseInt(b, 16));
  const head = (offset: number) => [
    OP.PUSH32,
    ...supplyWord,
    OP.CALLER,
    OP.SSTORE,
    OP.PUSH2,
    RUNTIME.length >> 8,
    RUNTIME.length & 0xff,
    OP.DUP1,
    OP.PUSH2,
    offset >> 8,
    offset & 0xff,
    ...push1(0),
    OP.CODECOPY,
    ...push1(0),
    OP.RETURN,
  ];
  const headLength = head(0).length;
  return `0x${hex(head(headLength))}${hex(RUNTIME)}`;
}

export const TOKEN_RUNTIME = `0x${hex(DEFAULT_RUNTIME)}`;

/** Deploys the token from the node's unlocked account `from`; answers its address. */
export async function deployToken(
  rpc: (m: string, p?: unknown[]) => Promise<unknown>,
  from: string,
  supply: bigint,
  meta?: { symbol: string; name: string },
): Promise<string> {
  const hash = await rpc('eth_sendTransaction', [{ from, data: tokenInitCode(supply, meta), gas: '0x100000' }]);
  const receipt = (await minedReceipt(rpc, hash)) as { contractAddress?: string; status?: string } | null;
  if (!receipt?.contractAddress || receipt.status !== '0x1') throw new Error('token deployment failed');
  return receipt.contractAddress;
}

/** The slot of the token's permit domain separator, and of an owner's permit nonce. */
export const PERMIT_DOMAIN_SLOT = `0x${'0'.repeat(63)}1`;
export async function setPermitDomain(
  rpc: (m: string, p?: unknown[]) => Promise<unknown>,
  token: string,
  domain: { name: string; version: string; chainId: number },
): Promise<string> {
  const { TypedDataEncoder } = await import('ethers');
  const separator = TypedDataEncoder.hashDomain({ ...domain, verifyingContract: token });
  await rpc('anvil_setStorageAt', [token, PERMIT_DOMAIN_SLOT, separator]);
  return separator;
}

/**
 * The receipt of a sent transaction, read until the node has mined it: anvil's
 * automatic mining runs beside the answer to the send, so under load the first
 * read can come too early. Null after about five seconds.
 */
export async function minedReceipt(rpc: (m: string, p?: unknown[]) => Promise<unknown>, hash: unknown): Promise<unknown> {
  for (let i = 0; i < 100; i++) {
    const receipt = await rpc('eth_getTransactionReceipt', [hash]);
    if (receipt !== null && receipt !== undefined) return receipt;
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}
