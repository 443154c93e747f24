// Contract stand-ins for a local anvil node, assembled from opcodes (no
// compiler at test time), to be placed at a real contract's address with
// anvil_setCode:
// - tokenCode(decimals): an ERC-20 that answers balanceOf, allowance, approve,
//   transfer (reverting when the balance is short, logging Transfer),
//   transferFrom (reverting when the allowance or the balance is short) and
//   decimals, and the reads of an EIP-2612 permit, nonces(owner) and
//   DOMAIN_SEPARATOR() (a stand-in sponsor plays permit() itself). A balance
//   lives in the slot numbered by the owner's address (`balanceSlot`), an
//   allowance in keccak256(owner, spender), a permit nonce in keccak256(owner),
//   the domain separator in slot 1 (`PERMIT_DOMAIN_SLOT`).
// - payerCode(token, amount): a contract that, on any call, transfers `amount`
//   of its own `token` balance to its caller (the token logs the Transfer), as
//   a swap contract paying out the bought token does.
// - ACCEPT_ALL: code that accepts every call and does nothing.

const OP = {
  STOP: 0x00, ADD: 0x01, SUB: 0x03, LT: 0x10, EQ: 0x14, ISZERO: 0x15, SHL: 0x1b, SHR: 0x1c, SHA3: 0x20, CALLER: 0x33,
  CALLDATALOAD: 0x35, MSTORE: 0x52, SLOAD: 0x54, SSTORE: 0x55, JUMP: 0x56, JUMPI: 0x57, GAS: 0x5a, JUMPDEST: 0x5b,
  PUSH1: 0x60, PUSH4: 0x63, PUSH20: 0x73, PUSH32: 0x7f, DUP1: 0x80, DUP3: 0x82, SWAP1: 0x90, LOG3: 0xa3, CALL: 0xf1,
  RETURN: 0xf3, REVERT: 0xfd,
};
const PUSH2 = 0x61;
export const TRANSFER_TOPIC = 'ddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef';
export const ACCEPT_ALL = '0x00';

const bytes = (hex) => hex.match(/../g).map((b) => parseInt(b, 16));
const push1 = (n) => [OP.PUSH1, n];
const push4 = (hex) => [OP.PUSH4, ...bytes(hex)];
const push20 = (address) => [OP.PUSH20, ...bytes(address.replace(/^0x/, '').toLowerCase().padStart(40, '0'))];
const push32 = (value) => [OP.PUSH32, ...bytes(BigInt(value).toString(16).padStart(64, '0'))];

/** Items: numbers are bytes, strings are labels (a JUMPDEST here), {to: label} pushes a label's offset. */
function assemble(items) {
  const labels = new Map();
  let pc = 0;
  for (const it of items) {
    if (typeof it === 'string') labels.set(it, pc);
    pc += typeof it === 'object' ? 3 : 1;
  }
  const out = [];
  for (const it of items) {
    if (typeof it === 'number') out.push(it);
    else if (typeof it === 'string') out.push(OP.JUMPDEST);
    else {
      const at = labels.get(it.to);
      if (at === undefined) throw new Error(`no label ${it.to}`);
      out.push(PUSH2, at >> 8, at & 0xff);
    }
  }
  return `0x${out.map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

const dispatch = (selector, label) => [OP.DUP1, ...push4(selector), OP.EQ, { to: label }, OP.JUMPI];

/** The runtime of the stand-in ERC-20 with `decimals`. */
export function tokenCode(decimals) {
  return assemble([
    ...push1(0), OP.CALLDATALOAD, ...push1(0xe0), OP.SHR,
    ...dispatch('70a08231', 'balanceOf'),
    ...dispatch('dd62ed3e', 'allowance'),
    ...dispatch('095ea7b3', 'approve'),
    ...dispatch('a9059cbb', 'transfer'),
    ...dispatch('313ce567', 'decimals'),
    ...dispatch('23b872dd', 'transferFrom'),
    ...dispatch('7ecebe00', 'nonces'),
    ...dispatch('3644e515', 'domainSeparator'),
    'fail', ...push1(0), OP.DUP1, OP.REVERT,
    'ret', ...push1(0), OP.MSTORE, ...push1(32), ...push1(0), OP.RETURN,
    'balanceOf', ...push1(4), OP.CALLDATALOAD, OP.SLOAD, { to: 'ret' }, OP.JUMP,
    'allowance', ...push1(4), OP.CALLDATALOAD, ...push1(0), OP.MSTORE, ...push1(0x24), OP.CALLDATALOAD, ...push1(0x20), OP.MSTORE,
    ...push1(0x40), ...push1(0), OP.SHA3, OP.SLOAD, { to: 'ret' }, OP.JUMP,
    'approve', OP.CALLER, ...push1(0), OP.MSTORE, ...push1(4), OP.CALLDATALOAD, ...push1(0x20), OP.MSTORE,
    ...push1(0x24), OP.CALLDATALOAD, ...push1(0x40), ...push1(0), OP.SHA3, OP.SSTORE, ...push1(1), { to: 'ret' }, OP.JUMP,
    // transfer(to, amount): balance check, both balances moved, Transfer(caller, to, amount) logged.
    'transfer', OP.CALLER, OP.SLOAD, ...push1(0x24), OP.CALLDATALOAD, OP.DUP1, OP.DUP3, OP.LT, { to: 'fail' }, OP.JUMPI,
    OP.SWAP1, OP.SUB, OP.CALLER, OP.SSTORE,
    ...push1(0x24), OP.CALLDATALOAD, ...push1(4), OP.CALLDATALOAD, OP.SLOAD, OP.ADD, ...push1(4), OP.CALLDATALOAD, OP.SSTORE,
    ...push1(0x24), OP.CALLDATALOAD, ...push1(0), OP.MSTORE,
    ...push1(4), OP.CALLDATALOAD, OP.CALLER, ...push32(`0x${TRANSFER_TOPIC}`), ...push1(32), ...push1(0), OP.LOG3,
    ...push1(1), { to: 'ret' }, OP.JUMP,
    'decimals', ...push1(decimals), { to: 'ret' }, OP.JUMP,
    // transferFrom(from, to, amount): the caller's allowance and the balance are checked and lowered, the recipient's raised.
    'transferFrom', ...push1(4), OP.CALLDATALOAD, ...push1(0), OP.MSTORE, OP.CALLER, ...push1(0x20), OP.MSTORE,
    ...push1(0x40), ...push1(0), OP.SHA3, OP.DUP1, OP.SLOAD, ...push1(0x44), OP.CALLDATALOAD, OP.DUP1, OP.DUP3, OP.LT, { to: 'fail' }, OP.JUMPI,
    OP.SWAP1, OP.SUB, OP.SWAP1, OP.SSTORE,
    ...push1(4), OP.CALLDATALOAD, OP.SLOAD, ...push1(0x44), OP.CALLDATALOAD, OP.DUP1, OP.DUP3, OP.LT, { to: 'fail' }, OP.JUMPI,
    OP.SWAP1, OP.SUB, ...push1(4), OP.CALLDATALOAD, OP.SSTORE,
    ...push1(0x44), OP.CALLDATALOAD, ...push1(0x24), OP.CALLDATALOAD, OP.SLOAD, OP.ADD, ...push1(0x24), OP.CALLDATALOAD, OP.SSTORE,
    ...push1(1), { to: 'ret' }, OP.JUMP,
    'nonces', ...push1(4), OP.CALLDATALOAD, ...push1(0), OP.MSTORE, ...push1(0x20), ...push1(0), OP.SHA3, OP.SLOAD, { to: 'ret' }, OP.JUMP,
    'domainSeparator', ...push1(1), OP.SLOAD, { to: 'ret' }, OP.JUMP,
  ]);
}

/** The slot of tokenCode's permit domain separator. */
export const PERMIT_DOMAIN_SLOT = `0x${'0'.repeat(63)}1`;

/** The storage slot of `owner`'s balance in tokenCode. */
export const balanceSlot = (owner) => `0x${owner.replace(/^0x/, '').toLowerCase().padStart(64, '0')}`;

/** A storage word of `value`. */
export const storageWord = (value) => `0x${BigInt(value).toString(16).padStart(64, '0')}`;

/** The runtime of a contract paying `amount` of `token` to whoever calls it; reverts when the transfer fails. */
export function payerCode(token, amount) {
  return assemble([
    ...push4('a9059cbb'), ...push1(0xe0), OP.SHL, ...push1(0), OP.MSTORE,
    OP.CALLER, ...push1(4), OP.MSTORE,
    ...push32(amount), ...push1(0x24), OP.MSTORE,
    ...push1(32), ...push1(0x60), ...push1(0x44), ...push1(0), ...push1(0), ...push20(token), OP.GAS, OP.CALL,
    OP.ISZERO, { to: 'fail' }, OP.JUMPI, OP.STOP,
    'fail', ...push1(0), OP.DUP1, OP.REVERT,
  ]);
}
