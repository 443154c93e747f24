import { AbiCoder, getAddress, Interface, keccak256, toUtf8String } from 'ethers';
import { formatRawAmount } from '../../core/amount/amounts';
import {
  imitationReason,
  isKnownSwapContract,
  knownContract,
  namedAddress,
  PERMIT2_ADDRESS,
  registryToken,
  unlistedSymbol,
  type TokenFacts,
} from './knownContracts';
import { imitationOf } from '../tokenSafety';
import { RankBuilder, shortAddress, type ReadLine, type Reading } from './reading';

/*
 * The reader of an EVM transaction before it is signed: the network, the
 * contract called (named when the wallet knows it), the value in the coin's
 * units, the fee with its gas limit, and the decoded call for the common
 * token contracts (ERC-20, EIP-2612, Permit2, ERC-721 and ERC-1155), each
 * call inside a contract's own multicall read the same way. Call data it does
 * not know is said to be unknown and kept whole for the person to open; it is
 * never cut silently.
 */

const ABI = new Interface([
  'function transfer(address to, uint256 amount)',
  'function approve(address spender, uint256 amount)',
  'function increaseAllowance(address spender, uint256 addedValue)',
  'function transferFrom(address from, address to, uint256 amount)',
  'function permit(address owner, address spender, uint256 value, uint256 deadline, uint8 v, bytes32 r, bytes32 s)',
  'function setApprovalForAll(address operator, bool approved)',
  'function safeTransferFrom(address from, address to, uint256 tokenId)',
  'function safeTransferFrom(address from, address to, uint256 tokenId, bytes data)',
  'function safeTransferFrom(address from, address to, uint256 id, uint256 amount, bytes data)',
  'function safeBatchTransferFrom(address from, address to, uint256[] ids, uint256[] amounts, bytes data)',
]);

const PERMIT2_ABI = new Interface([
  'function approve(address token, address spender, uint160 amount, uint48 expiration)',
  'function permit(address owner, ((address token, uint160 amount, uint48 expiration, uint48 nonce) details, address spender, uint256 sigDeadline) permitSingle, bytes signature)',
  'function permit(address owner, ((address token, uint160 amount, uint48 expiration, uint48 nonce)[] details, address spender, uint256 sigDeadline) permitBatch, bytes signature)',
  'function lockdown((address token, address spender)[] approvals)',
]);

// A contract's multicall runs each call on the contract itself with the caller as sender (OpenZeppelin's and
// Uniswap's routers): every call inside is read as if it were sent alone.
const MULTICALL_ABI = new Interface(['function multicall(bytes[] data)', 'function multicall(uint256 deadline, bytes[] data)']);

/** An allowance this large (in base units, or a trillion whole tokens) is as good as unlimited. */
export const NEAR_UNLIMITED_RAW = 2n ** 128n;
export const NEAR_UNLIMITED_WHOLE = 10n ** 12n;
const UINT160_MAX = 2n ** 160n - 1n;
const UINT256_MAX = 2n ** 256n - 1n;

export interface EvmTransactionInput {
  /** Network id and its display name. */
  network: string;
  networkName: string;
  coin: { symbol: string; decimals: number };
  from: string;
  to: string;
  /** Wei. */
  value: bigint;
  data: string;
  /** What the site asked for as gas limit, if anything. */
  gasAsked?: bigint | null;
  /** The gas limit that will be signed, and the fee it allows at most, in wei. */
  gasLimit?: bigint | null;
  feeWei?: bigint | null;
  /** The cap applied to the site's gas figure, when it was applied. */
  gasCap?: bigint | null;
}

export interface EvmReadContext {
  /** Symbol and decimals of a token contract: from the registry, else from the contract itself (resolved beforehand). */
  token(address: string): TokenFacts | null;
  /** The person's balance of a token, when known. */
  balanceOf?(token: string): bigint | null;
  /** Whether an address holds code, when known. */
  isContract?(address: string): boolean | null;
}

export const registryContext = (network: string): EvmReadContext => ({ token: (a) => registryToken(network, a) });

/** An amount in a token's units with its symbol, or "N base units of <contract>" for a token the wallet cannot read. */
export function tokenAmount(raw: bigint, token: TokenFacts | null, contract: string): string {
  if (!token) return `${raw.toString()} base units of token ${shortAddress(contract)}`;
  return `${formatRawAmount(raw, token.decimals)} ${token.symbol}`;
}

/** True for an allowance that is unlimited or as good as. */
export function nearUnlimited(raw: bigint, token: TokenFacts | null): boolean {
  if (raw >= NEAR_UNLIMITED_RAW) return true;
  return token !== null && raw >= NEAR_UNLIMITED_WHOLE * 10n ** BigInt(token.decimals);
}

function allowanceText(raw: bigint, token: TokenFacts | null, contract: string): string {
  if (raw === UINT256_MAX || raw === UINT160_MAX) return `unlimited ${token?.symbol ?? `tokens of ${shortAddress(contract)}`}`;
  return tokenAmount(raw, token, contract);
}

/**
 * What approve(spender, n) grants: ERC-20's approve and ERC-721's
 * approve(to, tokenId) share one selector, so on a contract whose token the
 * wallet cannot read, n may be an item (item #0 included) as well as an amount.
 */
function approveText(raw: bigint, token: TokenFacts | null, contract: string): string {
  if (token || raw === UINT256_MAX) return allowanceText(raw, token, contract);
  return `item #${raw.toString()} of ${shortAddress(contract)} (or ${raw.toString()} base units of that token)`;
}

/** A deadline or expiry in seconds; `zero` says what 0 means for that field. */
function dateOf(seconds: bigint, zero: string): string {
  if (seconds === 0n) return zero;
  if (seconds > 10n ** 11n) return 'never';
  return new Date(Number(seconds) * 1000)
    .toISOString()
    .replace('T', ' ')
    .replace(/:\d\d\.\d+Z$/, ' UTC');
}

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

// Permit2 stores an expiration of 0 as the time of the block that sets it: the allowance ends with that block.
const PERMIT2_NOW = 'the end of the block it is mined in';

interface Decoded {
  title: string;
  lines: ReadLine[];
}

/** Reads the call of a transaction into lines, raising the rank for what it allows. */
function readCall(t: EvmTransactionInput, ctx: EvmReadContext, rank: RankBuilder): Decoded | null {
  const data = t.data.toLowerCase();
  const token = () => ctx.token(t.to);
  const spenderLine = (spender: string): ReadLine => ({ label: 'Spender', value: namedAddress(t.network, spender) });
  const judgeSpender = (spender: string, what: string) => {
    if (!isKnownSwapContract(t.network, spender) && !same(spender, PERMIT2_ADDRESS)) rank.raise('caution', `${what} a new spender, ${shortAddress(spender)}`);
  };

  if (same(t.to, PERMIT2_ADDRESS)) {
    let p;
    try {
      p = PERMIT2_ABI.parseTransaction({ data });
    } catch {
      p = null;
    }
    if (p?.name === 'approve') {
      const [tok, spender, amount, expiration] = p.args as unknown as [string, string, bigint, bigint];
      const facts = ctx.token(tok);
      const text = allowanceText(amount, facts, tok);
      if (nearUnlimited(amount, facts)) rank.raise('risky', `Unlimited Permit2 allowance of ${facts?.symbol ?? 'a token'} to ${shortAddress(spender)}`);
      else judgeSpender(spender, 'Permit2 allowance to');
      return {
        title: `Permit2: allow ${text}`,
        lines: [
          { label: 'Permit2 allowance', value: `${text} until ${dateOf(expiration, PERMIT2_NOW)}` },
          { label: 'Token', value: namedAddress(t.network, tok) },
          spenderLine(spender),
        ],
      };
    }
    if (p?.name === 'permit') {
      const permit = p.args[1] as { details: unknown; spender: string };
      const details = (Array.isArray(permit.details) && Array.isArray(permit.details[0]) ? permit.details : [permit.details]) as Array<{
        token: string;
        amount: bigint;
        expiration: bigint;
      }>;
      const lines: ReadLine[] = [];
      for (const d of details) {
        const facts = ctx.token(d.token);
        lines.push({ label: 'Permit2 allowance', value: `${allowanceText(d.amount, facts, d.token)} until ${dateOf(d.expiration, PERMIT2_NOW)}` });
        if (nearUnlimited(d.amount, facts)) rank.raise('risky', `Unlimited Permit2 allowance of ${facts?.symbol ?? 'a token'}`);
      }
      lines.push(spenderLine(permit.spender));
      if (!isKnownSwapContract(t.network, permit.spender)) rank.raise('risky', `Permit for ${shortAddress(permit.spender)}, not a known swap contract`);
      return { title: 'Permit2: set allowances from a signed permit', lines };
    }
    if (p?.name === 'lockdown') return { title: 'Permit2: remove allowances', lines: [] };
    return null;
  }

  let p;
  try {
    p = ABI.parseTransaction({ data });
  } catch {
    p = null;
  }
  if (!p) return null;
  const a = p.args;
  switch (p.signature) {
    case 'transfer(address,uint256)': {
      const [to, amount] = a as unknown as [string, bigint];
      const facts = token();
      const text = tokenAmount(amount, facts, t.to);
      const balance = ctx.balanceOf?.(t.to) ?? null;
      if (balance !== null && balance > 0n && amount >= balance && ctx.isContract?.(to) === true)
        rank.raise('risky', `Sends your whole ${facts?.symbol ?? 'token'} balance to a contract`);
      if (!facts) rank.raise('caution', 'A token the wallet does not know');
      return {
        title: `Send ${text}`,
        lines: [
          { label: 'Send', value: text },
          { label: 'To', value: namedAddress(t.network, to) },
        ],
      };
    }
    case 'approve(address,uint256)':
    case 'increaseAllowance(address,uint256)': {
      const [spender, amount] = a as unknown as [string, bigint];
      const facts = token();
      const increase = p.name === 'increaseAllowance';
      const text = increase ? allowanceText(amount, facts, t.to) : approveText(amount, facts, t.to);
      const raise = increase ? 'Allowance raised by' : 'Allowance';
      if (nearUnlimited(amount, facts)) rank.raise('risky', `Unlimited approval of ${facts?.symbol ?? 'a token'} to ${shortAddress(spender)}`);
      else if (amount > 0n || (!facts && !increase && BigInt(spender) !== 0n)) judgeSpender(spender, 'Allowance for');
      return {
        title: amount === 0n && !increase && facts ? `Remove the ${facts.symbol} allowance` : `Approve ${text}`,
        lines: [{ label: raise, value: text }, spenderLine(spender)],
      };
    }
    case 'permit(address,address,uint256,uint256,uint8,bytes32,bytes32)': {
      const [owner, spender, value, deadline] = a as unknown as [string, string, bigint, bigint];
      const facts = token();
      const text = allowanceText(value, facts, t.to);
      if (nearUnlimited(value, facts)) rank.raise('risky', `Unlimited permit of ${facts?.symbol ?? 'a token'} to ${shortAddress(spender)}`);
      if (!isKnownSwapContract(t.network, spender)) rank.raise('risky', `Permit for ${shortAddress(spender)}, not a known swap contract`);
      return {
        title: `Permit: allow ${text}`,
        lines: [
          { label: 'Permit', value: `${text} until ${dateOf(deadline, 'a deadline already past')}` },
          { label: 'Owner', value: owner },
          spenderLine(spender),
        ],
      };
    }
    case 'setApprovalForAll(address,bool)': {
      const [operator, approved] = a as unknown as [string, boolean];
      if (approved) rank.raise('risky', `Hands ${shortAddress(operator)} every item of this collection`);
      return {
        title: approved ? 'Approve every item of a collection' : 'Remove a collection approval',
        lines: [
          { label: approved ? 'May move all your items' : 'Removes the approval of', value: namedAddress(t.network, operator) },
          { label: 'Collection', value: namedAddress(t.network, t.to) },
        ],
      };
    }
    case 'transferFrom(address,address,uint256)': {
      const [from, to, amount] = a as unknown as [string, string, bigint];
      const facts = token();
      // The same selector moves an ERC-20 amount or an ERC-721 item; a registry token says which.
      const what = facts ? tokenAmount(amount, facts, t.to) : `item #${amount.toString()} (or ${amount.toString()} base units)`;
      if (!same(from, t.from)) rank.raise('caution', `Moves tokens of another account, ${shortAddress(from)}`);
      return {
        title: `Transfer ${what}`,
        lines: [
          { label: 'Transfer', value: what },
          { label: 'From', value: from },
          { label: 'To', value: namedAddress(t.network, to) },
        ],
      };
    }
    case 'safeTransferFrom(address,address,uint256)':
    case 'safeTransferFrom(address,address,uint256,bytes)': {
      const [from, to, id] = a as unknown as [string, string, bigint];
      return {
        title: `Transfer item #${id.toString()}`,
        lines: [
          { label: 'Transfer', value: `item #${id.toString()} of ${namedAddress(t.network, t.to)}` },
          { label: 'From', value: from },
          { label: 'To', value: namedAddress(t.network, to) },
        ],
      };
    }
    case 'safeTransferFrom(address,address,uint256,uint256,bytes)': {
      const [from, to, id, amount] = a as unknown as [string, string, bigint, bigint];
      return {
        title: `Transfer ${amount.toString()} of item #${id.toString()}`,
        lines: [
          { label: 'Transfer', value: `${amount.toString()} of item #${id.toString()} of ${namedAddress(t.network, t.to)}` },
          { label: 'From', value: from },
          { label: 'To', value: namedAddress(t.network, to) },
        ],
      };
    }
    case 'safeBatchTransferFrom(address,address,uint256[],uint256[],bytes)': {
      const [from, to, ids, amounts] = a as unknown as [string, string, bigint[], bigint[]];
      const items = ids.map((id, i) => `${(amounts[i] ?? 0n).toString()} of #${id.toString()}`).join(', ');
      return {
        title: `Transfer ${ids.length} kinds of item`,
        lines: [
          { label: 'Transfer', value: `${items} of ${namedAddress(t.network, t.to)}` },
          { label: 'From', value: from },
          { label: 'To', value: namedAddress(t.network, to) },
        ],
      };
    }
    default:
      return null;
  }
}

/**
 * How many bytes of call data follow the arguments of a call the reader
 * decodes (0 when it is exactly its standard encoding), or null when the
 * arguments are not in their standard encoding, so bytes may hide between them.
 */
export function extraCallBytes(to: string, data: string): number | null {
  try {
    const iface = same(to, PERMIT2_ADDRESS) ? PERMIT2_ABI : MULTICALL_ABI.getFunction(data.slice(0, 10).toLowerCase()) ? MULTICALL_ABI : ABI;
    const p = iface.parseTransaction({ data });
    if (!p) return null;
    const canonical = iface.encodeFunctionData(p.fragment, p.args).toLowerCase();
    const given = data.toLowerCase();
    if (!given.startsWith(canonical)) return null;
    return (given.length - canonical.length) / 2;
  } catch {
    return null;
  }
}

/** The calls of a multicall in its data, with its deadline when it has one, or null for any other call. */
function multicallOf(data: string): { data: string[]; deadline: bigint | null } | null {
  try {
    const p = MULTICALL_ABI.parseTransaction({ data });
    if (!p) return null;
    const list = (p.args.length === 2 ? p.args[1] : p.args[0]) as string[];
    return { data: [...list], deadline: p.args.length === 2 ? (p.args[0] as bigint) : null };
  } catch {
    return null;
  }
}

/**
 * One call's title and lines: decoded when the reader knows it (bytes after
 * its arguments or a non-standard encoding named), else said to be unknown;
 * `whole` when its data must be shown in full.
 */
function readOneCall(t: EvmTransactionInput, data: string, ctx: EvmReadContext, rank: RankBuilder): { title: string; lines: ReadLine[]; whole: boolean } {
  const decoded = readCall({ ...t, data }, ctx, rank);
  if (decoded) {
    const lines = [...decoded.lines];
    // Bytes beyond the decoded arguments are not part of what the lines say: they are named and shown whole.
    const extra = extraCallBytes(t.to, data);
    if (extra === 0) return { title: decoded.title, lines, whole: false };
    const what = extra === null ? 'The call is not in its standard encoding' : `The call carries ${extra} byte${extra === 1 ? '' : 's'} after its arguments`;
    lines.push({
      label: 'Extra data',
      value: `${extra === null ? 'arguments not in their standard encoding' : `${extra} byte${extra === 1 ? '' : 's'} after the arguments`}, shown in full below`,
    });
    rank.raise('caution', `${what}, which the wallet does not read`);
    return { title: decoded.title, lines, whole: true };
  }
  const known = knownContract(t.network, t.to);
  const bytes = (data.length - 2) / 2;
  if (!known) rank.raise('caution', 'A contract call the wallet cannot read');
  else rank.raise('caution', `A ${known.name} call the wallet cannot read in detail`);
  return {
    title: known ? `Call ${known.name}` : 'Call an unknown contract function',
    lines: [{ label: 'Call', value: `unknown function ${data.slice(0, 10)} with ${bytes - 4 > 0 ? bytes - 4 : 0} bytes of arguments` }],
    whole: true,
  };
}

/** Reads an EVM transaction into what the prompt and the native summary show. */
export function readEvmTransaction(t: EvmTransactionInput, given: EvmReadContext): Reading {
  const rank = new RankBuilder();
  // Every token the call names is looked up here, so a look-alike of a listed token is flagged wherever it appears.
  const ctx: EvmReadContext = {
    token: (a) => {
      const facts = given.token(a);
      if (facts?.imitates) rank.raise('caution', imitationReason(facts));
      return facts;
    },
    balanceOf: (a) => given.balanceOf?.(a) ?? null,
    isContract: (a) => given.isContract?.(a) ?? null,
  };
  const lines: ReadLine[] = [{ label: 'Network', value: t.networkName }];
  const data = t.data === '' ? '0x' : t.data;
  const hasCall = data !== '0x';
  const valueText = `${formatRawAmount(t.value, t.coin.decimals)} ${t.coin.symbol}`;
  let title: string;
  let undecoded: string | undefined;

  if (!hasCall) {
    title = `Send ${valueText}`;
    lines.push({ label: 'Send', value: valueText }, { label: 'To', value: namedAddress(t.network, t.to) });
    if (ctx.isContract?.(t.to) === true) rank.raise('caution', 'Sends coins to a contract');
  } else {
    lines.push({ label: 'Contract', value: namedAddress(t.network, t.to) });
    // The coins sent with a call come first after the contract, so that a long decoded call never pushes them out of the native summary.
    if (t.value > 0n) lines.push({ label: 'Value', value: valueText });
    const calls = same(t.to, PERMIT2_ADDRESS) ? null : multicallOf(data);
    if (calls) {
      lines.push({
        label: 'Calls',
        value: `${calls.data.length} in one transaction${calls.deadline === null ? '' : `, valid until ${dateOf(calls.deadline, 'a deadline already past')}`}`,
      });
      const titles: string[] = [];
      calls.data.forEach((inner, i) => {
        const one = readOneCall(t, inner, ctx, rank);
        titles.push(one.title);
        lines.push({ label: `Call ${i + 1}`, value: one.title }, ...one.lines.map((l) => ({ ...l, label: `${l.label} (call ${i + 1})` })));
        if (one.whole) undecoded = data;
      });
      title = `Multicall: ${titles.length ? titles.join('; ') : 'no calls'}`;
    } else {
      const one = readOneCall(t, data, ctx, rank);
      title = one.title;
      lines.push(...one.lines);
      if (one.whole) undecoded = data;
    }
    if (calls && extraCallBytes(t.to, data) !== 0) {
      undecoded = data;
      lines.push({ label: 'Extra data', value: 'the list of calls is not in its standard encoding, shown in full below' });
      rank.raise('caution', 'The call is not in its standard encoding, which the wallet does not read');
    }
    // None of the token calls the reader decodes takes coins; a call that reads plainly still says when it sends some.
    if (t.value > 0n) rank.raise('caution', `Sends ${valueText} with the call`);
  }

  lines.push(...feeLines(t));
  if (undecoded) lines.push({ label: 'Data', value: `${(undecoded.length - 2) / 2} bytes, shown in full below`, promptOnly: true });
  return { title, network: t.networkName, lines, rank: rank.rank, reasons: rank.reasons, ...(undecoded ? { undecoded } : {}) };
}

/** The fee the transaction allows at most and its gas limit, with the cap on the site's figure when it applied. */
function feeLines(t: Omit<EvmTransactionInput, 'to'>): ReadLine[] {
  const lines: ReadLine[] = [];
  if (t.feeWei !== null && t.feeWei !== undefined) {
    lines.push({ label: 'Network fee', value: `up to ${formatRawAmount(t.feeWei, t.coin.decimals)} ${t.coin.symbol}` });
  }
  if (t.gasLimit !== null && t.gasLimit !== undefined) {
    const capped = t.gasCap !== null && t.gasCap !== undefined && t.gasAsked !== null && t.gasAsked !== undefined && t.gasAsked > t.gasLimit;
    lines.push({
      label: 'Gas limit',
      value: capped ? `${t.gasLimit.toString()} (the site asked for ${t.gasAsked!.toString()}; capped at twice the estimate)` : t.gasLimit.toString(),
    });
  }
  return lines;
}

/**
 * A transaction without a recipient creates a contract from its data (the
 * init code): the reading names the code by its size and Keccak-256 hash,
 * since nothing else about it can be read, and ranks it caution.
 */
export function readEvmDeployment(t: Omit<EvmTransactionInput, 'to'>): Reading {
  const rank = new RankBuilder();
  const bytes = t.data.length > 2 ? (t.data.length - 2) / 2 : 0;
  const lines: ReadLine[] = [
    { label: 'Network', value: t.networkName },
    { label: 'Deploy', value: `a contract from ${bytes} bytes of init code` },
    { label: 'Code hash', value: keccak256(t.data) },
  ];
  rank.raise('caution', 'Deploys a new contract from code the wallet cannot read');
  if (t.value > 0n) {
    const valueText = `${formatRawAmount(t.value, t.coin.decimals)} ${t.coin.symbol}`;
    lines.push({ label: 'Value', value: valueText });
    rank.raise('caution', `Sends ${valueText} to the new contract`);
  }
  lines.push(...feeLines(t));
  lines.push({ label: 'Data', value: `${bytes} bytes, shown in full below`, promptOnly: true });
  return { title: 'Deploy a contract', network: t.networkName, lines, rank: rank.rank, reasons: rank.reasons, undecoded: t.data };
}

const SYMBOL = '0x95d89b41';
const DECIMALS = '0x313ce567';

/** A token symbol as the contract answers it, kept only when it is short plain text. */
function symbolOf(hex: string): string | null {
  try {
    const [s] = AbiCoder.defaultAbiCoder().decode(['string'], hex) as unknown as [string];
    return /^[A-Za-z0-9.$_-]{1,12}$/.test(s) ? s : null;
  } catch {
    // Some older tokens answer a bytes32.
    if (!/^0x[0-9a-f]{64}$/i.test(hex)) return null;
    try {
      const s = toUtf8String(hex).replace(/\0+$/, '');
      return /^[A-Za-z0-9.$_-]{1,12}$/.test(s) ? s : null;
    } catch {
      return null;
    }
  }
}

/**
 * Symbol and decimals of a token: the registry's, else what the contract
 * answers (a hostile contract can name itself anything, so the name is
 * marked as its own claim and its decimals must be plausible), else null.
 */
export async function resolveTokenFacts(network: string, address: string, ethCall: (to: string, data: string) => Promise<string>): Promise<TokenFacts | null> {
  const known = registryToken(network, address);
  if (known) return known;
  try {
    const to = getAddress(address);
    const [s, d] = await Promise.all([ethCall(to, SYMBOL), ethCall(to, DECIMALS)]);
    const symbol = symbolOf(s);
    if (!symbol || !/^0x[0-9a-f]{64}$/i.test(d)) return null;
    const decimals = BigInt(d);
    if (decimals > 36n) return null;
    const imitated = imitationOf({ networkId: network, contractAddress: to, symbol });
    return { symbol: unlistedSymbol(symbol), decimals: Number(decimals), source: 'contract', ...(imitated ? { imitates: imitated.symbol } : {}) };
  } catch {
    return null;
  }
}

/** The token contracts a transaction's call names, so their facts can be resolved before reading. */
export function tokensNamed(t: Pick<EvmTransactionInput, 'to' | 'data'>): string[] {
  const out = new Set<string>();
  if (t.data && t.data !== '0x') out.add(getAddress(t.to));
  if (same(t.to, PERMIT2_ADDRESS)) {
    try {
      const p = PERMIT2_ABI.parseTransaction({ data: t.data });
      if (p?.name === 'approve') out.add(getAddress(p.args[0] as string));
      if (p?.name === 'permit') {
        const d = (p.args[1] as { details: unknown }).details;
        for (const x of (Array.isArray(d) && Array.isArray(d[0]) ? d : [d]) as Array<{ token: string }>) out.add(getAddress(x.token));
      }
    } catch {
      // not a Permit2 call the reader knows
    }
  }
  return [...out];
}
