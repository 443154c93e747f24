import { AbiCoder, getAddress, toUtf8String } from 'ethers';
import { visibleLine } from '../safety/visibleText';
import { isEvmNetwork } from '../chains/registry';
import { tokenRegistry } from '../chains/tokens';
import type { UserToken } from '../core/stores/userTokens';

/*
 * Adding a token by its contract: on the EVM networks the contract's name,
 * symbol and decimals are read from the chain (ERC-20 calls through the
 * network's providers), never typed by hand, so that a token shows as what the
 * contract says it is.
 */

export type EthCall = (networkId: string, to: string, data: string) => Promise<string>;

const NAME = '0x06fdde03';
const SYMBOL = '0x95d89b41';
const DECIMALS = '0x313ce567';
export const MAX_TOKEN_DECIMALS = 36;
const MAX_TEXT = 64;

/** A string answer, or the older bytes32 form; null when neither reads. */
export function decodeTokenText(data: string): string | null {
  if (!/^0x[0-9a-fA-F]*$/.test(data) || data.length < 66) return null;
  try {
    const [s] = AbiCoder.defaultAbiCoder().decode(['string'], data);
    if (typeof s === 'string') return s;
  } catch {
    // not the string form
  }
  if (data.length !== 66) return null;
  try {
    return toUtf8String(data).replace(/\0+$/, '');
  } catch {
    return null;
  }
}

function cleanText(s: string | null): string {
  // Control characters and surrounding space are dropped and the rest kept short; other hidden and
  // direction-changing characters are shown as escapes.
  // eslint-disable-next-line no-control-regex
  return visibleLine(
    Array.from((s ?? '').replace(/[\u0000-\u001f\u007f]/g, '').trim())
      .slice(0, MAX_TEXT)
      .join(''),
  );
}

export type TokenLookup = { ok: true; token: Omit<UserToken, 'tokenId'> & { tokenId: string } } | { ok: false; reason: string };

export function userTokenId(networkId: string, contract: string): string {
  return `user-${networkId}-${contract.toLowerCase()}`;
}

export async function lookUpToken(networkId: string, contractInput: string, ethCall: EthCall): Promise<TokenLookup> {
  if (!isEvmNetwork(networkId)) return { ok: false, reason: 'Tokens can be added on the EVM networks only.' };
  let contract: string;
  try {
    contract = getAddress(contractInput.trim());
  } catch {
    return { ok: false, reason: "That isn't a valid contract address (check its letters: a mixed-case address carries a checksum)." };
  }
  const listed = tokenRegistry.getListedByContract(networkId, contract);
  if (listed) return { ok: false, reason: `${listed.symbol} is already listed in Qarn.` };
  let answers: string[];
  try {
    answers = await Promise.all([DECIMALS, SYMBOL, NAME].map((sel) => ethCall(networkId, contract, sel)));
  } catch (e) {
    return { ok: false, reason: `The network could not be asked about this contract: ${e instanceof Error ? e.message : String(e)}` };
  }
  const [d, sym, name] = answers as [string, string, string];
  let decimals: bigint;
  try {
    if (!/^0x[0-9a-fA-F]{64}$/.test(d)) throw new Error('no decimals');
    decimals = BigInt(d);
  } catch {
    return { ok: false, reason: 'This address is not a token contract on this network (it answers no decimals).' };
  }
  if (decimals > BigInt(MAX_TOKEN_DECIMALS)) return { ok: false, reason: `This contract reports ${decimals} decimals, which no token uses.` };
  const symbol = cleanText(decodeTokenText(sym));
  if (!symbol) return { ok: false, reason: 'This contract reports no symbol, so it cannot be added.' };
  return {
    ok: true,
    token: {
      tokenId: userTokenId(networkId, contract),
      networkId,
      contractAddress: contract,
      symbol,
      name: cleanText(decodeTokenText(name)) || symbol,
      decimals: Number(decimals),
    },
  };
}
