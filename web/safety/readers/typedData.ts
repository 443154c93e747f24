import { getAddress, getBytes, TypedDataEncoder } from 'ethers';
import { imitationReason, isKnownSwapContract, namedAddress, PERMIT2_ADDRESS, type TokenFacts } from './knownContracts';
import { nearUnlimited, tokenAmount } from './evmTransaction';
import { RankBuilder, shortAddress, type ReadLine, type Reading, type TreeRow } from './reading';
import { HIDDEN_IN_TEXT_WARNING, visibleText } from '../visibleText';

/*
 * The reader of EIP-712 typed data. The request is first normalised by the
 * very code that hashes it (ethers' encoder): every number form it takes
 * (0x, 0X, 0b, 0o, decimal, a JSON number), every address form (with or
 * without 0x, any case, checked against its checksum when mixed) and every
 * bool comes out in one form, fields the types do not declare are left out,
 * and the digest is computed from that normalised payload. The reading is
 * built from the same payload, so a value can never be shown one way and
 * signed another; what the encoder refuses is refused before any prompt.
 *
 * The reading names the domain (name, version, chain and the contract that
 * checks the signature), shows the message as a tree of fields, and for the
 * standard grants (EIP-2612 and DAI-style Permit, Permit2's allowance and
 * signature-transfer permits, with or without a witness) says what they allow,
 * ranked like the matching transactions. Typed data for another chain than
 * the one the person is on is refused.
 */

type Field = { name: string; type: string };

export interface TypedDataInput {
  domain: Record<string, unknown>;
  types: Record<string, ReadonlyArray<Field>>;
  primaryType: string;
  message: Record<string, unknown>;
}

/** Typed data as the encoder hashes it, with its digest. */
export interface NormalisedTypedData {
  /** Domain values: name and version as given, chainId a number or 0x quantity, verifyingContract in lower case, salt as hex. */
  domain: Record<string, unknown>;
  /** The types without EIP712Domain. */
  types: Record<string, Field[]>;
  primaryType: string;
  /** Declared fields only: whole numbers as decimal text, addresses in lower case, bytes as hex, bools as booleans. */
  message: Record<string, unknown>;
  /** The EIP-712 digest of exactly this payload. */
  digest: Uint8Array;
}

export interface TypedDataContext {
  network: string;
  networkName: string;
  chainId: number;
  /** The display name of another chain id, when the wallet knows it. */
  chainName(id: bigint): string | null;
  token(address: string): TokenFacts | null;
}

const MAX_TREE_ROWS = 400;
const MAX_DEPTH = 8;
const DOMAIN_FIELDS: ReadonlyArray<readonly [string, string]> = [
  ['name', 'string'],
  ['version', 'string'],
  ['chainId', 'uint256'],
  ['verifyingContract', 'address'],
  ['salt', 'bytes32'],
];

const short = (v: unknown): string => {
  let s: string;
  try {
    s = typeof v === 'string' ? v : (JSON.stringify(v, (_k, x: unknown) => (typeof x === 'bigint' ? x.toString() : x)) ?? String(v));
  } catch {
    s = String(v);
  }
  const chars = Array.from(s);
  return visibleText(chars.length > 40 ? `${chars.slice(0, 40).join('')}…` : s, { oneLine: true }).text;
};

/** The encoder's complaint in a sentence, without its long dump of the value. */
const encoderReason = (e: unknown): string => {
  const m = e instanceof Error ? ((e as { shortMessage?: string }).shortMessage ?? e.message) : String(e);
  return visibleText(m.split(' (argument=')[0]!.slice(0, 160), { oneLine: true }).text;
};

export type TypedDataResult = { ok: true; value: NormalisedTypedData } | { ok: false; reason: string };

/**
 * Parses (from JSON text or an object) and normalises typed data as the
 * signer will hash it, or answers the sentence that refuses it.
 */
export function normaliseTypedData(raw: unknown): TypedDataResult {
  const fail = (reason: string): TypedDataResult => ({ ok: false, reason });
  let v: unknown = raw;
  if (typeof raw === 'string') {
    try {
      v = JSON.parse(raw);
    } catch {
      return fail('The typed data is not JSON. Nothing was signed.');
    }
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return fail('The request carries no typed data. Nothing was signed.');
  const t = v as Partial<TypedDataInput>;
  if (typeof t.types !== 'object' || t.types === null || Array.isArray(t.types) || typeof t.primaryType !== 'string')
    return fail('The typed data has no types or no primary type. Nothing was signed.');
  if (typeof t.message !== 'object' || t.message === null || Array.isArray(t.message)) return fail('The typed data has no message. Nothing was signed.');
  const domainRaw = t.domain ?? {};
  if (typeof domainRaw !== 'object' || domainRaw === null || Array.isArray(domainRaw))
    return fail('The typed data has no readable domain. Nothing was signed.');
  const domain: Record<string, unknown> = {};
  for (const [k, x] of Object.entries(domainRaw)) if (x !== null && x !== undefined) domain[k] = x;

  if (domain.chainId !== undefined) {
    try {
      if (typeof domain.chainId === 'boolean' || BigInt(domain.chainId as never) < 0n) throw new Error('not a chain id');
    } catch {
      return fail(`The site's typed data names the chain "${short(domain.chainId)}", which is not a chain id. Nothing was signed.`);
    }
  }

  const types: Record<string, Field[]> = {};
  for (const [name, fields] of Object.entries(t.types)) {
    if (!Array.isArray(fields) || fields.some((f) => typeof f !== 'object' || f === null || typeof f.name !== 'string' || typeof f.type !== 'string')) {
      return fail(`The typed data's type ${short(name)} is not a list of fields. Nothing was signed.`);
    }
    if (name !== 'EIP712Domain') types[name] = fields.map((f) => ({ name: f.name, type: f.type }));
  }
  const declared = (t.types as Record<string, Field[] | undefined>).EIP712Domain;
  if (declared && declared.length > 0) {
    // The domain is hashed from the fields it holds, in the standard order; a declared domain type must say the same.
    const present = DOMAIN_FIELDS.filter(([n]) => domain[n] !== undefined)
      .map(([n, ty]) => `${ty} ${n}`)
      .join(',');
    const said = declared.map((f) => `${f.type} ${f.name}`).join(',');
    if (present !== said) return fail(`The typed data declares its domain as (${short(said)}) but its domain holds (${present}). Nothing was signed.`);
  }

  try {
    const primary = TypedDataEncoder.getPrimaryType(types);
    if (primary !== t.primaryType)
      return fail(`The typed data's primary type ${short(t.primaryType)} is not the root of its types (${short(primary)}). Nothing was signed.`);
    const payload = TypedDataEncoder.getPayload(domain as never, types, t.message);
    const normalDomain = payload.domain as Record<string, unknown>;
    const message = payload.message as Record<string, unknown>;
    const digest = TypedDataEncoder.hash(normalDomain as never, types, message);
    // The payload must hash to what the request itself hashes to: one reading, one digest.
    if (digest !== TypedDataEncoder.hash(domain as never, types, t.message))
      return fail('The typed data reads differently from how it would be signed. Nothing was signed.');
    return { ok: true, value: { domain: normalDomain, types, primaryType: primary, message, digest: getBytes(digest) } };
  } catch (e) {
    return fail(`The typed data cannot be encoded: ${encoderReason(e)}. Nothing was signed.`);
  }
}

/** Checksummed form of a lower-case address from the payload. */
const checksummed = (a: unknown): string => (typeof a === 'string' ? getAddress(a) : String(a));

/** The token contracts typed data names (its verifying contract and Permit2's tokens), checksummed, for their facts to be resolved before reading. */
export function typedDataTokens(n: NormalisedTypedData): string[] {
  const out = new Set<string>();
  if (typeof n.domain.verifyingContract === 'string') out.add(checksummed(n.domain.verifyingContract));
  const m = n.message;
  for (const group of [m.details, m.permitted]) {
    for (const x of Array.isArray(group) ? group : [group]) {
      if (typeof x === 'object' && x !== null && typeof (x as { token?: unknown }).token === 'string') out.add(checksummed((x as { token: string }).token));
    }
  }
  return [...out].slice(0, 16);
}

/** The message as rows, following the declared types; every text value through the escaper. */
function typedDataTree(n: NormalisedTypedData, seen: { hidden: boolean }): TreeRow[] {
  const rows: TreeRow[] = [];
  const show = (s: string): string => {
    const v = visibleText(s, { oneLine: true });
    if (v.hidden || v.oddSpaces) seen.hidden = true;
    return v.text;
  };
  const walk = (value: unknown, type: string, depth: number, key: string) => {
    if (rows.length >= MAX_TREE_ROWS) return;
    const k = show(key);
    if (depth > MAX_DEPTH) {
      rows.push({ depth, key: k, value: '…' });
      return;
    }
    const array = /^(.*)\[(\d*)\]$/.exec(type);
    if (array && Array.isArray(value)) {
      rows.push({ depth, key: `${k} (${value.length})` });
      value.forEach((v, i) => walk(v, array[1]!, depth + 1, `#${i + 1}`));
      return;
    }
    const fields = n.types[type];
    if (fields && typeof value === 'object' && value !== null) {
      rows.push({ depth, key: k });
      for (const f of fields) walk((value as Record<string, unknown>)[f.name], f.type, depth + 1, f.name);
      return;
    }
    if (type === 'address') rows.push({ depth, key: k, value: checksummed(value) });
    else if (type === 'string') rows.push({ depth, key: k, value: show(String(value)) });
    else rows.push({ depth, key: k, value: String(value) });
  };
  for (const f of n.types[n.primaryType] ?? []) walk(n.message[f.name], f.type, 0, f.name);
  if (rows.length >= MAX_TREE_ROWS) rows.push({ depth: 0, key: '…', value: 'more fields not shown' });
  return rows;
}

const UTC = (s: bigint) =>
  new Date(Number(s) * 1000)
    .toISOString()
    .replace('T', ' ')
    .replace(/:\d\d\.\d+Z$/, ' UTC');

/** A deadline or expiry in seconds; `zero` says what 0 means for that field. */
function dateOf(s: bigint, zero: string): string {
  if (s === 0n) return zero;
  if (s > 10n ** 11n) return 'never';
  return UTC(s);
}

function allowance(raw: bigint, facts: TokenFacts | null, token: string): string {
  if (raw === 2n ** 256n - 1n || raw === 2n ** 160n - 1n) return `unlimited ${facts?.symbol ?? `tokens of ${shortAddress(token)}`}`;
  return tokenAmount(raw, facts, token);
}

/** Whether a struct type has exactly these fields (name and type, in order). */
function shaped(n: NormalisedTypedData, type: string, want: ReadonlyArray<readonly [string, RegExp]>, extra = false): boolean {
  const fields = n.types[type];
  if (!fields) return false;
  if (extra ? fields.length < want.length : fields.length !== want.length) return false;
  return want.every(([name, ty], i) => fields[i]?.name === name && ty.test(fields[i]!.type));
}
const UINT = /^uint\d*$/;
const ADDRESS = /^address$/;
const BOOL = /^bool$/;

const big = (v: unknown): bigint => BigInt(v as string);
const rec = (v: unknown): Record<string, unknown> => v as Record<string, unknown>;

/** Reads normalised typed data into what the prompt and the native summary show, or its refusal. */
export function readNormalisedTypedData(n: NormalisedTypedData, asked: TypedDataContext): Reading {
  const rank = new RankBuilder();
  // A token that looks like a listed one under another contract is flagged wherever the grant names it.
  const ctx: TypedDataContext = {
    ...asked,
    token: (a) => {
      const facts = asked.token(a);
      if (facts?.imitates) rank.raise('caution', imitationReason(facts));
      return facts;
    },
  };
  const d = n.domain;
  const lines: ReadLine[] = [{ label: 'Network', value: ctx.networkName }];
  const seen = { hidden: false };
  const shown = (s: string): string => {
    const v = visibleText(s, { oneLine: true });
    if (v.hidden || v.oddSpaces) seen.hidden = true;
    return v.text;
  };
  let refusal: string | undefined;

  if (typeof d.name === 'string')
    lines.push({ label: 'Signing for', value: typeof d.version === 'string' ? `${shown(d.name)} (version ${shown(d.version)})` : shown(d.name) });
  if (d.chainId !== undefined) {
    const given = BigInt(d.chainId as string | number);
    if (given !== BigInt(ctx.chainId)) {
      const name = ctx.chainName(given);
      refusal = `The site asks for a signature on chain ${given.toString()}${name ? ` (${name})` : ''}, but this view is on ${ctx.networkName} (chain ${ctx.chainId}). Nothing was signed.`;
    } else lines.push({ label: 'Chain', value: `${ctx.networkName} (chain ${ctx.chainId})` });
  } else rank.raise('caution', 'The typed data names no chain, so it may be valid on other chains too');
  const contract = typeof d.verifyingContract === 'string' ? checksummed(d.verifyingContract) : null;
  if (contract) lines.push({ label: 'Checked by contract', value: namedAddress(ctx.network, contract) });
  if (typeof d.salt === 'string') lines.push({ label: 'Salt', value: d.salt, promptOnly: true });

  const m = n.message;
  const p = n.primaryType;
  let title = `Sign ${shown(p)}`;
  const permit2 = contract !== null && contract.toLowerCase() === PERMIT2_ADDRESS;
  const judgeSpender = (spender: string) => {
    if (!isKnownSwapContract(ctx.network, spender)) rank.raise('risky', `Permit for ${shortAddress(spender)}, not a known swap contract`);
  };

  const eip2612 = [
    ['owner', ADDRESS],
    ['spender', ADDRESS],
    ['value', UINT],
    ['nonce', UINT],
    ['deadline', UINT],
  ] as const;
  const dai = [
    ['holder', ADDRESS],
    ['spender', ADDRESS],
    ['nonce', UINT],
    ['expiry', UINT],
    ['allowed', BOOL],
  ] as const;
  const details = [
    ['token', ADDRESS],
    ['amount', UINT],
    ['expiration', UINT],
    ['nonce', UINT],
  ] as const;
  const permitted = [
    ['token', ADDRESS],
    ['amount', UINT],
  ] as const;

  if (!permit2 && contract && p === 'Permit' && shaped(n, p, eip2612)) {
    // EIP-2612: the token contract is the verifying contract.
    const facts = ctx.token(contract);
    const value = big(m.value);
    const spender = checksummed(m.spender);
    const what = allowance(value, facts, contract);
    title = `Permit: allow ${what}`;
    lines.push(
      { label: 'Permit', value: `${what} until ${dateOf(big(m.deadline), 'a deadline already past')}` },
      { label: 'Spender', value: namedAddress(ctx.network, spender) },
    );
    if (nearUnlimited(value, facts)) rank.raise('risky', `Unlimited permit of ${facts?.symbol ?? 'a token'} to ${shortAddress(spender)}`);
    judgeSpender(spender);
  } else if (!permit2 && contract && p === 'Permit' && shaped(n, p, dai)) {
    // DAI-style: allowed true grants an unlimited allowance, false takes it away; expiry 0 never expires.
    const facts = ctx.token(contract);
    const spender = checksummed(m.spender);
    const symbol = facts?.symbol ?? `tokens of ${shortAddress(contract)}`;
    const until = dateOf(big(m.expiry), 'no expiry');
    if (m.allowed === true) {
      title = `Permit: allow unlimited ${symbol}`;
      lines.push({ label: 'Permit', value: `unlimited ${symbol} until ${until}` }, { label: 'Spender', value: namedAddress(ctx.network, spender) });
      rank.raise('risky', `Unlimited permit of ${facts?.symbol ?? 'a token'} to ${shortAddress(spender)}`);
      judgeSpender(spender);
    } else {
      title = `Permit: remove the ${symbol} allowance`;
      lines.push({ label: 'Permit', value: `no allowance (removes it) until ${until}` }, { label: 'Spender', value: namedAddress(ctx.network, spender) });
    }
  } else if (
    permit2 &&
    (p === 'PermitSingle' || p === 'PermitBatch') &&
    shaped(n, p, [
      ['details', p === 'PermitSingle' ? /^PermitDetails$/ : /^PermitDetails\[\]$/],
      ['spender', ADDRESS],
      ['sigDeadline', UINT],
    ]) &&
    shaped(n, 'PermitDetails', details)
  ) {
    const list = (Array.isArray(m.details) ? m.details : [m.details]).map(rec);
    for (const x of list) {
      const token = checksummed(x.token);
      const amount = big(x.amount);
      const facts = ctx.token(token);
      lines.push({
        label: 'Permit2 allowance',
        value: `${allowance(amount, facts, token)} until ${dateOf(big(x.expiration), 'the end of the block it is used in')}`,
      });
      if (nearUnlimited(amount, facts)) rank.raise('risky', `Unlimited Permit2 allowance of ${facts?.symbol ?? 'a token'}`);
    }
    const spender = checksummed(m.spender);
    title = list.length === 1 ? `Permit2: allow ${lines[lines.length - 1]!.value.replace(/ until .*$/, '')}` : `Permit2: ${list.length} allowances`;
    lines.push(
      { label: 'Spender', value: namedAddress(ctx.network, spender) },
      { label: 'Signature valid until', value: dateOf(big(m.sigDeadline), 'a deadline already past') },
    );
    judgeSpender(spender);
  } else if (
    permit2 &&
    /^Permit(Batch)?(Witness)?TransferFrom$/.test(p) &&
    shaped(
      n,
      p,
      [
        ['permitted', p.startsWith('PermitBatch') ? /^TokenPermissions\[\]$/ : /^TokenPermissions$/],
        ['spender', ADDRESS],
        ['nonce', UINT],
        ['deadline', UINT],
      ],
      p.includes('Witness'),
    ) &&
    shaped(n, 'TokenPermissions', permitted) &&
    (p.includes('Witness') ? n.types[p]!.length === 5 : true)
  ) {
    // Signature transfers: the spender may take these amounts once, before the deadline; a witness adds the spender's own terms.
    const list = (Array.isArray(m.permitted) ? m.permitted : [m.permitted]).map(rec);
    for (const x of list) {
      const token = checksummed(x.token);
      const amount = big(x.amount);
      const facts = ctx.token(token);
      lines.push({ label: 'Permit2 transfer', value: `up to ${allowance(amount, facts, token)}` });
      if (nearUnlimited(amount, facts)) rank.raise('risky', `Unlimited Permit2 transfer of ${facts?.symbol ?? 'a token'}`);
    }
    const spender = checksummed(m.spender);
    title =
      list.length === 1
        ? `Permit2: let ${shortAddress(spender)} take ${lines[lines.length - 1]!.value}`
        : `Permit2: let ${shortAddress(spender)} take ${list.length} tokens`;
    lines.push(
      { label: 'Spender', value: namedAddress(ctx.network, spender) },
      { label: 'Valid until', value: dateOf(big(m.deadline), 'a deadline already past') },
    );
    if (p.includes('Witness')) {
      const w = n.types[p]![4]!;
      lines.push({ label: 'With terms', value: `${shown(w.name)} (${shown(w.type)}), shown in full below` });
    }
    judgeSpender(spender);
  } else {
    rank.raise('caution', `Typed data of a kind the wallet does not read (${shown(p).slice(0, 40)}): check every field`);
  }
  const tree = typedDataTree(n, seen);
  const warnings: string[] = [];
  if (seen.hidden) {
    warnings.push(HIDDEN_IN_TEXT_WARNING);
    rank.raise('caution', 'The typed data holds hidden or direction-changing characters');
  }
  return {
    title,
    network: ctx.networkName,
    lines,
    rank: rank.rank,
    reasons: rank.reasons,
    tree,
    ...(warnings.length ? { warnings } : {}),
    ...(refusal ? { refusal } : {}),
  };
}

/** Normalises and reads typed data; a request the encoder refuses is a refused reading. */
export function readTypedData(t: unknown, ctx: TypedDataContext): Reading {
  const n = normaliseTypedData(t);
  if (!n.ok)
    return {
      title: 'Typed data that cannot be signed',
      network: ctx.networkName,
      lines: [{ label: 'Network', value: ctx.networkName }],
      rank: 'risky',
      reasons: [],
      refusal: n.reason,
    };
  return readNormalisedTypedData(n.value, ctx);
}
