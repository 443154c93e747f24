import { Address, beginCell, type Cell, type Slice } from '@ton/core';
import { TON_COINS_MAX } from '../../chains/ton/constants';
import { err, ok, type Result } from '../../core/errors/result';
import type { StonFiPoolType, StonFiRouterKind } from './stonfiRouters';

/*
 * The internal message of a STON.fi swap: a jetton transfer (or, for TON sold
 * to a v2 router, a pTON ton transfer) whose forward payload is the swap
 * order. The decoder reads a body back field by field and refuses anything
 * this module would not have written, so a body can be compared with the
 * quote before it is signed.
 */

export type StonFiSwapKind = 'ton_to_jetton' | 'jetton_to_ton' | 'jetton_to_jetton';

export const JETTON_TRANSFER_OP = 0x0f8a7ea5;
export const PTON_TON_TRANSFER_OP = 0x01f3835d;
export const SWAP_V1_OP = 0x25938561;
export const SWAP_V2_OP = 0x6664de2a;

export const U64_MAX = (1n << 64n) - 1n;
export const REFERRAL_BPS_MAX = 100;
export const PTON_V2_TON_TRANSFER_NANOTONS = 10_000_000n;

interface GasPair {
  attached: bigint;
  forward: bigint;
}

/** [jetton to jetton, jetton to TON, the router's entry for a TON sell], in nanotons. */
const GAS_TABLE: Readonly<Record<string, readonly [GasPair, GasPair, GasPair]>> = {
  v1: [
    { attached: 220_000_000n, forward: 175_000_000n },
    { attached: 170_000_000n, forward: 125_000_000n },
    { attached: 185_000_000n, forward: 185_000_000n },
  ],
  constant_product: [
    { attached: 300_000_000n, forward: 240_000_000n },
    { attached: 300_000_000n, forward: 240_000_000n },
    { attached: 300_000_000n, forward: 300_000_000n },
  ],
  stableswap: [
    { attached: 329_000_000n, forward: 269_000_000n },
    { attached: 329_000_000n, forward: 269_000_000n },
    { attached: 329_000_000n, forward: 329_000_000n },
  ],
  weighted_const_product: [
    { attached: 319_000_000n, forward: 259_000_000n },
    { attached: 319_000_000n, forward: 259_000_000n },
    { attached: 319_000_000n, forward: 319_000_000n },
  ],
  weighted_stableswap: [
    { attached: 479_000_000n, forward: 419_000_000n },
    { attached: 479_000_000n, forward: 419_000_000n },
    { attached: 479_000_000n, forward: 479_000_000n },
  ],
};

/** The TON attached to the message and the TON the offer wallet forwards to the router. */
export function stonFiSwapGas(router: StonFiRouterKind, kind: StonFiSwapKind): GasPair {
  const row = GAS_TABLE[router.version === 'v1' ? 'v1' : router.poolType];
  if (!row) throw new Error(`Unknown STON.fi router kind ${JSON.stringify(router)}`);
  if (kind === 'jetton_to_jetton') return row[0];
  if (kind === 'jetton_to_ton') return row[1];
  // A TON sell forwards the router's gas entry; a v2 router's pTON wallet also takes its own transfer fee.
  const forward = row[2].forward;
  return { attached: router.version === 'v2' ? forward + PTON_V2_TON_TRANSFER_NANOTONS : forward, forward };
}

export type StonFiReferral = { address: Address; bps: number };

export interface StonFiSwapRequestBase {
  kind: StonFiSwapKind;
  routerAddress: Address;
  offerWallet: Address;
  askJettonWallet: Address;
  amount: bigint;
  minAsk: bigint;
  user: Address;
  queryId: bigint;
}
export type StonFiSwapRequest =
  | (StonFiSwapRequestBase & { version: 'v1'; referral: Address | null })
  | (StonFiSwapRequestBase & { version: 'v2'; poolType: StonFiPoolType; deadline: number; referral: StonFiReferral | null });

export interface StonFiMessage {
  to: Address;
  value: bigint;
  bounce: true;
  body: Cell;
}

export interface OutOfRange {
  kind: 'out_of_range';
  field: string;
  value: string;
}

function rangeProblem(r: StonFiSwapRequest): OutOfRange | null {
  const bad = (field: string, value: unknown): OutOfRange => ({ kind: 'out_of_range', field, value: String(value) });
  if (r.amount < 1n || r.amount > TON_COINS_MAX) return bad('amount', r.amount);
  if (r.minAsk < 1n || r.minAsk > TON_COINS_MAX) return bad('minAsk', r.minAsk);
  if (r.queryId < 0n || r.queryId > U64_MAX) return bad('queryId', r.queryId);
  if (r.version === 'v1') return null;
  if (!Number.isSafeInteger(r.deadline) || r.deadline < 1) return bad('deadline', r.deadline);
  const bps = r.referral?.bps ?? 0;
  if (!Number.isInteger(bps) || bps < 0 || bps > REFERRAL_BPS_MAX) return bad('referralBps', bps);
  return null;
}

function swapOrder(r: StonFiSwapRequest): Cell {
  if (r.version === 'v1') {
    const b = beginCell().storeUint(SWAP_V1_OP, 32).storeAddress(r.askJettonWallet).storeCoins(r.minAsk).storeAddress(r.user);
    if (r.referral) b.storeBit(1).storeAddress(r.referral);
    else b.storeBit(0);
    return b.endCell();
  }
  const params = beginCell()
    .storeCoins(r.minAsk)
    .storeAddress(r.user)
    .storeCoins(0n)
    .storeMaybeRef(null)
    .storeCoins(0n)
    .storeMaybeRef(null)
    .storeUint(r.referral?.bps ?? 0, 16)
    .storeAddress(r.referral?.address ?? null)
    .endCell();
  return beginCell()
    .storeUint(SWAP_V2_OP, 32)
    .storeAddress(r.askJettonWallet)
    .storeAddress(r.user)
    .storeAddress(r.user)
    .storeUint(r.deadline, 64)
    .storeRef(params)
    .endCell();
}

function jettonTransfer(queryId: bigint, amount: bigint, destination: Address, response: Address | null, forwardTon: bigint, order: Cell): Cell {
  return beginCell()
    .storeUint(JETTON_TRANSFER_OP, 32)
    .storeUint(queryId, 64)
    .storeCoins(amount)
    .storeAddress(destination)
    .storeAddress(response)
    .storeBit(0)
    .storeCoins(forwardTon)
    .storeBit(1)
    .storeRef(order)
    .endCell();
}

/** Writes the swap message, or names the first field out of range. */
export function buildStonFiSwapMessage(r: StonFiSwapRequest): Result<StonFiMessage, OutOfRange> {
  const problem = rangeProblem(r);
  if (problem) return err(problem);
  const routerKind: StonFiRouterKind = r.version === 'v1' ? { version: 'v1' } : { version: 'v2', poolType: r.poolType };
  const gas = stonFiSwapGas(routerKind, r.kind);
  const order = swapOrder(r);
  if (r.kind !== 'ton_to_jetton') {
    const body = jettonTransfer(r.queryId, r.amount, r.routerAddress, r.user, gas.forward, order);
    return ok({ to: r.offerWallet, value: gas.attached, bounce: true, body });
  }
  const value = r.amount + gas.attached;
  if (value > TON_COINS_MAX) return err({ kind: 'out_of_range', field: 'amount', value: String(r.amount) });
  const body =
    r.version === 'v1'
      ? jettonTransfer(r.queryId, r.amount, r.routerAddress, null, gas.forward, order)
      : beginCell()
          .storeUint(PTON_TON_TRANSFER_OP, 32)
          .storeUint(r.queryId, 64)
          .storeCoins(r.amount)
          .storeAddress(r.user)
          .storeBit(1)
          .storeRef(order)
          .endCell();
  return ok({ to: r.offerWallet, value, bounce: true, body });
}

export type DecodedEnvelope =
  | { op: 'jetton_transfer'; queryId: bigint; amount: bigint; destination: Address; responseDestination: Address | null; forwardTon: bigint }
  | { op: 'pton_ton_transfer'; queryId: bigint; amount: bigint; refund: Address };

export type DecodedOrder =
  | { version: 'v1'; askJettonWallet: Address; minAsk: bigint; receiver: Address; referral: Address | null }
  | {
      version: 'v2';
      askJettonWallet: Address;
      refund: Address;
      excesses: Address;
      deadline: bigint;
      minAsk: bigint;
      receiver: Address;
      referralBps: number;
      referral: Address | null;
    };

export interface DecodedStonFiBody {
  envelope: DecodedEnvelope;
  payload: DecodedOrder;
}

export class MalformedSwapBody extends Error {
  constructor(detail: string) {
    super(detail);
    this.name = 'MalformedSwapBody';
  }
}

const hex8 = (n: number) => n.toString(16).padStart(8, '0');

function plainAddress(s: Slice): Address {
  // addr_std$10 with anycast absent (bit 0): the first three bits are 100.
  if (s.remainingBits < 3 || s.preloadUint(3) !== 0b100) {
    throw new MalformedSwapBody('an address that is not a plain addr_std (anycast, external or none)');
  }
  return s.loadAddress();
}

function plainOrNone(s: Slice): Address | null {
  if (s.remainingBits >= 2 && s.preloadUint(2) === 0) {
    s.loadUint(2);
    return null;
  }
  return plainAddress(s);
}

function assertEnd(s: Slice): void {
  if (s.remainingBits !== 0 || s.remainingRefs !== 0) {
    throw new MalformedSwapBody(`${s.remainingBits} bits and ${s.remainingRefs} references left over`);
  }
}

function readOrderRef(s: Slice): DecodedOrder {
  if (!s.loadBit() || s.remainingRefs < 1) throw new MalformedSwapBody('the swap order is not a referenced forward payload');
  return readOrder(s.loadRef().beginParse());
}

function readOrder(o: Slice): DecodedOrder {
  const op = o.loadUint(32);
  if (op === SWAP_V1_OP) {
    const askJettonWallet = plainAddress(o);
    const minAsk = o.loadCoins();
    const receiver = plainAddress(o);
    const referral = o.loadBit() ? plainAddress(o) : null;
    assertEnd(o);
    return { version: 'v1', askJettonWallet, minAsk, receiver, referral };
  }
  if (op === SWAP_V2_OP) {
    const askJettonWallet = plainAddress(o);
    const refund = plainAddress(o);
    const excesses = plainAddress(o);
    const deadline = o.loadUintBig(64);
    const p = o.loadRef().beginParse();
    assertEnd(o);
    const minAsk = p.loadCoins();
    const receiver = plainAddress(p);
    if (p.loadCoins() !== 0n || p.loadMaybeRef() !== null) throw new MalformedSwapBody('the swap order carries a DEX custom payload');
    if (p.loadCoins() !== 0n || p.loadMaybeRef() !== null) throw new MalformedSwapBody('the swap order carries a refund payload');
    const referralBps = p.loadUint(16);
    if (referralBps > REFERRAL_BPS_MAX) throw new MalformedSwapBody(`referral of ${referralBps} bps is above ${REFERRAL_BPS_MAX}`);
    const referral = plainOrNone(p);
    assertEnd(p);
    return { version: 'v2', askJettonWallet, refund, excesses, deadline, minAsk, receiver, referralBps, referral };
  }
  throw new MalformedSwapBody(`unknown swap operation 0x${hex8(op)}`);
}

function readBody(s: Slice): DecodedStonFiBody {
  const op = s.loadUint(32);
  if (op === JETTON_TRANSFER_OP) {
    const queryId = s.loadUintBig(64);
    const amount = s.loadCoins();
    const destination = plainAddress(s);
    const responseDestination = plainOrNone(s);
    if (s.loadBit()) throw new MalformedSwapBody('the transfer carries a custom payload');
    const forwardTon = s.loadCoins();
    const payload = readOrderRef(s);
    assertEnd(s);
    return { envelope: { op: 'jetton_transfer', queryId, amount, destination, responseDestination, forwardTon }, payload };
  }
  if (op === PTON_TON_TRANSFER_OP) {
    const queryId = s.loadUintBig(64);
    const amount = s.loadCoins();
    const refund = plainAddress(s);
    const payload = readOrderRef(s);
    assertEnd(s);
    if (payload.version !== 'v2') throw new MalformedSwapBody('a pTON v2.1 transfer carries a v1 swap order');
    return { envelope: { op: 'pton_ton_transfer', queryId, amount, refund }, payload };
  }
  throw new MalformedSwapBody(`unknown operation 0x${hex8(op)}`);
}

/** Reads a swap body back; never throws. */
export function decodeStonFiSwapBody(body: Cell): Result<DecodedStonFiBody, { kind: 'malformed'; detail: string }> {
  try {
    return ok(readBody(body.beginParse()));
  } catch (e) {
    return err({ kind: 'malformed', detail: e instanceof Error ? e.message : String(e) });
  }
}
