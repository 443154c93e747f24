// The two bridge scripts run in bare script contexts: the call texts the page
// script writes, how it hands back answers and error values, and the events the
// world script hands to the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const header = readFileSync(new URL('../../src/platform/gtk/bridge_scripts.hpp', import.meta.url), 'utf8');
const script = (name) => header.match(new RegExp(`${name} = R"JS\\(([\\s\\S]*?)\\)JS"`))[1];
const KEY = 'k3y_-AAAAAAAAAAAAAAAAA';

class CustomEvent {
  constructor(type, init) { this.type = type; this.detail = init?.detail; }
  initCustomEvent(type, _b, _c, detail) { this.type = type; this.detail = detail; }
}

// One document shared by a page context and a world context, as both worlds share the DOM.
function documentForBoth() {
  const listeners = new Map();
  return {
    addEventListener: (type, fn) => listeners.set(type, [...(listeners.get(type) ?? []), fn]),
    dispatchEvent: (ev) => { for (const fn of listeners.get(ev.type) ?? []) fn(ev); return true; },
  };
}

/// The page script with a handler that records each text and answers with `answer(text)`.
function page(answer, document = documentForBoth()) {
  const sent = [];
  const handler = { postMessage(text) { sent.push(text); return answer(text); } };
  const window = { webkit: { messageHandlers: { qarnIpc: handler } } };
  const context = vm.createContext({ window, document, CustomEvent, console });
  vm.runInContext(script('BRIDGE_PAGE_SCRIPT').replace('@QARN_BRIDGE_KEY@', KEY), context);
  return { bridge: window.__QARN_BRIDGE__, sent, context };
}

test('a call text carries the key, a call id and the command with its arguments', async () => {
  const { bridge, sent } = page(() => Promise.resolve(null));
  assert.equal(await bridge.invoke('vault_status'), null);
  await bridge.invoke('storage_get', { key: 'wallets' });
  await bridge.invoke('odd "name"\n', { when: { toJSON: () => 'now' }, gone: undefined });
  await bridge.invoke('plugin:event|listen', () => 1);
  assert.deepEqual(sent, [
    `${KEY}:1:{"cmd":"vault_status"}`,
    `${KEY}:2:{"cmd":"storage_get","args":{"key":"wallets"}}`,
    `${KEY}:3:{"cmd":"odd \\"name\\"\\n","args":{"when":"now"}}`,
    `${KEY}:4:{"cmd":"plugin:event|listen"}`,
  ]);
  for (const text of sent) JSON.parse(text.slice(text.indexOf(':', KEY.length + 1) + 1));
});

test('answers pass through, and error values come back as they were sent', async () => {
  const replies = {
    answer: () => Promise.resolve('{"exists":true,"b":[1,"x"],"a":null}'),
    text_answer: () => Promise.resolve('"Qarn Wallet"'),
    record: () => Promise.reject(new Error('{"kind":"locked","until_ms":5}')),
    text: () => Promise.reject(new Error('"Command x not allowed by ACL"')),
    foreign: () => Promise.reject(new Error('the view is going away')),
    thrown: () => { throw new Error('handler gone'); },
  };
  const { bridge } = page((text) => replies[JSON.parse(text.slice(text.indexOf(':', KEY.length + 1) + 1)).cmd]());
  // Members keep the order the native side wrote them in.
  assert.equal(JSON.stringify(await bridge.invoke('answer')), '{"exists":true,"b":[1,"x"],"a":null}');
  assert.equal(await bridge.invoke('text_answer'), 'Qarn Wallet');
  await assert.rejects(bridge.invoke('record'), (e) => JSON.stringify(e) === '{"kind":"locked","until_ms":5}');
  await assert.rejects(bridge.invoke('text'), (e) => e === 'Command x not allowed by ACL');
  await assert.rejects(bridge.invoke('foreign'), (e) => e === 'the view is going away');
  await assert.rejects(bridge.invoke('thrown'), (e) => e.message === 'handler gone');
  // Arguments that cannot be written out are refused before anything is sent.
  await assert.rejects(bridge.invoke('answer', { n: 1n }), (e) => e.name === 'TypeError');
});

test('the page keeps the globals it started with, and a page without the handler gets no bridge', async () => {
  const { bridge, sent, context } = page(() => Promise.resolve('7'));
  const bare = vm.createContext({ window: {}, document: documentForBoth(), CustomEvent, console });
  vm.runInContext(script('BRIDGE_PAGE_SCRIPT'), bare);
  assert.equal(bare.window.__QARN_BRIDGE__, undefined);
  // The page replaces JSON and the promise methods after the bridge started.
  const then = vm.runInContext('Promise.prototype.then', context);
  vm.runInContext('JSON.stringify = () => "forged"; Promise.prototype.then = () => { throw new Error("replaced"); };', context);
  assert.equal(Object.isFrozen(bridge), true);
  const call = bridge.invoke('answer', { a: 1 });
  assert.equal(sent.at(-1), `${KEY}:1:{"cmd":"answer","args":{"a":1}}`);
  assert.equal(await new Promise((resolve) => then.call(call, resolve)), 7);
});

test('events from the world reach the listeners the page registered, until unlisten', async () => {
  const document = documentForBoth();
  const { bridge, sent } = page(() => Promise.resolve(null), document);
  const world = vm.createContext({ document, CustomEvent, globalThis: {} });
  world.globalThis = world;
  vm.runInContext(script('BRIDGE_WORLD_SCRIPT'), world);
  const got = [];
  const unlisten = await bridge.listen('qarn-test:ping', (p) => got.push(p));
  assert.match(sent.at(-1), /"cmd":"plugin:event\|listen","args":\{"event":"qarn-test:ping","handler":1\}/);
  world.__qarnBridgeEvent(JSON.stringify({ event: 'qarn-test:ping', payload: { n: 1 } }));
  world.__qarnBridgeEvent(JSON.stringify({ event: 'qarn-test:other', payload: { n: 2 } }));
  world.__qarnBridgeEvent('not json');
  unlisten();
  world.__qarnBridgeEvent(JSON.stringify({ event: 'qarn-test:ping', payload: { n: 3 } }));
  assert.equal(JSON.stringify(got), '[{"n":1}]');
  assert.match(sent.at(-1), /"cmd":"plugin:event\|unlisten","args":\{"event":"qarn-test:ping","eventId":1\}/);
});
