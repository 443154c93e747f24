import { isKnownSwapContract, namedAddress, PERMIT2_ADDRESS, type TokenFacts } from './knownContracts';
import { nearUnlimited, tokenAmount } from './evmTransaction';
import { RankBuilder, shortAddress, type ReadLine, type Reading, type TreeRow } from './reading';

/*
 * The reader of EIP-712 typed data: the domain (name, version, chain and the
 * contract that will check the signature), the message as a tree of fields,
 * and for token permits (EIP-2612 Permit and Permit2's permits) what they
 * allow, ranked like the matching transactions. Typed data for another chain
 * than the one the person is on is refused.
 */

export interface TypedDataInput {
  domain: Record<string, unknown>;
  types: Record<string, ReadonlyArray<{ name: string; type: string }>>;
  primaryType: string;
  message: Record<string, unknown>;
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

function bigOf(v: unknown): bigint | null {
  try {
    if (typeof v === 'bigint') return v;
    if (typeof v === 'number' && Number.isSafeInteger(v)) return BigInt(v);
    if (typeof v === 'string' && /^(0x[0-9a-fA-F]+|\d+)$/.test(v.trim())) return BigInt(v.trim());
  } catch {
    // not a whole number
  }
  return null;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'bigint' || typeof v === 'boolean' ? String(v) : JSON.stringify(v) ?? String(v));
const isAddress = (v: unknown): v is string => typeof v === 'string' && /^0x[0-9a-fA-F]{40}$/.test(v);

/** The message as rows, following the declared types where there are some. */
export function typedDataTree(t: TypedDataInput): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (value: unknown, type: string | null, depth: number, key: string) => {
    if (rows.length >= MAX_TREE_ROWS) return;
    const base = type?.replace(/\[\d*\]$/, '') ?? null;
    const fields = type && !type.endsWith(']') ? t.types[type] : undefined;
    if (depth > MAX_DEPTH) {
      rows.push({ depth, key, value: '…' });
      return;
    }
    if (Array.isArray(value)) {
      rows.push({ depth, key: `${key} (${value.length})` });
      value.forEach((v, i) => walk(v, type?.endsWith(']') ? base : null, depth + 1, `#${i + 1}`));
      return;
    }
    if (typeof value === 'object' && value !== null) {
      rows.push({ depth, key });
      const entries = fields ? fields.map((f) => [f.name, (value as Record<string, unknown>)[f.name], f.type] as const) : Object.entries(value).map(([k, v]) => [k, v, null] as const);
      for (const [k, v, ft] of entries) walk(v, ft, depth + 1, k);
      return;
    }
    rows.push({ depth, key, value: text(value) });
  };
  const fields = t.types[t.primaryType] ?? [];
  const msg = t.message;
  const entries = fields.length ? fields.map((f) => [f.name, msg[f.name], f.type] as const) : Object.entries(msg).map(([k, v]) => [k, v, null] as const);
  for (const [k, v, ft] of entries) walk(v, ft, 0, k);
  if (rows.length >= MAX_TREE_ROWS) rows.push({ depth: 0, key: '…', value: 'more fields not shown' });
  return rows;
}

function dateOf(v: unknown): string {
  const s = bigOf(v);
  if (s === null) return text(v);
  if (s === 0n) return 'no end date';
  if (s > 10n ** 11n) return 'never';
  return new Date(Number(s) * 1000).toISOString().replace('T', ' ').replace(/:\d\d\.\d+Z$/, ' UTC');
}

function allowance(raw: bigint, facts: TokenFacts | null, token: string): string {
  if (raw === 2n ** 256n - 1n || raw === 2n ** 160n - 1n) return `unlimited ${facts?.symbol ?? `tokens of ${shortAddress(token)}`}`;
  return tokenAmount(raw, facts, token);
}

/** Reads typed data into what the prompt and the native summary show, or its refusal. */
export function readTypedData(t: TypedDataInput, ctx: TypedDataContext): Reading {
  const rank = new RankBuilder();
  const d = t.domain;
  const lines: ReadLine[] = [{ label: 'Network', value: ctx.networkName }];
  let refusal: string | undefined;

  if (typeof d.name === 'string') lines.push({ label: 'Signing for', value: d.version !== undefined ? `${d.name} (version ${text(d.version)})` : d.name });
  if (d.chainId !== undefined && d.chainId !== null) {
    const given = bigOf(d.chainId);
    if (given === null) refusal = `The site's typed data names the chain "${text(d.chainId).slice(0, 40)}", which is not a chain id. Nothing was signed.`;
    else if (given !== BigInt(ctx.chainId)) {
      const name = ctx.chainName(given);
      refusal = `The site asks for a signature on chain ${given.toString()}${name ? ` (${name})` : ''}, but this view is on ${ctx.networkName} (chain ${ctx.chainId}). Nothing was signed.`;
    } else lines.push({ label: 'Chain', value: `${ctx.networkName} (chain ${ctx.chainId})` });
  } else rank.raise('caution', 'The typed data names no chain, so it may be valid on other chains too');
  const contract = isAddress(d.verifyingContract) ? d.verifyingContract : null;
  if (contract) lines.push({ label: 'Checked by contract', value: namedAddress(ctx.network, contract) });
  else if (d.verifyingContract !== undefined) lines.push({ label: 'Checked by', value: text(d.verifyingContract).slice(0, 80) });

  const m = t.message;
  let title = `Sign ${t.primaryType}`;
  const permit2 = contract !== null && contract.toLowerCase() === PERMIT2_ADDRESS;
  if (!permit2 && t.primaryType === 'Permit' && isAddress(m.spender) && contract) {
    // EIP-2612: the token contract is the verifying contract.
    const facts = ctx.token(contract);
    const value = bigOf(m.value) ?? 0n;
    const what = allowance(value, facts, contract);
    title = `Permit: allow ${what}`;
    lines.push({ label: 'Permit', value: `${what} until ${dateOf(m.deadline)}` }, { label: 'Spender', value: namedAddress(ctx.network, m.spender) });
    if (nearUnlimited(value, facts)) rank.raise('risky', `Unlimited permit of ${facts?.symbol ?? 'a token'} to ${shortAddress(m.spender)}`);
    if (!isKnownSwapContract(ctx.network, m.spender)) rank.raise('risky', `Permit for ${shortAddress(m.spender)}, not a known swap contract`);
  } else if (permit2 && isAddress(m.spender)) {
    const details: Array<Record<string, unknown>> = [];
    const add = (v: unknown) => {
      if (Array.isArray(v)) v.forEach(add);
      else if (typeof v === 'object' && v !== null) details.push(v as Record<string, unknown>);
    };
    add(m.details ?? m.permitted);
    for (const x of details) {
      const token = isAddress(x.token) ? x.token : null;
      const amount = bigOf(x.amount);
      if (!token || amount === null) continue;
      const facts = ctx.token(token);
      const until = x.expiration !== undefined ? x.expiration : m.deadline ?? m.sigDeadline;
      lines.push({ label: 'Permit2 allowance', value: `${allowance(amount, facts, token)} until ${dateOf(until)}` });
      if (nearUnlimited(amount, facts)) rank.raise('risky', `Unlimited Permit2 allowance of ${facts?.symbol ?? 'a token'}`);
    }
    title = `Permit2: ${t.primaryType}`;
    lines.push({ label: 'Spender', value: namedAddress(ctx.network, m.spender) });
    if (!isKnownSwapContract(ctx.network, m.spender)) rank.raise('risky', `Permit for ${shortAddress(m.spender)}, not a known swap contract`);
  } else {
    rank.raise('caution', `Typed data of a kind the wallet does not read (${t.primaryType.slice(0, 40)}): check every field`);
  }
  return {
    title,
    network: ctx.networkName,
    lines,
    rank: rank.rank,
    reasons: rank.reasons,
    tree: typedDataTree(t),
    ...(refusal ? { refusal } : {}),
  };
}

