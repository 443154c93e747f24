// Types of the parts of the fake relay that the page's unit tests use.
export const REPLAY_WINDOW_MS: number;
export const SIGNATURE_VERSION: string;
export const TEST_CA: string;
export function loadFixtures(): Record<string, unknown>;
export function canonicalText(p: {
  method: string;
  path: string;
  timestamp: string | number;
  nonce: string;
  digest: string;
  installation: string | null;
}): string;
export interface SignatureCheck {
  ok: boolean;
  scheme: 'ed25519' | 'hmac-sha256' | null;
  installation: string | null;
  reason: string | null;
}
export function checkSignature(
  relay: { now(): number; enrolled: Map<string, number>; seenNonces: Map<string, number> },
  req: { method: string; headers: Record<string, string | undefined> },
  url: URL,
  text: string,
  hmacKey: string,
): SignatureCheck;
export interface ReceivedRequest {
  base: string;
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  text: string;
  auth: SignatureCheck | null;
  answered: number | string | null;
}
export type SwapScenario = 'normal' | 'other-amount' | 'no-liquidity' | 'rate-limited' | 'error' | 'foreign-destination';
export interface RouteRequest {
  method: string;
  service: string;
  path: string;
  query: URLSearchParams;
  body: unknown;
  text: string;
  installation: string | null;
  fixtures: Record<string, unknown>;
}
export type RouteAnswer = { status?: number; headers?: Record<string, string>; json?: unknown; text?: string };
export interface FakeRelay {
  fixtures: Record<string, unknown>;
  received: ReceivedRequest[];
  enrolled: Map<string, number>;
  base(name: string): string;
  hostList(...extra: string[]): string;
  fail(base: string, failure: { kind: string; status?: number; times?: number }): Promise<void>;
  heal(base: string): Promise<void>;
  route(key: string, handler: (req: RouteRequest) => RouteAnswer | Promise<RouteAnswer>): void;
  unroute(key: string): void;
  swapScenario(service: '0x' | 'jupiter' | 'lifi' | 'thorchain-swap', scenario: SwapScenario, options?: { times?: number; sellAmount?: string }): void;
  serviceRequests(base?: string): ReceivedRequest[];
  close(): Promise<void>;
  sponsor: StandInSponsor;
}
export interface StandInSponsor {
  tokens: Array<{ network: string; address: string; spender?: string }>;
  /** The fee in base units the sponsor asks for a send. */
  fee: (body: Record<string, string>) => bigint;
  scenario: string;
  submitted: string[];
  /** TRON: the accounts the sponsor lent energy to. */
  tron: { address: string; delegated: string[]; fees: string[] } | null;
  /** The EVM road as set by useEvm, with the last funding transaction it sent. */
  evm: { network: string; chainId: number; funder: string; lastFunding?: string } | null;
  /** Lets the sponsor pay for Solana sends; answers its public key. */
  useSolana(o: { secretKey: Uint8Array; rpc: (method: string, params: unknown[]) => Promise<any> }): string;
  /** Lets the sponsor work on TRON: its address and a broadcast of a signed transaction (hex). */
  useTron(o: { address: string; broadcast: (hex: string) => Promise<void> }): void;
  /** Lets the sponsor work on an EVM test node, impersonating the pinned spender. */
  useEvm(o: { network: string; chainId: number; rpc: (method: string, params: unknown[]) => Promise<any>; funder: string }): void;
}
export function startFakeRelay(options?: {
  bases?: string[];
  hosts?: Record<string, string>;
  hmacKey?: string;
  now?: () => number;
}): Promise<FakeRelay>;
