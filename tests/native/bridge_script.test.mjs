// The bridge world script's own error path, run in a bare script context with a
// message handler whose post is refused: the reply it builds must be JSON, with
// the call's id only when that id is in the form the native side accepts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const header = readFileSync(new URL('../../src/platform/gtk/bridge_scripts.hpp', import.meta.url), 'utf8');
const worldScript = header.match(/BRIDGE_WORLD_SCRIPT = R"JS\(([\s\S]*?)\)JS"/)[1];

function worldWithRefusingHandler() {
  const listeners = new Map();
  const replies = [];
  class CustomEvent {
    constructor(type, init) { this.type = type; this.detail = init?.detail; }
    initCustomEvent(type, _b, _c, detail) { this.type = type; this.detail = detail; }
  }
  const document = {
    addEventListener: (type, fn) => listeners.set(type, fn),
    dispatchEvent: (ev) => {
      if (ev.type === 'qarn-ipc:reply') replies.push(ev.detail);
      else listeners.get(ev.type)?.(ev);
    },
  };
  const handler = { postMessage: () => Promise.reject(new Error('the handler is gone')) };
  const window = { webkit: { messageHandlers: { qarnIpc: handler } } };
  const context = vm.createContext({ window, document, CustomEvent, globalThis: {} });
  vm.runInContext(worldScript, context);
  const call = async (text) => {
    document.dispatchEvent(new CustomEvent('qarn-ipc:call', { detail: text }));
    await new Promise((resolve) => setImmediate(resolve));
    return JSON.parse(replies.pop());
  };
  return call;
}

test('an error reply names the call only for an id in the page form', async () => {
  const call = worldWithRefusingHandler();
  const cases = [
    ['7', 7],
    ['9007199254740991', 9007199254740991],
    ['01', null],
    ['0', null],
    ['9007199254740992', null],
    ['9999999999999999', null],
    ['1e3', null],
    ['', null],
  ];
  for (const [id, expected] of cases) {
    const reply = await call(`${id}:{"cmd":"vault_status","args":{}}`);
    assert.equal(reply.id, expected, `id ${JSON.stringify(id)}`);
    assert.equal(reply.ok, false);
    assert.equal(reply.v, 'the handler is gone');
  }
  assert.equal((await call('no colon at all')).id, null);
});
