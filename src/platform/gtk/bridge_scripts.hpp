// The two scripts of the page bridge, injected at document start into the top
// frame of every web view that has the bridge.
//
// Calls: the message handler "qarnIpc" is registered in the page's own world,
// where the page script calls it directly: a round trip is one script message
// and its reply, with no hop through another world. WebKit exposes a handler to
// every frame of the view and does not tell the native side which frame posted,
// so every call text starts with the view's bridge key: 128 bits drawn at
// random when the view got the bridge and written into the page script only.
// The page script is injected into the top frame alone and keeps the key in its
// closure, out of reach of the page's globals; a sub-frame (and anything else
// that did not get the script) has no key, and the native side refuses a
// message without it before reading anything else.
//
// Events: the bridge evaluates script only in the isolated world "qarn-bridge"
// of the top frame, never in the page's world; the world script hands each event
// text to the page as a DOM event on `document` whose detail is a string
// (objects do not cross worlds reliably):
//   "qarn-ipc:event"  world -> page : JSON {"event", "payload"} (a native event)
//
// Call text:  "<key>:<id>:" + JSON {"cmd", "args"} ("args" left out when there are none)
// Answer:     the JSON text of the command's value (or null for null) as the
//             script message's reply, which the page script parses;
// Error:      the script message is rejected with an error whose message is the
//             JSON text of the error value (any other failure keeps its text).
#pragma once

#include <cstddef>
#include <string_view>

namespace qarn_wallet_lib::platform::gtk {

inline constexpr std::string_view BRIDGE_WORLD = "qarn-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "qarnIpc";
/// The function of the isolated world through which native code delivers an event text.
inline constexpr std::string_view BRIDGE_EVENT_FUNCTION = "__qarnBridgeEvent";
/// Length of a view's bridge key: 16 random bytes in unpadded URL-safe base64.
/// Every call carries it, and a script message costs more the longer it is.
inline constexpr std::size_t BRIDGE_KEY_BYTES = 16;
inline constexpr std::size_t BRIDGE_KEY_LENGTH = 22;
/// Where the page script's text takes the view's key.
inline constexpr std::string_view BRIDGE_KEY_SLOT = "@QARN_BRIDGE_KEY@";

/// Runs in the isolated world "qarn-bridge": hands the event texts that native
/// code delivers to the page.
inline constexpr std::string_view BRIDGE_WORLD_SCRIPT = R"JS((() => {
  'use strict';
  const dispatch = document.dispatchEvent.bind(document);
  const Ev = CustomEvent;
  const initEv = Ev.prototype.initCustomEvent;
  // One event object, re-initialised for every text: a fresh event per delivery
  // costs an event and a wrapper in each world for the collector to reclaim. An
  // event that is still being dispatched cannot be re-initialised, so a nested
  // delivery gets a fresh one. The page may touch its own wrapper of the event;
  // the detail is set anew before every dispatch.
  let ev = null;
  let busy = false;
  globalThis.__qarnBridgeEvent = (text) => {
    if (busy) return void dispatch(new Ev('qarn-ipc:event', { detail: text }));
    busy = true;
    try {
      if (ev === null) ev = new Ev('qarn-ipc:event', { detail: text });
      else initEv.call(ev, 'qarn-ipc:event', false, false, text);
      dispatch(ev);
    } finally {
      busy = false;
    }
  };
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
/// Everything the script calls later (the handler's post, JSON, the promise's
/// then) is taken when it starts, before any script of the page has run, so a
/// page that replaces those globals sees neither the key nor other calls.
inline constexpr std::string_view BRIDGE_PAGE_SCRIPT = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__QARN_BRIDGE__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.qarnIpc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const reject = Promise.reject.bind(Promise);
  const prefix = '@QARN_BRIDGE_KEY@' + ':';
  const plain = /^[A-Za-z0-9_:|-]*$/;
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  // An answer comes as its JSON text (null as null); a refused call's error
  // carries the JSON text of the error value, and an error that is not ours (the
  // view is going away, say) keeps its own text.
  const answer = (text) => (text === null ? null : parse(text));
  const refusal = (err) => {
    const text = err && typeof err.message === 'string' ? err.message : String(err);
    try { return reject(parse(text)); } catch (_) { return reject(text); }
  };
  document.addEventListener('qarn-ipc:event', (e) => {
    let m = null;
    try { m = typeof e.detail === 'string' ? parse(e.detail) : null; } catch (_) { m = null; }
    if (!m) return;
    for (const l of Array.from(listeners.values())) {
      if (l.event !== m.event) continue;
      try { l.handler(m.payload); } catch (err) { console.error(err); }
    }
  });
  const invoke = (name, args) => {
    let sent;
    try {
      // The text of {"cmd": name, "args": args}, written out: a command name of
      // plain characters needs no escaping, and no arguments are sent as none,
      // which the native side reads as {}.
      const cmd = String(name);
      const head = prefix + nextCall++ + (plain.test(cmd) ? ':{"cmd":"' + cmd + '"' : ':{"cmd":' + stringify(cmd));
      const rest = args === undefined ? undefined : stringify(args);
      sent = post(rest === undefined ? head + '}' : head + ',"args":' + rest + '}');
    } catch (err) {
      return reject(err);
    }
    return then.call(sent, answer, refusal);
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
      if (listeners.delete(id)) then.call(invoke('plugin:event|unlisten', { event, eventId: id }), undefined, () => {});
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
