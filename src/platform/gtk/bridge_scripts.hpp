// The two scripts of the page bridge, injected at document start into the top
// frame of every web view that has the bridge.
//
// The message handler "qarnIpc" is registered in the isolated script world
// "qarn-bridge" only, so the page's own world, and every sub-frame, cannot reach
// it. The world script below is the one caller of the handler; the page talks to
// it through DOM events on `document` whose details are strings (objects do not
// cross worlds reliably). Sub-frames get neither script: a cross-origin iframe
// cannot touch the top document, so it cannot reach the bridge at all.
//
// Events on `document`:
//   "qarn-ipc:call"   page  -> world: "<id>:" + JSON {"cmd", "args"}
//   "qarn-ipc:reply"  world -> page : JSON {"id", "ok", "v"} (the native reply text)
//   "qarn-ipc:event"  world -> page : JSON {"event", "payload"} (a native event)
#pragma once

#include <string_view>

namespace qarn_wallet_lib::platform::gtk {

inline constexpr std::string_view BRIDGE_WORLD = "qarn-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "qarnIpc";
/// The function of the isolated world through which native code delivers an event text.
inline constexpr std::string_view BRIDGE_EVENT_FUNCTION = "__qarnBridgeEvent";

/// Runs in the isolated world "qarn-bridge": forwards call texts to the native
/// handler and hands the reply texts and event texts back to the page.
inline constexpr std::string_view BRIDGE_WORLD_SCRIPT = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.qarnIpc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const dispatch = document.dispatchEvent.bind(document);
  const Ev = CustomEvent;
  const initEv = Ev.prototype.initCustomEvent;
  // One event object per kind, re-initialised for every text: a fresh event per
  // call costs an event and a wrapper in each world for the collector to reclaim.
  // An event that is still being dispatched cannot be re-initialised, so a nested
  // send gets a fresh one. The page may touch its own wrapper of these events; the
  // detail is set anew before every dispatch.
  const sender = (type) => {
    let ev = null;
    let busy = false;
    return (text) => {
      if (busy) return void dispatch(new Ev(type, { detail: text }));
      busy = true;
      try {
        if (ev === null) ev = new Ev(type, { detail: text });
        else initEv.call(ev, type, false, false, text);
        dispatch(ev);
      } finally {
        busy = false;
      }
    };
  };
  const sendReply = sender('qarn-ipc:reply');
  const sendEvent = sender('qarn-ipc:event');
  // The call id for an error reply, in the one form the native side accepts too
  // (1 to 2^53 - 1, no leading zero); anything else is answered with id null, so
  // the reply stays JSON and never names another call.
  const idOf = (text) => {
    const colon = text.indexOf(':');
    const id = colon > 0 && colon <= 16 ? text.slice(0, colon) : '';
    return /^[1-9][0-9]*$/.test(id) && Number(id) <= Number.MAX_SAFE_INTEGER ? id : 'null';
  };
  document.addEventListener('qarn-ipc:call', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    post(text).then(
      (reply) => sendReply(String(reply)),
      (err) => sendReply('{"id":' + idOf(text) + ',"ok":false,"v":' +
        JSON.stringify(String((err && err.message) || err)) + '}'),
    );
  });
  globalThis.__qarnBridgeEvent = (text) => sendEvent(text);
})();
)JS";

/// Runs in the page's own world and defines the page's bridge object:
///
///   window.__QARN_BRIDGE__.invoke(name, args) -> Promise
///       resolves with the command's answer; rejects with its error value
///       unchanged (a command error record, an externally tagged error, or a
///       plain text such as "Command x not allowed by ACL").
///   window.__QARN_BRIDGE__.listen(event, handler) -> Promise<unlisten>
///       handler(payload) runs for every delivery of `event` to this view;
///       unlisten() ends the subscription.
///
/// The page's bridge module (web/core/platform/hostBridge.ts) reads this global.
inline constexpr std::string_view BRIDGE_PAGE_SCRIPT = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__QARN_BRIDGE__')) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const parse = (text) => { try { return JSON.parse(text); } catch (_) { return null; } };
  document.addEventListener('qarn-ipc:reply', (e) => {
    const r = typeof e.detail === 'string' ? parse(e.detail) : null;
    if (!r) return;
    const p = pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    if (r.ok) p.resolve(r.v); else p.reject(r.v);
  });
  document.addEventListener('qarn-ipc:event', (e) => {
    const m = typeof e.detail === 'string' ? parse(e.detail) : null;
    if (!m) return;
    for (const l of Array.from(listeners.values())) {
      if (l.event !== m.event) continue;
      try { l.handler(m.payload); } catch (err) { console.error(err); }
    }
  });
  // The call event is re-initialised for every call, like the world's events
  // (a fresh one only when a call is made while the last is still being dispatched).
  const initEv = CustomEvent.prototype.initCustomEvent;
  let callEvent = null;
  let calling = false;
  const sendCall = (text) => {
    if (calling) return void document.dispatchEvent(new CustomEvent('qarn-ipc:call', { detail: text }));
    calling = true;
    try {
      if (callEvent === null) callEvent = new CustomEvent('qarn-ipc:call', { detail: text });
      else initEv.call(callEvent, 'qarn-ipc:call', false, false, text);
      document.dispatchEvent(callEvent);
    } finally {
      calling = false;
    }
  };
  const invoke = (name, args) => {
    const id = nextCall++;
    let text;
    try {
      text = id + ':' + JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(err);
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      sendCall(text);
    });
  };
  const listen = async (event, handler) => {
    const id = nextListener++;
    listeners.set(id, { event, handler });
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (err) {
      listeners.delete(id);
      throw err;
    }
    return () => {
      if (listeners.delete(id)) invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  };
  Object.defineProperty(window, '__QARN_BRIDGE__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace qarn_wallet_lib::platform::gtk
