import { Err, type Result } from '../core/errors/result';

/*
 * WalletConnect start-up and pairing. The WalletConnect sessions themselves
 * land with the dApp connectivity subsystem; this build starts without them
 * and says so.
 */

let starting: Promise<void> | null = null;
let ready = false;

export function initWC(projectId: string): Promise<void> {
  if (starting) return starting;
  starting = (async () => {
    if (!projectId) {
      console.warn('[wc] missing projectId — WalletConnect disabled');
      return;
    }
    console.warn('[wc] WalletConnect sessions are not part of this build');
  })();
  return starting;
}

export function isWCReady(): boolean {
  return ready;
}

export function whenWCReady(): Promise<void> {
  return starting ?? Promise.resolve();
}

export type PairError = { kind: 'not_initialised' } | { kind: 'invalid_uri' } | { kind: string };

export async function pair(uri: string): Promise<Result<void, PairError>> {
  if (!uri.startsWith('wc:') || !uri.includes('@')) return Err({ kind: 'invalid_uri' });
  if (!ready) return Err({ kind: 'not_initialised' });
  return Err({ kind: 'not_initialised' });
}

const notStarted = async (): Promise<Result<void, PairError>> => Err({ kind: 'not_initialised' });

/** The WalletConnect operations behind the interface; each answers a result. */
export const wcService = {
  pair,
  disconnectSession: (_topic: string) => notStarted(),
  approveSession: (_proposalId: number, _namespaces: Record<string, unknown>) => notStarted(),
  rejectSession: (_proposalId: number) => notStarted(),
  respondRequest: (_topic: string, _id: number, _result: unknown) => notStarted(),
  rejectRequest: (_topic: string, _id: number, _message: string) => notStarted(),
};
