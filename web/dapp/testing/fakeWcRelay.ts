import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';

// The WebSocket server of the "ws" package that WalletConnect itself brings.
interface WebSocket {
  send(text: string): void;
  terminate(): void;
  on(event: 'message', fn: (raw: unknown) => void): void;
  on(event: 'close', fn: () => void): void;
}
interface WsServer {
  clients: Set<WebSocket>;
  once(event: 'listening', fn: () => void): void;
  on(event: 'connection', fn: (ws: WebSocket) => void): void;
  address(): { port: number } | string | null;
  close(fn: () => void): void;
}
const { Server } = createRequire(import.meta.url)('ws') as { Server: new (o: { host: string; port: number }) => WsServer };

/*
 * A loopback stand-in for WalletConnect's relay: it keeps every message
 * published on a topic and hands it to each socket subscribed to that topic
 * (also to sockets that subscribe later), as the relay's JSON-RPC does. It
 * never reads the messages, which the clients encrypt end to end.
 */

interface Stored {
  topic: string;
  message: string;
  publishedAt: number;
  tag: number;
}

export interface FakeWcRelay {
  url: string;
  methods: string[];
  close(): Promise<void>;
}

export async function startFakeWcRelay(): Promise<FakeWcRelay> {
  const server = new Server({ host: '127.0.0.1', port: 0 });
  await new Promise<void>((resolve) => server.once('listening', () => resolve()));
  const mailbox = new Map<string, Stored[]>();
  const subs = new Map<WebSocket, Map<string, string>>();
  const methods: string[] = [];
  let nextId = 1;

  const subId = (ws: WebSocket, topic: string) => {
    let m = subs.get(ws);
    if (!m) subs.set(ws, (m = new Map()));
    let id = m.get(topic);
    if (!id) {
      id = createHash('sha256').update(`${topic}:${nextId++}`).digest('hex');
      m.set(topic, id);
    }
    return id;
  };

  const delivered = new Map<WebSocket, Set<Stored>>();
  // Each message reaches each subscriber once.
  const deliver = (ws: WebSocket, s: Stored) => {
    const id = subs.get(ws)?.get(s.topic);
    if (!id) return;
    let seen = delivered.get(ws);
    if (!seen) delivered.set(ws, (seen = new Set()));
    if (seen.has(s)) return;
    seen.add(s);
    ws.send(JSON.stringify({ id: Date.now() * 1000 + nextId++, jsonrpc: '2.0', method: 'irn_subscription', params: { id, data: s } }));
  };

  const publish = (from: WebSocket, topic: unknown, message: unknown, tag: unknown) => {
    if (typeof topic !== 'string' || typeof message !== 'string') return;
    const s: Stored = { topic, message, publishedAt: Date.now(), tag: typeof tag === 'number' ? tag : 0 };
    const list = mailbox.get(topic) ?? [];
    list.push(s);
    mailbox.set(topic, list);
    for (const ws of subs.keys()) if (ws !== from) deliver(ws, s);
  };

  const subscribe = (ws: WebSocket, topic: string) => {
    const id = subId(ws, topic);
    setTimeout(() => {
      for (const s of mailbox.get(topic) ?? []) deliver(ws, s);
    }, 0);
    return id;
  };

  server.on('connection', (ws) => {
    ws.on('message', (raw) => {
      let m: { id?: number; method?: string; params?: Record<string, unknown>; result?: unknown };
      try {
        m = JSON.parse(String(raw));
      } catch {
        return;
      }
      if (!m.method) return; // an acknowledgement of a delivery
      methods.push(m.method);
      const p = m.params ?? {};
      let result: unknown = true;
      switch (m.method) {
        case 'irn_subscribe':
          result = subscribe(ws, String(p.topic));
          break;
        case 'irn_batchSubscribe':
          result = (Array.isArray(p.topics) ? p.topics : []).map((t) => subscribe(ws, String(t)));
          break;
        case 'irn_unsubscribe':
          subs.get(ws)?.delete(String(p.topic));
          break;
        case 'irn_batchFetchMessages':
          result = { messages: [], hasMore: false };
          break;
        case 'irn_publish':
          publish(ws, p.topic, p.message, p.tag);
          break;
        case 'wc_proposeSession':
          // The proposer hears the answer on the pairing topic without subscribing itself.
          subId(ws, String(p.pairingTopic));
          publish(ws, p.pairingTopic, p.sessionProposal, 1100);
          break;
        case 'wc_approveSession':
          // The approver hears the session topic without subscribing itself.
          subId(ws, String(p.sessionTopic));
          publish(ws, p.pairingTopic, p.sessionProposalResponse, 1101);
          publish(ws, p.sessionTopic, p.sessionSettlementRequest, 1102);
          break;
        default:
          break;
      }
      ws.send(JSON.stringify({ id: m.id, jsonrpc: '2.0', result }));
    });
    ws.on('close', () => subs.delete(ws));
  });

  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: `ws://127.0.0.1:${port}`,
    methods,
    close: () =>
      new Promise<void>((resolve) => {
        for (const ws of server.clients) ws.terminate();
        server.close(() => resolve());
      }),
  };
}
