import { getBytes, hashMessage } from 'ethers';
import { EVM_NETWORKS } from '../core/chains/chainAdapterFactory';
import { evmChainId } from '../chains/registry';
import type { WcProposal, WcRequest } from './dappStore';
import { personalMessageBytes, personalMessageText, typedDataDigest, type ApprovalAsk } from './requestRouter';

/*
 * What a WalletConnect proposal is granted and what a session request asks to
 * sign: the namespaces the wallet offers, and for each request the digest or
 * transaction, the network and the lines the approval shows. Signing runs
 * under the native "walletconnect" permit.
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

/** The eip155 namespace for a proposal: the chains asked for that the wallet has (Ethereum when none), with the account on each. */
export function proposalNamespaces(p: WcProposal, address: string, testnet: boolean): Record<string, unknown> {
  const known = (p.chains ?? []).filter((c) => networkOfCaip(c, testnet) !== null);
  const chains = known.length ? known : [`eip155:${evmChainId('ethereum', testnet ? 'testnet' : 'mainnet')}`];
  return {
    eip155: { chains, methods: [...WC_METHODS], events: [...WC_EVENTS], accounts: chains.map((c) => `${c}:${address}`) },
  };
}

export type WcPlan =
  | { ok: false; message: string }
  | { ok: true; kind: 'sign'; network: string; digest: Uint8Array; ask: ApprovalAsk; summary: string[] }
  | { ok: true; kind: 'send'; network: string; tx: { to: string; value?: string; data?: string; gas?: string }; ask: ApprovalAsk; summary: string[] };

const same = (a: unknown, b: string) => typeof a === 'string' && a.toLowerCase() === b.toLowerCase();

/** Reads a session request into what will be approved and signed, or the reason it is refused. */
export function planWcRequest(r: WcRequest, address: string, testnet: boolean): WcPlan {
  const network = networkOfCaip(r.chainId, testnet);
  if (!network) return { ok: false, message: 'Unsupported chain.' };
  const origin = r.origin || r.peerName || 'the dApp';
  const list = Array.isArray(r.params) ? r.params : [];
  switch (r.method) {
    case 'personal_sign': {
      const [data, who] = list;
      if (typeof data !== 'string' || !same(who, address)) return { ok: false, message: 'Invalid personal_sign request.' };
      const bytes = personalMessageBytes(data);
      return {
        ok: true,
        kind: 'sign',
        network,
        digest: getBytes(hashMessage(bytes)),
        ask: { kind: 'personal_sign', origin, address, network, details: [personalMessageText(bytes)] },
        summary: [`Sign a message for ${origin}`, `Account ${address}`],
      };
    }
    case 'eth_signTypedData_v4': {
      const [who, raw] = list;
      if (!same(who, address)) return { ok: false, message: 'Invalid typed data request.' };
      try {
        const t = JSON.parse(typeof raw === 'string' ? raw : JSON.stringify(raw)) as Parameters<typeof typedDataDigest>[0];
        const chain = t.domain?.chainId;
        if (chain !== undefined && chain !== null && BigInt(chain as string | number) !== BigInt(evmChainId(network, testnet ? 'testnet' : 'mainnet'))) {
          return { ok: false, message: 'The typed data is for another chain.' };
        }
        return {
          ok: true,
          kind: 'sign',
          network,
          digest: typedDataDigest({ domain: t.domain ?? {}, types: t.types, primaryType: t.primaryType, message: t.message }),
          ask: { kind: 'typed_data', origin, address, network, details: [t.primaryType, JSON.stringify(t.message, null, 2)] },
          summary: [`Sign ${t.primaryType} data for ${origin}`, `Account ${address}`],
        };
      } catch {
        return { ok: false, message: 'Invalid typed data request.' };
      }
    }
    case 'eth_sendTransaction': {
      const tx = list[0] as Record<string, unknown> | undefined;
      if (typeof tx !== 'object' || tx === null || !same(tx.from, address) || typeof tx.to !== 'string') return { ok: false, message: 'Invalid transaction request.' };
      const text = (k: string) => (typeof tx[k] === 'string' ? (tx[k] as string) : undefined);
      const value = text('value');
      let wei: string;
      try {
        wei = BigInt(value ?? '0').toString();
      } catch {
        return { ok: false, message: 'Invalid transaction value.' };
      }
      return {
        ok: true,
        kind: 'send',
        network,
        tx: { to: tx.to, value, data: text('data') ?? text('input'), gas: text('gas') ?? text('gasLimit') },
        ask: { kind: 'transaction', origin, address, network, details: [`To ${tx.to}`, `Value ${wei} wei`] },
        summary: [`Transaction for ${origin}`, `To ${tx.to}`],
      };
    }
    default:
      return { ok: false, message: 'Unsupported method.' };
  }
}
