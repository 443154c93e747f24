import { getBytes, hashMessage } from 'ethers';
import { visibleLine } from '../safety/visibleText';
import { EVM_NETWORKS } from '../chains/chainAdapterFactory';
import { evmChainId } from '../chains/registry';
import { evmNetworkFacts, normaliseTypedData, readingSummary, readMessage, readNormalisedTypedData, registryToken, type Reading } from '../safety/readers';
import type { WcProposal, WcRequest } from './dappStore';
import { chainIdRefusal, siteNonce, transactionFieldRefusal, transactionKindRefusal, personalMessageBytes, type ApprovalAsk } from './requestRouter';
import type { SiteFeeFields } from './siteFees';

/*
 * What a WalletConnect proposal is granted and what a session request asks to
 * sign: the namespaces the wallet offers, and for each request the digest or
 * transaction, the network, the reading the approval shows and the native
 * summary lines. Signing runs under the native "walletconnect" permit.
 */

export const WC_METHODS = ['personal_sign', 'eth_signTypedData_v4', 'eth_sendTransaction'] as const;
export const WC_EVENTS = ['accountsChanged', 'chainChanged'] as const;

/** The EVM network of a CAIP-2 chain ("eip155:137"), or null. */
export function networkOfCaip(chain: unknown, testnet: boolean): string | null {
  if (typeof chain !== 'string') return null;
  const m = /^eip155:(\d{1,12})$/.exec(chain);
  if (!m) return null;
  const id = Number(m[1]);
  return EVM_NETWORKS.find((n) => evmChainId(n, testnet ? 'testnet' : 'mainnet') === id) ?? null;
}

/** The methods a session is granted: those the dApp asked for that the wallet supports. */
export function grantedMethods(p: WcProposal): string[] {
  const asked = new Set(p.methods ?? []);
  return WC_METHODS.filter((m) => asked.has(m));
}

/** The eip155 namespace for a proposal: the chains asked for that the wallet has (Ethereum when none), with the account on each, and only the methods asked for. */
export function proposalNamespaces(p: WcProposal, address: string, testnet: boolean): Record<string, unknown> {
  const known = (p.chains ?? []).filter((c) => networkOfCaip(c, testnet) !== null);
  const chains = known.length ? known : [`eip155:${evmChainId('ethereum', testnet ? 'testnet' : 'mainnet')}`];
  const events = WC_EVENTS.filter((e) => (p.events ?? [...WC_EVENTS]).includes(e));
  return {
    eip155: { chains, methods: grantedMethods(p), events, accounts: chains.map((c) => `${c}:${address}`) },
  };
}

export type WcPlan =
  | { ok: false; message: string }
  | { ok: true; kind: 'sign'; network: string; digest: Uint8Array; ask: ApprovalAsk; summary: string[] }
  | {
      ok: true;
      kind: 'send';
      network: string;
      tx: { to?: string; value?: string; data?: string; gas?: string; fees: SiteFeeFields; nonce?: bigint };
      origin: string;
      unverified: boolean;
    };

const same = (a: unknown, b: string) => typeof a === 'string' && a.toLowerCase() === b.toLowerCase();

/** The origin a request is shown under, and whether WalletConnect's verification confirmed it. */
export function requestOrigin(r: Pick<WcRequest, 'origin' | 'peerName' | 'validation'>): { origin: string; unverified: boolean } {
  // A peer names itself: its name is shown with hidden characters as escapes.
  return { origin: visibleLine(r.origin || r.peerName || 'an unnamed dApp'), unverified: r.validation !== 'VALID' };
}

/** Reads a session request into what will be approved and signed, or the reason it is refused. */
export function planWcRequest(r: WcRequest, address: string, testnet: boolean, walletLabel = ''): WcPlan {
  const network = networkOfCaip(r.chainId, testnet);
  if (!network) return { ok: false, message: 'Unsupported chain.' };
  const { origin, unverified } = requestOrigin(r);
  const who = { walletLabel, site: origin, unverified };
  const facts = evmNetworkFacts(network, testnet);
  const list = Array.isArray(r.params) ? r.params : [];
  const ask = (kind: ApprovalAsk['kind'], reading: Reading): ApprovalAsk => ({ kind, origin, address, network, reading, unverified });
  switch (r.method) {
    case 'personal_sign': {
      const [data, who2] = list;
      if (typeof data !== 'string' || !same(who2, address)) return { ok: false, message: 'Invalid personal_sign request.' };
      const bytes = personalMessageBytes(data);
      const reading = readMessage(bytes, facts);
      return {
        ok: true,
        kind: 'sign',
        network,
        digest: getBytes(hashMessage(bytes)),
        ask: ask('personal_sign', reading),
        summary: readingSummary(reading, who),
      };
    }
    case 'eth_signTypedData_v4': {
      const [who2, raw] = list;
      if (!same(who2, address)) return { ok: false, message: 'Invalid typed data request.' };
      const typed = normaliseTypedData(raw);
      if (!typed.ok) return { ok: false, message: typed.reason };
      const reading = readNormalisedTypedData(typed.value, { ...facts, token: (a) => registryToken(network, a) });
      if (reading.refusal) return { ok: false, message: reading.refusal };
      return { ok: true, kind: 'sign', network, digest: typed.value.digest, ask: ask('typed_data', reading), summary: readingSummary(reading, who) };
    }
    case 'eth_sendTransaction': {
      const tx = list[0] as Record<string, unknown> | undefined;
      if (typeof tx !== 'object' || tx === null || !same(tx.from, address)) return { ok: false, message: 'Invalid transaction request.' };
      const otherChain = chainIdRefusal(tx.chainId, network, testnet) ?? transactionKindRefusal(tx) ?? transactionFieldRefusal(tx);
      if (otherChain) return { ok: false, message: otherChain };
      const text = (k: string) => (typeof tx[k] === 'string' ? (tx[k] as string) : undefined);
      // Without a recipient the transaction deploys a contract from its data (EIP-1474).
      const deploy = tx.to === undefined || tx.to === null || tx.to === '';
      const data = text('data') ?? text('input');
      if (!deploy && typeof tx.to !== 'string') return { ok: false, message: 'Invalid transaction request.' };
      if (deploy && (data === undefined || data === '' || data === '0x'))
        return { ok: false, message: 'A transaction without a recipient needs the code of the contract it deploys.' };
      const value = text('value');
      try {
        BigInt(value ?? '0');
      } catch {
        return { ok: false, message: 'Invalid transaction value.' };
      }
      const fees = { maxFeePerGas: text('maxFeePerGas'), maxPriorityFeePerGas: text('maxPriorityFeePerGas'), gasPrice: text('gasPrice') };
      return {
        ok: true,
        kind: 'send',
        network,
        tx: { ...(deploy ? {} : { to: tx.to as string }), value, data, gas: text('gas') ?? text('gasLimit'), fees, nonce: siteNonce(tx) },
        origin,
        unverified,
      };
    }
    default:
      return { ok: false, message: 'Unsupported method.' };
  }
}
