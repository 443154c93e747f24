import { AbiCoder } from 'ethers';
import { nativeSafe } from '../safety/visibleText';
import type { UnsignedTransaction } from '../chains/chainAdapter';
import type { Result } from '../core/errors/result';
import type { WalletError } from '../core/errors/walletError';
import { getNetworkById, isEvmNetwork, networkName } from '../chains/registry';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { checkRecipient } from '../send/recipient';
import { signAndSend, type SendDeps, type SendOutcome } from '../send/sendFlow';
import { recordSend } from '../send/recordSend';
import type { Nft } from './nftService';

/*
 * Sending an NFT on the EVM networks: an ERC-721 safeTransferFrom(from, to,
 * id) or an ERC-1155 safeTransferFrom(from, to, id, amount, "") to the NFT's
 * contract, built by the network's adapter (which estimates the gas), signed
 * under one "nft" signing permit whose summary names the NFT, the contract,
 * the recipient and the fee, broadcast once, and recorded in Activity.
 * Before anything is built the chain is asked whether it is an NFT at all:
 * the contract must answer ERC-165's supportsInterface for its standard and
 * the wallet must hold the id; a Solana mint must have no decimals and a
 * supply of one. The relay's list only says what to ask about.
 */

const ERC721_SAFE_TRANSFER = '0x42842e0e';
const ERC1155_SAFE_TRANSFER = '0xf242432a';
const SUPPORTS_INTERFACE = '0x01ffc9a7';
const OWNER_OF = '0x6352211e';
const BALANCE_OF_1155 = '0x00fdd58e';
/** ERC-165 interface ids of the two standards, and the id every ERC-165 contract must deny. */
const INTERFACE_IDS: Record<NftStandard, string> = { erc721: '80ac58cd', erc1155: 'd9b67a26' };
const INVALID_INTERFACE = 'ffffffff';

export type NftStandard = 'erc721' | 'erc1155';

/** The standard an NFT record names, or null when it is neither. */
export function nftStandard(nft: Pick<Nft, 'standard'>): NftStandard | null {
  const s = nft.standard.toLowerCase().replace(/[^a-z0-9]/g, '');
  if (s === 'erc721') return 'erc721';
  if (s === 'erc1155') return 'erc1155';
  return null;
}

const UINT = /^\d{1,78}$/;

/** The call data of the transfer; throws on an id or amount that is not a whole number. */
export function nftTransferData(standard: NftStandard, from: string, to: string, tokenId: string, amount: bigint): string {
  if (!UINT.test(tokenId)) throw new Error('The NFT id is not a whole number.');
  const abi = AbiCoder.defaultAbiCoder();
  if (standard === 'erc721') return ERC721_SAFE_TRANSFER + abi.encode(['address', 'address', 'uint256'], [from, to, BigInt(tokenId)]).slice(2);
  return ERC1155_SAFE_TRANSFER + abi.encode(['address', 'address', 'uint256', 'uint256', 'bytes'], [from, to, BigInt(tokenId), amount, '0x']).slice(2);
}

export interface NftSendInput {
  nft: Nft;
  from: string;
  to: string;
  /** ERC-1155: how many; ERC-721 always one. */
  amount?: bigint;
}

/** What planning needs of the network's adapter: the address check and a contract call built with its gas. */
export interface NftAdapter {
  validateAddress(address: string): boolean;
  /** EVM: a contract call built with its gas. */
  buildRawTransaction?(call: { from: string; to: string; data: string; value: string }): Promise<Result<UnsignedTransaction, WalletError>>;
  /** EVM: a read-only call; null when the contract reverts. */
  readContract?(to: string, data: string): Promise<string | null>;
  /** Solana: the mint as the chain holds it, or null when there is none. */
  readMint?(mint: string): Promise<{ decimals: number; supply: string } | null>;
  /** Solana: a token transfer of the NFT's mint. */
  buildTransaction?(params: { from: string; to: string; amount: string; contractAddress: string }): Promise<Result<UnsignedTransaction, WalletError>>;
}

export type NftSendPlan = { ok: true; unsigned: UnsignedTransaction; summary: string[]; to: string; amount: bigint } | { ok: false; reason: string };

/** Checks the recipient and the amount, builds the transfer and the permit's summary. Nothing is signed. */
export async function planNftSend(adapter: NftAdapter, input: NftSendInput): Promise<NftSendPlan> {
  const { nft } = input;
  if (nft.networkId === 'solana') return planSolanaNftSend(adapter, input);
  if (!isEvmNetwork(nft.networkId)) return { ok: false, reason: `NFTs on ${networkName(nft.networkId)} cannot be sent from Qarn yet.` };
  const standard = nftStandard(nft);
  if (!standard) return { ok: false, reason: 'This NFT is neither an ERC-721 nor an ERC-1155 token, so Qarn cannot send it.' };
  const recipient = checkRecipient(adapter, nft.networkId, input.to, input.from);
  if (!recipient.ok) return { ok: false, reason: recipient.problem };
  const held = UINT.test(nft.amount) ? BigInt(nft.amount) : 1n;
  const amount = standard === 'erc721' ? 1n : (input.amount ?? 1n);
  if (amount < 1n || amount > held) return { ok: false, reason: `You can send from 1 to ${held} of this NFT.` };
  let data: string;
  try {
    data = nftTransferData(standard, input.from, recipient.address, nft.tokenId, amount);
  } catch (e) {
    return { ok: false, reason: e instanceof Error ? e.message : String(e) };
  }
  if (!adapter.buildRawTransaction) return { ok: false, reason: 'This network cannot build the transfer.' };
  const onChain = await evmNftRefusal(adapter, nft, standard, input.from, amount);
  if (onChain !== null) return { ok: false, reason: onChain };
  const built = await adapter.buildRawTransaction({ from: input.from, to: nft.contract, data, value: '0' });
  if (!built.ok) return { ok: false, reason: built.error.details.userMessage };
  const native = networkName(nft.networkId);
  const summary = [
    `Wallet: ${activeWalletLabel()}`,
    `Send NFT ${nft.name}${standard === 'erc1155' ? ` × ${amount}` : ''} on ${native}`,
    ...(nft.collection ? [`Collection: ${nft.collection}`] : []),
    `Contract: ${nft.contract}`,
    `Token id: ${nft.tokenId}`,
    `To: ${recipient.address}`,
    `Network fee: up to ${built.value.estimatedFee} ${getNetworkById(nft.networkId)?.nativeCurrency.symbol ?? ''}`.trim(),
  ];
  return { ok: true, unsigned: built.value, summary: summary.map(nativeSafe), to: recipient.address, amount };
}

const unreachable = (networkId: string) => `Couldn't read the NFT on ${networkName(networkId)}. Nothing was sent; try again in a moment.`;

/** Why the contract is not this standard's NFT or the wallet does not hold it, or null. */
async function evmNftRefusal(adapter: NftAdapter, nft: Nft, standard: NftStandard, from: string, amount: bigint): Promise<string | null> {
  if (!adapter.readContract) return 'This network cannot read the NFT contract.';
  const abi = AbiCoder.defaultAbiCoder();
  const label = standard === 'erc721' ? 'ERC-721' : 'ERC-1155';
  const word = (answer: string | null) => (answer !== null && /^0x[0-9a-fA-F]{64}$/.test(answer) ? BigInt(answer) : null);
  try {
    const says = async (id: string) => word(await adapter.readContract!(nft.contract, SUPPORTS_INTERFACE + id.padEnd(64, '0')));
    const [standardAnswer, invalidAnswer] = [await says(INTERFACE_IDS[standard]), await says(INVALID_INTERFACE)];
    if (standardAnswer !== 1n || invalidAnswer !== 0n)
      return `The contract ${nft.contract} does not answer as an ${label} token, so Qarn will not send it as an NFT.`;
    const id = BigInt(nft.tokenId);
    if (standard === 'erc721') {
      const owner = word(await adapter.readContract(nft.contract, OWNER_OF + abi.encode(['uint256'], [id]).slice(2)));
      if (owner !== BigInt(from)) return `This wallet does not hold token ${nft.tokenId} of ${nft.contract}. Nothing was sent.`;
    } else {
      const held = word(await adapter.readContract(nft.contract, BALANCE_OF_1155 + abi.encode(['address', 'uint256'], [from, id]).slice(2))) ?? 0n;
      if (held < amount) return `This wallet holds ${held} of token ${nft.tokenId} of ${nft.contract}, fewer than the ${amount} to send. Nothing was sent.`;
    }
  } catch {
    return unreachable(nft.networkId);
  }
  return null;
}

/**
 * A Solana NFT is a token of its own mint (no decimals, one unit): it moves as
 * a token transfer of one unit to the recipient's associated account, which
 * the transfer creates when it is missing.
 */
async function planSolanaNftSend(adapter: NftAdapter, input: NftSendInput): Promise<NftSendPlan> {
  const { nft } = input;
  const recipient = checkRecipient(adapter, nft.networkId, input.to, input.from);
  if (!recipient.ok) return { ok: false, reason: recipient.problem };
  if (input.amount !== undefined && input.amount !== 1n) return { ok: false, reason: 'A Solana NFT is sent whole, one at a time.' };
  if (!adapter.buildTransaction || !adapter.readMint) return { ok: false, reason: 'This network cannot build the transfer.' };
  let mint: { decimals: number; supply: string } | null;
  try {
    mint = await adapter.readMint(nft.contract);
  } catch {
    return { ok: false, reason: unreachable(nft.networkId) };
  }
  if (mint === null) return { ok: false, reason: `${nft.contract} is not a token mint on Solana, so there is no NFT to send.` };
  if (mint.decimals !== 0 || mint.supply !== '1') {
    return {
      ok: false,
      reason: `The mint ${nft.contract} is not an NFT: it has ${mint.decimals} decimals and a supply of ${mint.supply}, so Qarn will not send it as one.`,
    };
  }
  const built = await adapter.buildTransaction({ from: input.from, to: recipient.address, amount: '1', contractAddress: nft.contract });
  if (!built.ok) return { ok: false, reason: built.error.details.userMessage };
  const summary = [
    `Wallet: ${activeWalletLabel()}`,
    `Send NFT ${nft.name} on Solana`,
    ...(nft.collection ? [`Collection: ${nft.collection}`] : []),
    `Mint: ${nft.contract}`,
    `To: ${recipient.address}`,
    `Network fee: up to ${built.value.estimatedFee} SOL`,
  ];
  return { ok: true, unsigned: built.value, summary: summary.map(nativeSafe), to: recipient.address, amount: 1n };
}

/** Signs under one "nft" permit, broadcasts once and, when it left, records it in Activity. */
export async function sendPlannedNft(
  input: NftSendInput,
  plan: Extract<NftSendPlan, { ok: true }>,
  deps: SendDeps,
  record: typeof recordSend = recordSend,
): Promise<SendOutcome> {
  const outcome = await signAndSend({ networkId: input.nft.networkId, unsigned: plan.unsigned, kind: 'nft', signatures: 1, summary: plan.summary }, deps);
  if (outcome.kind === 'sent') {
    await record({
      networkId: input.nft.networkId,
      address: input.from,
      txHash: outcome.txHash,
      to: plan.to,
      amount: plan.amount.toString(),
      symbol: `NFT ${input.nft.name}`,
      contractAddress: input.nft.contract,
      fee: plan.unsigned.estimatedFee,
      explorerUrl: outcome.explorerUrl,
    });
  }
  return outcome;
}
