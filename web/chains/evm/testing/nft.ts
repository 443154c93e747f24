import { assemble, dispatch, hex, minedReceipt, OP, push1, push4, type Item } from './erc20';

/*
 * Test helpers: a minimal ERC-721 and ERC-1155, assembled from opcodes like
 * the test token. The ERC-721 keeps the owner of a token id in the slot
 * numbered by the id and answers ownerOf and safeTransferFrom(from, to, id)
 * (only by the owner, from the owner); the ERC-1155 keeps a balance in
 * keccak256(id, owner) and answers balanceOf and
 * safeTransferFrom(from, to, id, amount, data) (only by `from`, within the
 * balance). Neither calls a receiving contract. Both answer ERC-165's
 * supportsInterface: true for ERC-165 itself and their own standard.
 */

const ISZERO = 0x15;
const GT = 0x11;
const OR = 0x17;
/** supportsInterface(id): id is ERC-165's own (0x01ffc9a7) or `iface`. */
const supports = (iface: string): Item[] => [
  'supports',
  ...arg(4),
  ...push1(0xe0),
  OP.SHR,
  OP.DUP1,
  ...push4(iface),
  OP.EQ,
  OP.SWAP1,
  ...push4('01ffc9a7'),
  OP.EQ,
  OR,
  { push2: 'ret' },
  OP.JUMP,
];
const fail: Item[] = ['fail', ...push1(0), OP.DUP1, OP.REVERT];
const ret: Item[] = ['ret', ...push1(0), OP.MSTORE, ...push1(32), ...push1(0), OP.RETURN];
const head: Item[] = [...push1(0), OP.CALLDATALOAD, ...push1(0xe0), OP.SHR];
const requireEq = (a: Item[], b: Item[]): Item[] => [...a, ...b, OP.EQ, ISZERO, { push2: 'fail' }, OP.JUMPI];
const arg = (offset: number): Item[] => [...push1(offset), OP.CALLDATALOAD];

const ERC721 = assemble([
  ...head,
  ...dispatch('6352211e', 'ownerOf'),
  ...dispatch('42842e0e', 'transfer'),
  ...dispatch('01ffc9a7', 'supports'),
  ...push1(0),
  OP.DUP1,
  OP.REVERT,
  ...ret,
  ...supports('80ac58cd'),
  'ownerOf',
  ...arg(4),
  OP.SLOAD,
  { push2: 'ret' },
  OP.JUMP,
  'transfer',
  ...requireEq([...arg(0x44), OP.SLOAD], [OP.CALLER]),
  ...requireEq(arg(4), [OP.CALLER]),
  ...arg(0x24),
  ...arg(0x44),
  OP.SSTORE,
  OP.STOP,
  ...fail,
]);

/** keccak256(id at `idOffset` of the call data, then the address on the stack top) left on the stack. */
const ERC1155 = assemble([
  ...head,
  ...dispatch('00fdd58e', 'balanceOf'),
  ...dispatch('f242432a', 'transfer'),
  ...dispatch('01ffc9a7', 'supports'),
  ...push1(0),
  OP.DUP1,
  OP.REVERT,
  ...ret,
  ...supports('d9b67a26'),
  'balanceOf',
  ...arg(0x24),
  ...push1(0),
  OP.MSTORE,
  ...arg(4),
  ...push1(0x20),
  OP.MSTORE,
  ...push1(0x40),
  ...push1(0),
  OP.SHA3,
  OP.SLOAD,
  { push2: 'ret' },
  OP.JUMP,
  'transfer',
  ...requireEq(arg(4), [OP.CALLER]),
  ...arg(0x44),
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
  OP.DUP1,
  ...arg(0x64),
  GT,
  { push2: 'fail' },
  OP.JUMPI,
  ...arg(0x64),
  OP.SWAP1,
  OP.SUB,
  OP.SWAP1,
  OP.SSTORE,
  ...arg(0x24),
  ...push1(0x20),
  OP.MSTORE,
  ...push1(0x40),
  ...push1(0),
  OP.SHA3,
  OP.DUP1,
  OP.SLOAD,
  ...arg(0x64),
  OP.ADD,
  OP.SWAP1,
  OP.SSTORE,
  OP.STOP,
  ...fail,
]);

function initCode(prefix: number[], runtime: number[]): string {
  const tail = (offset: number) => [
    OP.PUSH2,
    runtime.length >> 8,
    runtime.length & 0xff,
    OP.DUP1,
    OP.PUSH2,
    offset >> 8,
    offset & 0xff,
    ...push1(0),
    OP.CODECOPY,
    ...push1(0),
    OP.RETURN,
  ];
  const length = prefix.length + tail(0).length;
  return `0x${hex([...prefix, ...tail(length)])}${hex(runtime)}`;
}

async function deploy(rpc: (m: string, p?: unknown[]) => Promise<unknown>, from: string, data: string): Promise<string> {
  const hash = await rpc('eth_sendTransaction', [{ from, data, gas: '0x100000' }]);
  const receipt = (await minedReceipt(rpc, hash)) as { contractAddress?: string; status?: string } | null;
  if (!receipt?.contractAddress || receipt.status !== '0x1') throw new Error('deployment failed');
  return receipt.contractAddress;
}

/** An ERC-721 whose token `id` (below 256) belongs to the deployer. */
export function deployErc721(rpc: (m: string, p?: unknown[]) => Promise<unknown>, from: string, id: number): Promise<string> {
  return deploy(rpc, from, initCode([OP.CALLER, ...push1(id), OP.SSTORE], ERC721));
}

/** An ERC-1155 whose deployer holds `amount` (below 256) of token `id` (below 256). */
export function deployErc1155(rpc: (m: string, p?: unknown[]) => Promise<unknown>, from: string, id: number, amount: number): Promise<string> {
  const prefix = [
    ...push1(id),
    ...push1(0),
    OP.MSTORE,
    OP.CALLER,
    ...push1(0x20),
    OP.MSTORE,
    ...push1(amount),
    ...push1(0x40),
    ...push1(0),
    OP.SHA3,
    OP.SSTORE,
  ];
  return deploy(rpc, from, initCode(prefix as number[], ERC1155));
}
