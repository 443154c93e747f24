import { base58, base64 } from '@scure/base';
import { z } from '../core/zod';
import { tokenRegistry } from '../chains/tokens';
import { findProgramAddress, SPL_TOKEN_PROGRAM_ID, TOKEN_2022_PROGRAM_ID } from '../chains/solana/programs';
import { getAccountInfo, SolanaRpc, type AccountInfo } from '../chains/solana/rpc';
import { MAX_TOKEN_DECIMALS, type TokenLookup } from './addToken';
import { extraTokenId } from './extraTokens';

/*
 * Adding a Solana token by its mint: the decimals come from the mint account
 * (owned by one of the token programs), the name and symbol from the mint's
 * token metadata account (the metadata program's address derived from
 * "metadata", the program and the mint), never typed by hand. A mint without
 * metadata cannot be added.
 */

export const METADATA_PROGRAM_ID = 'metaqbxxUerdq28cj1RbAWkYQm3ybzjb6a8bt518x1s';
const METADATA_V1_KEY = 4;
const MAX_TEXT = 64;

export interface SolanaMintReads {
  mintInfo(mint: string): Promise<AccountInfo | null>;
  /** An account's raw bytes, or null when it does not exist. */
  accountData(address: string): Promise<Uint8Array | null>;
}

const rawAccountSchema = z.object({
  context: z.object({ slot: z.number() }).optional(),
  value: z.object({ data: z.tuple([z.string(), z.literal('base64')]), owner: z.string() }).nullable(),
});

export function solanaMintReads(rpc = new SolanaRpc()): SolanaMintReads {
  return {
    mintInfo: (mint) => getAccountInfo(mint, 'confirmed', rpc),
    async accountData(address) {
      const r = await rpc.call('getAccountInfo', [address, { commitment: 'confirmed', encoding: 'base64' }], rawAccountSchema);
      return r.value && r.value.owner === METADATA_PROGRAM_ID ? base64.decode(r.value.data[0]) : null;
    },
  };
}

export function metadataAddress(mint: string): string {
  const program = base58.decode(METADATA_PROGRAM_ID);
  return findProgramAddress([new TextEncoder().encode('metadata'), program, base58.decode(mint)], METADATA_PROGRAM_ID).address;
}

function clean(s: string): string {
  return Array.from(
    s
      .replace(/\0+$/g, '')
      .replace(/[\u0000-\u001f\u007f]/g, '')
      .trim(),
  )
    .slice(0, MAX_TEXT)
    .join('');
}

/** The name and symbol of a metadata account (key, update authority, mint, then two length-prefixed strings), or null. */
export function parseTokenMetadata(data: Uint8Array): { name: string; symbol: string } | null {
  if (data.length < 65 + 8 || data[0] !== METADATA_V1_KEY) return null;
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const decoder = new TextDecoder('utf-8', { fatal: true });
  let at = 65;
  const text = (): string | null => {
    if (at + 4 > data.length) return null;
    const n = view.getUint32(at, true);
    at += 4;
    if (n > 200 || at + n > data.length) return null;
    try {
      return decoder.decode(data.subarray(at, (at += n)));
    } catch {
      return null;
    }
  };
  const name = text();
  const symbol = text();
  return name === null || symbol === null ? null : { name: clean(name), symbol: clean(symbol) };
}

const isMintAddress = (s: string) => {
  try {
    return /^[1-9A-HJ-NP-Za-km-z]{32,44}$/.test(s) && base58.decode(s).length === 32;
  } catch {
    return false;
  }
};

export async function lookUpSolanaToken(mintInput: string, reads: SolanaMintReads): Promise<TokenLookup> {
  const mint = mintInput.trim();
  if (!isMintAddress(mint)) return { ok: false, reason: "That isn't a Solana mint address." };
  const listed = tokenRegistry.getListedByContract('solana', mint);
  if (listed) return { ok: false, reason: `${listed.symbol} is already listed in Qarn.` };
  let info: AccountInfo | null;
  let meta: Uint8Array | null;
  try {
    [info, meta] = await Promise.all([reads.mintInfo(mint), reads.accountData(metadataAddress(mint))]);
  } catch (e) {
    return { ok: false, reason: `The network could not be asked about this mint: ${e instanceof Error ? e.message : String(e)}` };
  }
  const isTokenProgram = info?.owner === SPL_TOKEN_PROGRAM_ID || info?.owner === TOKEN_2022_PROGRAM_ID;
  const decimals = info?.parsed?.type === 'mint' ? Number(info.parsed.info.decimals) : NaN;
  if (!info || !isTokenProgram || !Number.isInteger(decimals) || decimals < 0) {
    return { ok: false, reason: 'This address is not a token mint on Solana.' };
  }
  if (decimals > MAX_TOKEN_DECIMALS) return { ok: false, reason: `This mint reports ${decimals} decimals, which no token uses.` };
  const parsed = meta ? parseTokenMetadata(meta) : null;
  if (!parsed || !parsed.symbol) return { ok: false, reason: 'This mint has no token metadata (name and symbol), so it cannot be added.' };
  return {
    ok: true,
    token: {
      tokenId: extraTokenId('solana', mint),
      networkId: 'solana',
      contractAddress: mint,
      symbol: parsed.symbol,
      name: parsed.name || parsed.symbol,
      decimals,
    },
  };
}
