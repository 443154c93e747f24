// The command bridge as the page sees it: answers, refusals, argument errors,
// events, and the frames that must not reach it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Desktop, Session, skip } from './harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
let desktop;
let session;

const invoke = (name, args) => session.invoke(name, args);

before(async () => {
  if (skip) return;
  desktop = await Desktop.start();
  session = await Session.open(desktop);
});

after(async () => {
  await session?.close();
  await desktop?.stop();
});

test('the message handler answers only calls that carry the page script\'s key', { skip }, async () => {
  const seen = await session.execAsync(
    `const done = arguments[arguments.length - 1];
     const h = window.webkit.messageHandlers.qarnIpc;
     const post = (text) => h.postMessage(text).then((v) => ({ answered: v }), (e) => ({ refused: e.message }));
     Promise.all([post('1:{"cmd":"plugin:app|name"}'), post('AAAAAAAAAAAAAAAAAAAAAA:1:{"cmd":"plugin:app|name"}'), post(7)])
       .then((r) => done({ bridge: typeof window.__QARN_BRIDGE__?.invoke, r }));`,
  );
  const refused = { refused: '"the command bridge answers the page\'s top frame only"' };
  assert.deepEqual(seen, { bridge: 'function', r: [refused, refused, refused] });
  assert.equal(await session.exec('return window.__QARN_BRIDGE__.invoke("plugin:app|name");'), 'Qarn Wallet');
});

test('commands answer, and refusals and argument errors have their exact texts', { skip }, async () => {
  // The vault answers its status, or its error record when the credential store is out of reach.
  const status = await invoke('vault_status');
  if (status.ok) assert.deepEqual(Object.keys(status.v), ['exists', 'unlocked', 'locked_until_ms']);
  else assert.equal(typeof status.v.kind, 'string');

  assert.deepEqual(await invoke('e2e_ping'), { ok: false, v: 'Command e2e_ping not found' });
  assert.deepEqual(await invoke('vault_statsu'), { ok: false, v: 'Command vault_statsu not allowed by ACL' });
  assert.deepEqual(await invoke('dapp_bridge_post', { message: '{}' }), {
    ok: false,
    v: 'Command dapp_bridge_post not allowed by ACL',
  });
  assert.deepEqual(await invoke('storage_get', {}), {
    ok: false,
    v: 'invalid args `key` for command `storage_get`: command storage_get missing required key key',
  });
  assert.deepEqual(await invoke('plugin:app|name'), { ok: true, v: 'Qarn Wallet' });
});

test('overlapping calls all answer, each with its own result', { skip }, async () => {
  const r = await session.execAsync(
    `const done = arguments[arguments.length - 1];
     const b = window.__QARN_BRIDGE__;
     const calls = [];
     for (let i = 0; i < 200; i++) calls.push(b.invoke(i % 2 ? 'vault_status' : 'e2e_ping').then(() => 'ok', (e) => e));
     Promise.all(calls).then((all) => done({
       ok: all.filter((x, i) => i % 2 === 1 && x === 'ok').length,
       refused: all.filter((x, i) => i % 2 === 0 && x === 'Command e2e_ping not found').length }));`,
  );
  assert.deepEqual(r, { ok: 100, refused: 100 });
});

test('an event reaches the listener the page registered, and stops after unlisten', { skip }, async () => {
  const r = await session.execAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const b = window.__QARN_BRIDGE__;
       const got = [];
       const unlisten = await b.listen('qarn-test:ping', (p) => got.push(p));
       await b.invoke('plugin:event|emit', { event: 'qarn-test:ping', payload: { n: 1 } });
       for (const end = Date.now() + 10000; got.length === 0 && Date.now() < end; ) await new Promise((res) => setTimeout(res, 20));
       unlisten();
       await new Promise((res) => setTimeout(res, 100));
       await b.invoke('plugin:event|emit', { event: 'qarn-test:ping', payload: { n: 2 } });
       await new Promise((res) => setTimeout(res, 200));
       return got;
     })().then(done, (e) => done(String(e)));`,
  );
  assert.deepEqual(r, [{ n: 1 }]);
});

test('a cross-origin frame inside the main page cannot reach the bridge', { skip }, async () => {
  // A sandboxed frame without allow-same-origin has an opaque origin: cross-origin to the page.
  await session.exec(
    `const f = document.createElement('iframe');
     f.id = 'qarn-test-frame';
     f.setAttribute('sandbox', 'allow-scripts');
     f.srcdoc = '<p>frame</p>';
     document.body.appendChild(f);`,
  );
  const frame = await session.find('#qarn-test-frame');
  await session.cmd('POST', '/frame', { id: { [ELEMENT]: frame } });
  try {
    const seen = await session.execAsync(
      `const done = arguments[arguments.length - 1];
       let top;
       try { top = typeof window.top.__QARN_BRIDGE__; } catch (e) { top = e.name; }
       window.webkit.messageHandlers.qarnIpc.postMessage('1:{"cmd":"plugin:app|name"}').then(
         (v) => ({ answered: v }), (e) => ({ refused: e.message }))
         .then((call) => done({ origin: window.origin, bridge: typeof window.__QARN_BRIDGE__, top, call }));`,
    );
    assert.deepEqual(seen, {
      origin: 'null',
      bridge: 'undefined',
      top: 'SecurityError',
      call: { refused: '"the command bridge answers the page\'s top frame only"' },
    });
  } finally {
    await session.cmd('POST', '/frame/parent', {});
  }
});

// What a dApp view may call is checked from inside such a view, in dapp.test.mjs:
// WebDriver reaches the main page only.
