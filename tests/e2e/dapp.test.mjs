// The dApp browser end to end: a local https page opens in an embedded view, talks
// to the main page through the page bridge, receives a host message, is stopped
// on its way to a host of the phishing list, and its label is gone for good once
// the view is closed.
//
// The page's certificate is made for this run with openssl (127.0.0.1 only). The
// test build accepts it for the dApp views through QARN_TEST_DAPP_CERT, which only
// builds with the automation switch read; a release build trusts no test
// certificate. WebDriver drives the main page only: what happens inside the dApp
// view is seen through the events the main page receives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop, Session, skip, waitFor } from './harness.mjs';
import { startDappServer } from './wallet.mjs';

const LABEL = `dapp-emb-7-${Date.now()}`;
// One letter off the wallet's own domain: a lookalike on the built-in list.
const PHISHING_URL = 'https://qarnwalet.app/claim';

// The script injected into the dApp page: it takes its document token, says hello,
// sends one request, reports how the permission list answers a command other than
// dapp_bridge_post and what a cross-origin frame of its own can see, and echoes every host message back as a request (a host
// message {"go": <url>} sends the page to that address instead).
const INJECTED = `(() => {
  const bridge = window.__QARN_BRIDGE__;
  let token = null;
  let nextId = 1;
  const post = (message) => bridge.invoke('dapp_bridge_post', { message: JSON.stringify(message) });
  const request = (method, params) => post({ kind: 'rpc', token, id: nextId++, method, params });
  let started = false;
  window.__qarnDocToken = (t) => {
    token = t;
    if (started) return;
    started = true;
    request('eth_requestAccounts', [{ chainId: '0x1' }, 7]);
    bridge.invoke('storage_get', { key: 'wallets' }).then(
      (v) => request('acl_report', { refused: null, value: v }),
      (e) => request('acl_report', { refused: String(e) }));
    // A cross-origin frame of the page reports what it can see of the bridge.
    const frame = () => {
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts');
      f.srcdoc = '<script>const report = (call) => parent.postMessage(JSON.stringify({ origin: window.origin, ' +
        'bridge: typeof window.__QARN_BRIDGE__, token: typeof window.__qarnDocToken, call }), "*");' +
        'const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qarnIpc;' +
        'if (!h) report("no handler"); else h.postMessage(\\'1:{"cmd":"dapp_bridge_post","args":{"message":"{}"}}\\')' +
        '.then(() => report("answered"), (e) => report(e.message));<' + '/script>';
      window.addEventListener('message', (e) => {
        if (e.source === f.contentWindow) request('frame_report', JSON.parse(e.data));
      });
      document.body.appendChild(f);
    };
    if (document.body) frame(); else document.addEventListener('DOMContentLoaded', frame);
  };
  window.__qarnOnHostMessage = (t, m) => {
    if (t !== token) return;
    const go = JSON.parse(m).go;
    if (go) location.href = go;
    else request('host_echo', { got: m });
  };
  post({ kind: 'hello' });
})();`;

let dapp;
let pageUrl;
let desktop;
let session;

const invoke = (name, args) => session.invoke(name, args);

/// The dApp events the main page has received so far, as {event, payload text}.
async function events(name) {
  const all = await session.exec('return window.__e2eDappEvents || [];');
  return all.filter((e) => e.event === name).map((e) => ({ ...e, payload: JSON.parse(e.payload) }));
}

before(async () => {
  if (skip) return;
  dapp = await startDappServer((req) => `<!doctype html><title>Test dApp</title><p>dApp page ${req.url}</p>`);
  pageUrl = `${dapp.origin}/app`;
  desktop = await Desktop.start();
  session = await Session.open(desktop, { QARN_TEST_DAPP_CERT: dapp.cert });
  // Every dApp event as the main page receives it, payloads kept as JSON text.
  await session.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__e2eDappEvents = [];
     const names = ['dapp:navigated', 'dapp:load_event', 'dapp:message', 'dapp:blocked', 'dapp:unjudged'];
     Promise.all(names.map((n) => window.__QARN_BRIDGE__.listen(n, (p) =>
       window.__e2eDappEvents.push({ event: n, payload: JSON.stringify(p) }))))
       .then(() => done(true), (e) => done(String(e)));`,
  );
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  dapp?.close();
});

test('the https page opens in an embedded view and commits at its own origin', { skip }, async () => {
  const opened = await invoke('dapp_open_embedded', {
    label: LABEL, url: pageUrl, injectedScript: INJECTED, x: 40, y: 60, width: 600, height: 400, allowPhishingHost: null,
  });
  assert.deepEqual(opened, { ok: true, v: null });
  const [nav] = await waitFor('dapp:navigated', async () => {
    const n = await events('dapp:navigated');
    return n.length ? n : null;
  });
  assert.equal(nav.payload.label, LABEL);
  assert.equal(nav.payload.origin, new URL(pageUrl).origin);
  assert.equal(nav.payload.url, pageUrl);
  await waitFor('the page to finish loading', async () =>
    (await events('dapp:load_event')).some((e) => e.payload.phase === 'finished'));
});

test('the page says hello, gets its token and its request reaches the main page as sent', { skip }, async () => {
  const msgs = await waitFor('dapp:message', async () => {
    const m = await events('dapp:message');
    return m.length >= 2 ? m : null;
  });
  const first = msgs.find((m) => m.payload.request.method === 'eth_requestAccounts');
  assert.ok(first, 'the request arrived');
  assert.equal(first.payload.label, LABEL);
  assert.equal(first.payload.origin, new URL(pageUrl).origin);
  assert.deepEqual(first.payload.request.params, [{ chainId: '0x1' }, 7]);
  assert.deepEqual(first.payload.request.id, 1);
});

test('the dApp view may call nothing but dapp_bridge_post', { skip }, async () => {
  const report = await waitFor('the permission report', async () =>
    (await events('dapp:message')).find((m) => m.payload.request.method === 'acl_report'));
  assert.deepEqual(report.payload.request.params, { refused: 'Command storage_get not allowed by ACL' });
});

test('a frame inside the dApp page gets neither the page script nor the bridge', { skip }, async () => {
  const report = await waitFor('the frame report', async () =>
    (await events('dapp:message')).find((m) => m.payload.request.method === 'frame_report'));
  assert.deepEqual(report.payload.request.params, {
    origin: 'null', bridge: 'undefined', token: 'undefined',
    call: '"the command bridge answers the page\'s top frame only"',
  });
});

test('a host message reaches the page, which answers it', { skip }, async () => {
  const [nav] = await events('dapp:navigated');
  const posted = await invoke('dapp_post_message', {
    label: LABEL, generation: nav.payload.generation, messageJson: JSON.stringify({ hi: "it's\nme" }),
  });
  assert.deepEqual(posted, { ok: true, v: null });
  const echo = await waitFor('the echo', async () =>
    (await events('dapp:message')).find((m) => m.payload.request.method === 'host_echo'));
  assert.deepEqual(echo.payload.request.params, { got: JSON.stringify({ hi: "it's\nme" }) });
});

test('the page on its way to a listed phishing host is stopped with dapp:blocked', { skip }, async () => {
  const [nav] = await events('dapp:navigated');
  const posted = await invoke('dapp_post_message', {
    label: LABEL, generation: nav.payload.generation, messageJson: JSON.stringify({ go: PHISHING_URL }),
  });
  assert.deepEqual(posted, { ok: true, v: null });
  const blocked = await waitFor('dapp:blocked', async () => (await events('dapp:blocked'))[0]);
  assert.equal(blocked.payload.label, LABEL);
  assert.equal(blocked.payload.stage, 'navigation');
  assert.equal(blocked.payload.frame, 'main');
  assert.equal(blocked.payload.url, PHISHING_URL);
  // The page stayed where it was: no new commit.
  await new Promise((r) => setTimeout(r, 500));
  const navs = await events('dapp:navigated');
  assert.equal(navs.length, 1);
  assert.equal(navs[0].payload.url, pageUrl);
});

test('a closed label is gone for good', { skip }, async () => {
  assert.deepEqual(await invoke('dapp_close_embedded', { label: LABEL }), { ok: true, v: null });
  const again = await invoke('dapp_open_embedded', {
    label: LABEL, url: pageUrl, injectedScript: '', x: 0, y: 0, width: 10, height: 10, allowPhishingHost: null,
  });
  assert.equal(again.ok, false);
  assert.deepEqual(again.v, { kind: 'already_open', label: LABEL });
  const stale = await invoke('dapp_post_message', { label: LABEL, generation: 1, messageJson: '"x"' });
  assert.equal(stale.ok, false);
  assert.equal(stale.v.kind, 'not_found');
});
