export interface FakeWcRelay {
  /** ws:// address of the relay. */
  url: string;
  /** wss:// address of the same relay, when it was given a certificate. */
  secureUrl: string | null;
  /** The JSON-RPC methods the clients called, in order. */
  methods: string[];
  close(): Promise<void>;
}

export function startFakeWcRelay(options?: { tls?: { key: string | Buffer; cert: string | Buffer } }): Promise<FakeWcRelay>;
