import { createHash } from 'node:crypto';
import { createServer } from 'node:https';
import { createRequire } from 'node:module';

// The WebSocket server of the "ws" package that WalletConnect itself brings.
const { Server } = createRequire(import.meta.url)('ws');

/*
 * A loopback stand-in for WalletConnect's relay: it keeps every message
 * published on a topic and hands it to each socket subscribed to that topic
 * (also to sockets that subscribe later), as the relay's JSON-RPC does. It
 * never reads the messages, which the clients encrypt end to end. It listens
 * on ws:// and, given a certificate, also on wss://, both sharing one mailbox
 * (plain JavaScript, so that the page tests and the end-to-end tests share it).
 */

/**
 * @param {{ tls?: { key: string | Buffer; cert: string | Buffer } }} [options]
 * @returns {Promise<{ url: string; secureUrl: string | null; methods: string[]; close(): Promise<void> }>}
 */
export async function startFakeWcRelay(options = {}) {
  const server = new Server({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', () => resolve()));
  let https = null;
  let secure = null;
  if (options.tls) {
    https = createServer({ key: options.tls.key, cert: options.tls.cert });
    secure = new Server({ server: https });
    await new Promise((resolve) => https.listen(0, '127.0.0.1', resolve));
  }
  /** @type {Map<string, Array<{ topic: string; message: string; publishedAt: number; tag: number }>>} */
  const mailbox = new Map();
  /** @type {Map<object, Map<string, string>>} */
  const subs = new Map();
  /** @type {string[]} */
  const methods = [];
  let nextId = 1;

  const subId = (ws, topic) => {
    let m = subs.get(ws);
    if (!m) subs.set(ws, (m = new Map()));
    let id = m.get(topic);
    if (!id) {
      id = createHash('sha256').update(`${topic}:${nextId++}`).digest('hex');
      m.set(topic, id);
    }
    return id;
  };

  const delivered = new Map();
  // Each message reaches each subscriber once.
  const deliver = (ws, s) => {
    const id = subs.get(ws)?.get(s.topic);
    if (!id) return;
    let seen = delivered.get(ws);
    if (!seen) delivered.set(ws, (seen = new Set()));
    if (seen.has(s)) return;
    seen.add(s);
    ws.send(JSON.stringify({ id: Date.now() * 1000 + nextId++, jsonrpc: '2.0', method: 'irn_subscription', params: { id, data: s } }));
  };

  const publish = (from, topic, message, tag) => {
    if (typeof topic !== 'string' || typeof message !== 'string') return;
    const s = { topic, message, publishedAt: Date.now(), tag: typeof tag === 'number' ? tag : 0 };
    const list = mailbox.get(topic) ?? [];
    list.push(s);
    mailbox.set(topic, list);
    for (const ws of subs.keys()) if (ws !== from) deliver(ws, s);
  };

  const subscribe = (ws, topic) => {
    const id = subId(ws, topic);
    setTimeout(() => {
      for (const s of mailbox.get(topic) ?? []) deliver(ws, s);
    }, 0);
    return id;
  };

  const onConnection = (ws) => {
    ws.on('message', (raw) => {
      let m;
      try {
        m = JSON.parse(String(raw));
      } catch {
        return;
      }
      if (!m.method) return; // an acknowledgement of a delivery
      methods.push(m.method);
      const p = m.params ?? {};
      let result = true;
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
  };
  server.on('connection', onConnection);
  secure?.on('connection', onConnection);

  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  const close = (s) =>
    new Promise((resolve) => {
      for (const ws of s.clients) ws.terminate();
      s.close(() => resolve());
    });
  return {
    url: `ws://127.0.0.1:${port}`,
    secureUrl: https ? `wss://127.0.0.1:${https.address().port}` : null,
    methods,
    close: async () => {
      await close(server);
      if (secure) await close(secure);
      if (https) await new Promise((resolve) => https.close(() => resolve()));
    },
  };
}
