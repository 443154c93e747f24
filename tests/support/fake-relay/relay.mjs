// A fake of the wallet's relay for end-to-end tests: HTTPS on loopback (see
// tls.mjs), one listener per relay base ("primary", "fallback", ...), the
// request-signing and enrolment rules of docs/relay-protocol.md checked on
// every request, small fixture answers for the services the page calls, and
// switchable failures for each case the page's failover rules tell apart.
// README.md beside this file shows how to add a service or a fixture.
import { createHash, createHmac, createPublicKey, verify as verifySignature } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readBody, startTlsServer, TEST_CA } from './tls.mjs';
import { createSponsor } from './sponsor.mjs';

export { TEST_CA };

export const REPLAY_WINDOW_MS = 5 * 60 * 1000;
export const SIGNATURE_VERSION = 'QARN-RELAY-1';
const ENROL_PATH = '/v1/installation/enroll';
const HEX = /^[0-9a-f]+$/;
const fixtureDir = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');

/** Every fixture file, by name without ".json". */
export function loadFixtures() {
  const out = {};
  for (const f of readdirSync(fixtureDir)) {
    if (f.endsWith('.json')) out[f.slice(0, -5)] = JSON.parse(readFileSync(join(fixtureDir, f), 'utf8'));
  }
  return out;
}

/** The text a request signature covers (docs/relay-protocol.md). */
export function canonicalText({ method, path, timestamp, nonce, digest, installation }) {
  return [SIGNATURE_VERSION, method.toUpperCase(), path, timestamp, nonce, digest, installation ?? '-'].join('\n');
}

const sha256Hex = (b) => createHash('sha256').update(b).digest('hex');

function ed25519Key(hex) {
  return createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), Buffer.from(hex, 'hex')]), format: 'der', type: 'spki' });
}

const BLOCK_PAGE =
  '<!DOCTYPE html><html><head><title>Access denied</title></head><body><h1>Sorry, you have been blocked</h1></body></html>';

/**
 * The built-in services: `"<service>"` or `"<service> <METHOD> <path>"` keys
 * (the more specific key wins). A handler gets {method, path, query, body (parsed
 * JSON or null), text, installation, fixtures, relay} and answers
 * {status?, headers?, json?} or {status?, headers?, text}.
 */
function builtInRoutes() {
  return {
    'config GET /': ({ fixtures }) => ({ json: fixtures.config }),
    'token-blocklist GET /': ({ fixtures }) => ({ json: fixtures['token-blocklist'] }),
    'notifications POST /register': ({ body }) =>
      Array.isArray(body?.addresses) || typeof body?.addresses === 'object' ? { json: { ok: true } } : { status: 400, json: { error: 'addresses missing' } },
    'notifications GET /discoveries': () => ({ json: { discoveries: [] } }),
    'backfill POST /re-trigger': () => ({ status: 202, json: { ok: true } }),
    nfts: ({ method, path, fixtures }) =>
      method === 'GET' && path.startsWith('/owners/') ? { json: fixtures.nfts } : { status: 404, json: { error: 'not found' } },
    'transak POST /widget-url': ({ body }) =>
      typeof body?.walletAddress === 'string' && body.walletAddress !== ''
        ? { json: { widgetUrl: `https://global-stg.transak.com/?apiKey=test&sessionId=fake-${body.productsAvailed ?? 'BUY'}` } }
        : { status: 400, json: { error: 'walletAddress missing' } },
    // CoinGecko's simple price answer for the ids asked, stamped with the relay's clock.
    'coingecko GET /simple/price': ({ query, fixtures, relay }) => {
      const at = Math.floor(relay.now() / 1000);
      const out = {};
      for (const id of (query.get('ids') ?? '').split(',')) {
        const p = fixtures.prices[id];
        if (p) out[id] = { ...p, ...(query.get('include_last_updated_at') === 'true' ? { last_updated_at: at } : {}) };
      }
      return { json: out };
    },
    '0x GET /swap/allowance-holder/quote': (req) => swapQuoteAnswer('0x', req),
    'jupiter GET /swap/v1/quote': (req) => swapQuoteAnswer('jupiter', req),
    'jupiter POST /swap/v1/swap': ({ fixtures }) => ({ json: fixtures['jupiter-swap'] }),
    'lifi GET /v1/quote': (req) => swapQuoteAnswer('lifi', req),
    'stonfi POST /v1/swap/simulate': ({ fixtures }) => ({ json: fixtures['stonfi-quote'] }),
    'thorchain-swap POST /v1/quote': (req) => thorchainQuoteAnswer(req),
    'thorchain GET /thorchain/quote/swap': ({ fixtures }) => ({ json: fixtures['thornode-quote'] }),
    'near-intents POST /v0/quote': ({ fixtures }) => ({ json: fixtures['near-intents-quote'] }),
    'near-intents POST /v0/deposit/submit': () => ({ json: { status: 'PENDING_DEPOSIT' } }),
    'boltz GET /swap/submarine': ({ fixtures }) => ({ json: fixtures['boltz-pairs'] }),
    'boltz GET /swap/reverse': ({ fixtures }) => ({ json: fixtures['boltz-pairs'] }),
    // The stand-in sponsor (sponsor.mjs): gas-less sends.
    'sponsor GET /tokens': ({ relay }) => ({ json: { tokens: relay.sponsor.tokens } }),
    'sponsor POST /quote': ({ body, relay }) => relay.sponsor.quote(body),
    'sponsor POST /fund': ({ body, relay }) => relay.sponsor.fund(body),
    'sponsor POST /send': ({ body, relay }) => relay.sponsor.send(body),
    'sponsor POST /fee': ({ body, relay }) => relay.sponsor.feeTransfer(body),
    'swaps POST /': ({ body, relay }) => {
      const details = typeof body?.details === 'object' && body.details !== null ? JSON.stringify(body.details) : body?.details;
      const record = { ...relay.fixtures['swap-record'], ...body, details: details ?? '', createdAt: relay.now(), updatedAt: relay.now() };
      relay.swaps.unshift(record);
      return { status: 201, json: { swap: record } };
    },
    'swaps GET /': ({ query, relay }) => {
      const limit = Number(query.get('limit') ?? 50);
      return { json: { swaps: relay.swaps.slice(0, limit), exhausted: relay.swaps.length <= limit } };
    },
  };
}

/** LI.FI's chain id of Bitcoin: routes that end there answer the BTC fixture. */
const LIFI_BITCOIN_CHAIN = '20000000000001';

/** The Settler the fake 0x answers name; a test node's stand-in of 0x's deployer registry must name it too. */
export const ZEROX_SETTLER = '0x0d0e364aa7852291883c162b22d6d81f6355428f';
/** 0x's deployer registry (the same address on every chain). */
export const ZEROX_DEPLOYER = '0x00000000000004533fe15556b1e086bb1a72ceae';
/** Code for a test node at ZEROX_DEPLOYER: every read answers ZEROX_SETTLER (ownerOf and prev alike). */
export const ZEROX_REGISTRY_CODE = `0x73${ZEROX_SETTLER.slice(2)}60005260206000f3`;

const word = (v) => BigInt(v).toString(16).padStart(64, '0');

/**
 * The allowance-holder call a 0x quote carries: exec(Settler, sell token, sell
 * amount, Settler, execute({recipient: taker, buyToken, minAmountOut}, [], 0)),
 * ABI-encoded as 0x's contracts take it.
 */
export function zeroXCalldata({ taker, sellToken, sellAmount, buyToken, minBuyAmount }) {
  const inner = `1fff991f${word(taker)}${word(buyToken)}${word(minBuyAmount)}${word(0xa0)}${word(0)}${word(0)}`;
  return `0x2213bc0b${word(ZEROX_SETTLER)}${word(sellToken)}${word(sellAmount)}${word(ZEROX_SETTLER)}${word(0xa0)}${word(inner.length / 2)}${inner}${'0'.repeat((64 - (inner.length % 64)) % 64)}`;
}

/**
 * The normal quote answers of the aggregators: the recorded fixture, with the
 * pair and the amount the request asked for (so any request gets a consistent
 * quote). `bump` adds to the answered amount (the "other-amount" scenario).
 */
const NORMAL_QUOTES = {
  '0x': (fixtures, q, bump) => {
    const f = fixtures['0x-quote'];
    const sellAmount = (BigInt(q.get('sellAmount') ?? f.sellAmount) + bump).toString();
    const sellToken = (q.get('sellToken') ?? f.sellToken).toLowerCase();
    const native = sellToken === '0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee';
    return {
      ...f,
      sellAmount,
      sellToken,
      buyToken: (q.get('buyToken') ?? f.buyToken).toLowerCase(),
      fees: { ...f.fees, integratorFee: { ...f.fees.integratorFee, token: (q.get('buyToken') ?? f.buyToken).toLowerCase() } },
      transaction: {
        ...f.transaction,
        value: native ? sellAmount : '0',
        data: zeroXCalldata({
          taker: q.get('taker') ?? '0x0000000000000000000000000000000000000001',
          sellToken,
          sellAmount,
          buyToken: (q.get('buyToken') ?? f.buyToken).toLowerCase(),
          minBuyAmount: f.minBuyAmount,
        }),
      },
    };
  },
  jupiter: (fixtures, q, bump) => {
    const f = fixtures['jupiter-quote'];
    return {
      ...f,
      inputMint: q.get('inputMint') ?? f.inputMint,
      outputMint: q.get('outputMint') ?? f.outputMint,
      inAmount: (BigInt(q.get('amount') ?? f.inAmount) + bump).toString(),
    };
  },
  lifi: (fixtures, q, bump) => {
    const f = q.get('toChain') === LIFI_BITCOIN_CHAIN ? fixtures['lifi-quote-btc'] : fixtures['lifi-quote'];
    const fromAmount = (BigInt(q.get('fromAmount') ?? f.estimate.fromAmount) + bump).toString();
    return { ...f, estimate: { ...f.estimate, fromAmount } };
  },
};

/** What each aggregator answers when it has no route: [status, fixture]. */
const NO_ROUTE = { '0x': [200, '0x-no-liquidity'], jupiter: [400, 'jupiter-error'], lifi: [404, 'lifi-error'] };

/** The quote answer of "0x", "jupiter" or "lifi" under the scenario set with `relay.swapScenario`. */
function swapQuoteAnswer(service, { query, fixtures, relay }) {
  const set = relay.scenarios[service];
  const scenario = set?.scenario ?? 'normal';
  if (set?.times !== undefined && --set.times <= 0) delete relay.scenarios[service];
  switch (scenario) {
    case 'other-amount':
      return { json: NORMAL_QUOTES[service](fixtures, query, 1n) };
    case 'no-liquidity': {
      const [status, name] = NO_ROUTE[service];
      return { status, json: fixtures[name] };
    }
    case 'rate-limited':
      return { status: 429, json: fixtures['rate-limited'] };
    case 'error':
      return { status: 500, json: fixtures['provider-error'] };
    default:
      return { json: NORMAL_QUOTES[service](fixtures, query, 0n) };
  }
}

/** The vault and router the fake THORChain answers name for deposits from an EVM network; a test's THORNode must list them. */
export const THORCHAIN_EVM_VAULT = '0x7a3f1b2c4d5e6f708192a3b4c5d6e7f809a1b2c3';
export const THORCHAIN_EVM_ROUTER = '0xd37bbe5744d730a1d98d8dc97c42f0ca46ad7146';
/** The payout address of the "foreign-destination" scenario: not the wallet's on any network. */
export const FOREIGN_DESTINATION = 'cosmos1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu';

/** THORChain's 8-decimal units of a decimal text (the fraction cut to 8 digits). */
function thorUnits(text) {
  const [whole, fraction = ''] = String(text).split('.');
  return BigInt((whole || '0') + fraction.slice(0, 8).padEnd(8, '0'));
}
const fromThorUnits = (u) => {
  const s = u.toString().padStart(9, '0');
  return `${s.slice(0, -8)}.${s.slice(-8)}`.replace(/\.?0+$/, '');
};

/**
 * The THORChain quote service's answer: the recorded BTC to ETH route for a
 * request of that pair, otherwise a route for the asked pair, amount and
 * payout address at the recorded rate, its memo limit the expected amount less
 * the asked slippage; a sell from an EVM network deposits through
 * THORCHAIN_EVM_ROUTER to THORCHAIN_EVM_VAULT. The "foreign-destination"
 * scenario (`swapScenario("thorchain-swap", ...)`) pays the memo out to
 * FOREIGN_DESTINATION instead of the asked address (with `sellAmount`, only
 * the requests for that amount, as decimal text).
 */
function thorchainQuoteAnswer({ body, fixtures, relay }) {
  const f = fixtures['thorchain-swap-quote'];
  const recorded = f.routes[0];
  if (body?.sellAsset === undefined || body.sellAsset === recorded.sellAsset) return { json: f };
  let set = relay.scenarios['thorchain-swap'];
  if (set?.sellAmount !== undefined && set.sellAmount !== body.sellAmount) set = undefined;
  if (set?.times !== undefined && --set.times <= 0) delete relay.scenarios['thorchain-swap'];
  const sold = thorUnits(body.sellAmount);
  const expected = (sold * thorUnits(recorded.expectedBuyAmount)) / thorUnits(recorded.sellAmount);
  const slippageBps = BigInt(Math.round(Number(body.slippage ?? 1) * 100));
  const limit = (expected * (10_000n - slippageBps)) / 10_000n;
  const destination = set?.scenario === 'foreign-destination' ? FOREIGN_DESTINATION : String(body.destinationAddress);
  const evm = /^(ETH|BSC|AVAX|BASE)\./.test(String(body.sellAsset));
  return {
    json: {
      routes: [
        {
          ...recorded,
          sellAsset: body.sellAsset,
          buyAsset: body.buyAsset,
          sellAmount: body.sellAmount,
          expectedBuyAmount: fromThorUnits(expected),
          expectedBuyAmountMaxSlippage: fromThorUnits(limit),
          fees: [],
          inboundAddress: evm ? THORCHAIN_EVM_VAULT : recorded.inboundAddress,
          targetAddress: evm ? THORCHAIN_EVM_ROUTER : recorded.targetAddress,
          destinationAddress: destination,
          memo: `=:${body.buyAsset}:${destination}:${limit}`,
          expiration: String(Math.floor(relay.now() / 1000) + 600),
          meta: { slippageBps: Number(slippageBps), totalBps: 45 },
        },
      ],
      providerErrors: [],
    },
  };
}

/**
 * Starts the fake relay. Options: `bases` (names of the listeners, default
 * ["primary", "fallback"]), `hosts` (a host name per base; default
 * "relay.test.invalid" for the first and "relay-<name>.test.invalid" for the
 * others), `hmacKey` (hex; when given, requests signed with the legacy shared
 * key are accepted too), `now` (the relay's clock, milliseconds).
 */
export async function startFakeRelay({ bases = ['primary', 'fallback'], hosts = {}, hmacKey = '', now = () => Date.now() } = {}) {
  const relay = {
    fixtures: loadFixtures(),
    routes: builtInRoutes(),
    /** What arrived, in order: {base, method, path, headers, text, auth: {ok, scheme, installation, reason}, answered}. */
    received: [],
    /** Enrolled installations: public key hex -> enrolment time. */
    enrolled: new Map(),
    swaps: [],
    /** The stand-in sponsor: chains it works on and the scenario of its next answers (sponsor.mjs). */
    sponsor: createSponsor(),
    /** Scenario of the aggregators' quote answers by service (see `swapScenario`). */
    scenarios: {},
    now,
    listeners: {},
    failures: {},
    seenNonces: new Map(),
  };

  const handle = (baseName) => async (req, res) => {
    const text = (await readBody(req)).toString('utf8');
    const url = new URL(req.url, 'https://relay.invalid');
    const entry = { base: baseName, method: req.method, path: req.url, headers: req.headers, text, auth: null, answered: null };
    relay.received.push(entry);
    const failure = takeFailure(baseName, url.pathname);
    if (failure?.kind === 'transport') {
      req.socket.destroy();
      entry.answered = 'transport';
      return;
    }
    if (failure?.kind === 'block-page') return send(res, entry, failure.status ?? 403, { 'content-type': 'text/html; charset=utf-8' }, BLOCK_PAGE);
    if (failure?.kind === 'status') return send(res, entry, failure.status ?? 502, { 'content-type': 'application/json' }, JSON.stringify({ error: 'upstream unavailable' }));

    if (!url.pathname.startsWith('/v1/')) return send(res, entry, 404, json, '{"error":"not found"}');
    entry.auth = checkSignature(relay, req, url, text, hmacKey);
    if (!entry.auth.ok) return send(res, entry, 401, json, JSON.stringify({ error: 'unauthorized', reason: entry.auth.reason }));

    if (req.method === 'POST' && url.pathname === ENROL_PATH) {
      const known = relay.enrolled.has(entry.auth.installation);
      if (!known) relay.enrolled.set(entry.auth.installation, relay.now());
      return send(res, entry, known ? 200 : 201, json, JSON.stringify({ installation: entry.auth.installation, enrolledAt: relay.enrolled.get(entry.auth.installation) }));
    }
    const rest = url.pathname.slice('/v1/'.length);
    const slash = rest.indexOf('/');
    const service = slash < 0 ? rest : rest.slice(0, slash);
    const sub = slash < 0 ? '/' : rest.slice(slash) || '/';
    const handler = relay.routes[`${service} ${req.method} ${sub}`] ?? relay.routes[service];
    if (!handler) return send(res, entry, 404, json, JSON.stringify({ error: `no route ${req.method} ${service}${sub}` }));
    let body = null;
    try {
      body = text === '' ? null : JSON.parse(text);
    } catch {
      body = null;
    }
    const a = await handler({ method: req.method, service, path: sub, query: url.searchParams, body, text, installation: entry.auth.installation, fixtures: relay.fixtures, relay });
    const headers = { ...(a.json !== undefined ? json : { 'content-type': 'text/plain; charset=utf-8' }), ...(a.headers ?? {}) };
    return send(res, entry, a.status ?? 200, headers, a.json !== undefined ? JSON.stringify(a.json) : (a.text ?? ''));
  };

  function takeFailure(baseName, path) {
    const f = relay.failures[baseName];
    if (!f) return null;
    // A failure aimed at one path leaves the page's other requests alone.
    if (f.path !== undefined && !path.startsWith(f.path)) return null;
    if (f.times !== undefined && --f.times <= 0) delete relay.failures[baseName];
    return f;
  }

  const names = {};
  bases.forEach((b, i) => (names[b] = hosts[b] ?? (i === 0 ? 'relay.test.invalid' : `relay-${b}.test.invalid`)));
  for (const b of bases) relay.listeners[b] = await startTlsServer(handle(b));

  Object.assign(relay, {
    /** "https://<host>:<port>" of one base. */
    base: (b) => relay.listeners[b].url(names[b]),
    /** The host names to hand to the test build as QARN_E2E_PROXY_HOST (with any extra names). */
    hostList: (...extra) => [...Object.values(names), ...extra].join(','),
    /**
     * Makes a base fail: {kind: "block-page", status?} answers an HTML block page
     * (403 unless given); {kind: "status", status?} a JSON error (502 unless
     * given); {kind: "transport"} reads the request and drops the connection
     * without an answer; {kind: "node-unavailable"} stops listening, so that
     * connections are refused. `times` limits how many requests fail (not for
     * node-unavailable, which lasts until `heal`); `path` (a prefix such as
     * "/v1/near-intents/") limits it to those requests.
     */
    async fail(b, failure) {
      if (failure.kind === 'node-unavailable') {
        const l = relay.listeners[b];
        await l.close();
        relay.failures[b] = { kind: 'node-unavailable', port: l.port };
        return;
      }
      relay.failures[b] = { ...failure };
    },
    /** Ends a base's failure. */
    async heal(b) {
      const f = relay.failures[b];
      delete relay.failures[b];
      if (f?.kind === 'node-unavailable') relay.listeners[b] = await startTlsServer(handle(b), { port: f.port });
    },
    /** Puts back the built-in handler of a key (or removes a key that has none). */
    unroute(key) {
      const builtIn = builtInRoutes()[key];
      if (builtIn) relay.routes[key] = builtIn;
      else delete relay.routes[key];
    },
    /**
     * Makes the quotes of "0x", "jupiter" or "lifi" answer a scenario:
     * "normal" (the recorded answer for the asked pair and amount),
     * "other-amount" (the same for one base unit more than asked),
     * "no-liquidity" (the service's own no-route answer), "rate-limited" (429)
     * or "error" (500 with an error that echoes a key); "thorchain-swap" takes
     * "foreign-destination" (see thorchainQuoteAnswer; `sellAmount` limits it to
     * requests for that amount). `times` limits it to the next n quote requests
     * of that service; "normal" ends it.
     */
    swapScenario(service, scenario, { times, sellAmount } = {}) {
      if (scenario === 'normal') delete relay.scenarios[service];
      else relay.scenarios[service] = { scenario, times, sellAmount };
    },
    /** Adds or replaces a service handler (see builtInRoutes for the key forms). */
    route(key, handler) {
      relay.routes[key] = handler;
    },
    /** Requests to the services (not the enrolment), optionally of one base. */
    serviceRequests: (b) => relay.received.filter((r) => !r.path.startsWith(ENROL_PATH) && (b === undefined || r.base === b)),
    async close() {
      for (const [b, l] of Object.entries(relay.listeners)) if (relay.failures[b]?.kind !== 'node-unavailable') await l.close();
    },
  });
  return relay;
}

const json = { 'content-type': 'application/json' };

function send(res, entry, status, headers, body) {
  entry.answered = status;
  res.writeHead(status, headers);
  res.end(body);
}

/** Checks one request's signature headers; answers {ok, scheme, installation, reason}. */
export function checkSignature(relay, req, url, text, hmacKey) {
  const h = req.headers;
  const timestamp = String(h['x-qarn-timestamp'] ?? '');
  const nonce = String(h['x-qarn-nonce'] ?? '');
  const digest = String(h['x-qarn-content-sha256'] ?? '');
  const signature = String(h['x-qarn-signature'] ?? '');
  const installation = h['x-qarn-installation'] === undefined ? null : String(h['x-qarn-installation']);
  const bad = (reason) => ({ ok: false, scheme: null, installation, reason });
  if (!/^[0-9]{1,16}$/.test(timestamp)) return bad('timestamp');
  if (Math.abs(relay.now() - Number(timestamp)) > REPLAY_WINDOW_MS) return bad('stale');
  if (!/^[0-9a-f]{32}$/.test(nonce)) return bad('nonce');
  if (digest !== sha256Hex(Buffer.from(text, 'utf8'))) return bad('digest');
  const text1 = canonicalText({ method: req.method, path: url.pathname + url.search, timestamp, nonce, digest, installation });
  const eq = signature.indexOf('=');
  const scheme = eq < 0 ? '' : signature.slice(0, eq);
  const value = eq < 0 ? '' : signature.slice(eq + 1);
  if (scheme === 'ed25519') {
    if (installation === null || installation.length !== 64 || !HEX.test(installation)) return bad('installation');
    if (value.length !== 128 || !HEX.test(value)) return bad('signature');
    let ok = false;
    try {
      ok = verifySignature(null, Buffer.from(text1, 'utf8'), ed25519Key(installation), Buffer.from(value, 'hex'));
    } catch {
      ok = false;
    }
    if (!ok) return bad('signature');
    const enrolling = req.method === 'POST' && url.pathname === ENROL_PATH;
    if (enrolling) {
      let body = null;
      try {
        body = JSON.parse(text);
      } catch {
        body = null;
      }
      if (body?.publicKey !== installation) return bad('enrolment body');
    } else if (!relay.enrolled.has(installation)) return bad('not enrolled');
  } else if (scheme === 'hmac-sha256') {
    if (!hmacKey || installation !== null) return bad('legacy key not accepted');
    const want = createHmac('sha256', Buffer.from(hmacKey, 'hex')).update(text1, 'utf8').digest('hex');
    if (value !== want) return bad('signature');
    if (url.pathname === ENROL_PATH) return bad('enrolment needs the installation key');
  } else return bad('scheme');
  const seen = relay.seenNonces;
  for (const [n, at] of seen) if (relay.now() - at > REPLAY_WINDOW_MS) seen.delete(n);
  if (seen.has(nonce)) return bad('replayed');
  seen.set(nonce, relay.now());
  return { ok: true, scheme, installation, reason: null };
}
