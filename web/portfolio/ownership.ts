import type { NativeSigner } from '../core/platform/adapters/signer';
import { proofKey, useNotificationStore, type OwnershipProof } from '../core/stores/notificationStore';

/*
 * Ownership proofs: the native signer signs a fixed message naming the
 * network, the address and the installation's push token, so that the relay
 * only sends notifications about addresses this wallet holds. Proofs are
 * kept per push token and address and made only for those still missing.
 */

export const MAX_PROOFS_PER_CALL = 40;

export interface OwnershipProver {
  prove(pushToken: string, entries: Array<{ networkId: string; address: string }>): Promise<OwnershipProof[]>;
}

/** The proofs already made for this push token and these addresses, and the addresses without one. */
export function cachedOwnershipProofs(
  pushToken: string,
  addresses: Record<string, string>,
): { cached: OwnershipProof[]; missing: Array<{ networkId: string; address: string }> } {
  const held = useNotificationStore.getState().ownershipProofs;
  const cached: OwnershipProof[] = [];
  const missing: Array<{ networkId: string; address: string }> = [];
  for (const [networkId, address] of Object.entries(addresses)) {
    const p = held[proofKey(pushToken, networkId, address)];
    if (p) cached.push(p);
    else missing.push({ networkId, address });
  }
  return { cached, missing };
}

/** A prover over the signer, or null when the signer cannot prove ownership. */
export function ownershipProverOf(signer: Partial<Pick<NativeSigner, 'proveOwnership'>> | null | undefined): OwnershipProver | null {
  if (!signer || typeof signer.proveOwnership !== 'function') return null;
  const proveOwnership = signer.proveOwnership.bind(signer);
  return {
    async prove(pushToken, entries) {
      const answers = await proveOwnership(pushToken, entries);
      return answers.flatMap((a) => {
        const entry = entries.find((e) => e.networkId === a.networkId);
        return entry ? [{ networkId: a.networkId, address: entry.address, publicKey: a.publicKey, signature: a.signature }] : [];
      });
    },
  };
}

/** Proves at most 40 of the missing addresses and keeps the proofs; false when proving failed or nothing was proved. */
export async function proveMissingOwnership({
  prover,
  pushToken,
  missing,
}: {
  prover: OwnershipProver;
  pushToken: string;
  missing: Array<{ networkId: string; address: string }>;
}): Promise<boolean> {
  const batch = missing.slice(0, MAX_PROOFS_PER_CALL);
  if (batch.length === 0) return false;
  try {
    const proofs = await prover.prove(pushToken, batch);
    if (proofs.length === 0) return false;
    useNotificationStore.getState().rememberProofs(pushToken, proofs);
    return true;
  } catch (e) {
    console.warn('[notifications] ownership proofs failed:', e instanceof Error ? e.message : e);
    return false;
  }
}
