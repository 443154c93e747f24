// The script injected into every dApp page at document start, in the top frame
// only. It talks to the wallet through the bridge object of the dApp view
// (window.__QARN_BRIDGE__, whose one allowed command is dapp_bridge_post), holds
// the document token that the wallet hands the page, and offers the page an
// EIP-1193 provider as window.ethereum. It keeps its own references to every
// built-in it uses, taken before any page script runs, so a page that replaces
// JSON, timers or history afterwards cannot change how the script behaves.
(function (config) {
  'use strict';
  var win = window;
  try {
    if (win.top !== win) return;
  } catch (_) {
    return;
  }
  var bridge = win.__QARN_BRIDGE__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  var invoke = bridge.invoke;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var stringify = JSON.stringify;
  var parseJson = JSON.parse;
  var setTimer = win.setTimeout.bind(win);
  var clearTimer = win.clearTimeout.bind(win);
  var now = Date.now;
  var isArray = Array.isArray;
  var ErrorCtor = Error;
  var PromiseCtor = Promise;
  var tokenPattern = /^[0-9a-f]{32}$/;
  var testToken = RegExp.prototype.test.bind(tokenPattern);
  var historyBack = History.prototype.back.bind(win.history);
  var historyForward = History.prototype.forward.bind(win.history);
  var addListener = win.addEventListener.bind(win);
  var dispatch = win.dispatchEvent.bind(win);
  var CustomEventCtor = win.CustomEvent;
  var randomValues = win.crypto.getRandomValues.bind(win.crypto);
  var toBase64 = win.btoa.bind(win);
  var fromBase64 = win.atob.bind(win);
  var Uint8ArrayCtor = Uint8Array;

  var HELLO_WINDOW_MS = 10000;
  var TOKEN_WAIT_MS = 10000;
  var TITLE_MAX = 256;
  var DATA_ICON_MAX = 32768;
  var ICON_MAX = 2048;

  function define(name, value) {
    try {
      defineProperty(win, name, { value: value, writable: false, configurable: false, enumerable: false });
    } catch (_) {
      // already defined by an earlier run of this script in the same document
    }
  }

  // ---- document token and hello ----

  var token = null;
  var helloStartedAt = 0;
  var helloTimer = null;
  var helloDelay = 1000;
  var waiting = [];

  function sendHello() {
    try {
      PromiseCtor.resolve(invoke('dapp_bridge_post', { message: '{"kind":"hello"}' })).catch(function () {});
    } catch (_) {
      // the bridge refused to take the call; the next hello tries again
    }
  }

  function stopHello() {
    if (helloTimer !== null) clearTimer(helloTimer);
    helloTimer = null;
  }

  function scheduleHello() {
    var at = helloStartedAt;
    var elapsed = now() - at;
    var next = elapsed + helloDelay;
    if (next > HELLO_WINDOW_MS) {
      helloTimer = null;
      return;
    }
    helloTimer = setTimer(function () {
      helloTimer = null;
      if (token !== null) return;
      sendHello();
      helloDelay *= 2;
      scheduleHello();
    }, helloDelay);
  }

  // Hellos at the start and after 1 s, 2 s, 4 s ... while no token has come,
  // for at most 10 s from the start of the sequence.
  function startHello() {
    stopHello();
    helloStartedAt = now();
    helloDelay = 1000;
    sendHello();
    scheduleHello();
  }

  function flushWaiting() {
    var list = waiting;
    waiting = [];
    for (var i = 0; i < list.length; i++) {
      clearTimer(list[i].timer);
      list[i].send();
    }
  }

  define('__qarnDocToken', function (t) {
    try {
      if (typeof t !== 'string' || t.length !== 32 || !testToken(t)) return;
      token = t;
      stopHello();
      flushWaiting();
    } catch (_) {
      // never throws into the wallet's script
    }
  });

  // Runs `send` once a token is held; fails with `onTimeout` when none comes within 10 s.
  function whenToken(send, onTimeout) {
    if (token !== null) return send();
    var entry = { send: send, timer: null };
    entry.timer = setTimer(function () {
      var i = waiting.indexOf(entry);
      if (i >= 0) waiting.splice(i, 1);
      onTimeout();
    }, TOKEN_WAIT_MS);
    waiting.push(entry);
    startHello();
  }

  function refusalKind(e) {
    return e && typeof e === 'object' && typeof e.kind === 'string' ? e.kind : '';
  }

  // Sends one message that needs the token. A stale_document or not_committed
  // refusal drops the token, waits for a new one and sends the message once more.
  function post(build, onRefused) {
    var resent = false;
    var attempt = function () {
      var sentWith = token;
      var text;
      try {
        text = stringify(build(sentWith));
      } catch (err) {
        onRefused({ kind: 'unserialisable' });
        return;
      }
      PromiseCtor.resolve()
        .then(function () {
          return invoke('dapp_bridge_post', { message: text });
        })
        .catch(function (e) {
          var kind = refusalKind(e);
          if ((kind === 'stale_document' || kind === 'not_committed') && !resent) {
            resent = true;
            if (token === sentWith) token = null;
            whenToken(attempt, function () {
              onRefused(e);
            });
            return;
          }
          onRefused(e);
        });
    };
    whenToken(attempt, function () {
      onRefused({ kind: 'not_committed' });
    });
  }

  // ---- requests and host messages ----

  var nextId = 1;
  var pending = {};

  function providerError(code, message, data) {
    var e = new ErrorCtor(message);
    e.code = code;
    if (data !== undefined) e.data = data;
    return e;
  }

  function refusalError(e) {
    var kind = refusalKind(e);
    if (kind === 'rate_limited') return providerError(-32005, 'Qarn is receiving too many requests from this page.');
    if (kind === 'stale_document' || kind === 'not_committed') return providerError(4900, 'Qarn has not connected this page.');
    return providerError(-32603, 'Internal error.');
  }

  function rpc(method, params) {
    return new PromiseCtor(function (resolve, reject) {
      var id = nextId++;
      pending[id] = { resolve: resolve, reject: reject };
      post(
        function (t) {
          return { kind: 'rpc', token: t, id: id, method: method, params: params === undefined ? [] : params };
        },
        function (e) {
          if (!pending[id]) return;
          delete pending[id];
          reject(refusalError(e));
        },
      );
    });
  }

  var listeners = {};
  function emit(name, value) {
    var list = listeners[name];
    if (!list) return;
    list = list.slice();
    for (var i = 0; i < list.length; i++) {
      try {
        list[i](value);
      } catch (_) {
        // one listener's failure does not stop the others
      }
    }
  }

  var chainId = config && typeof config.chainId === 'string' ? config.chainId : '0x1';
  var accounts = [];
  var solanaAccounts = [];
  var connected = false;
  // Whether the page may have seen chainId: a chain that the host names before that is taken without chainChanged.
  var chainSeen = false;

  /** The provider can serve requests for its chain (EIP-1193 connect), told once until a disconnect. */
  function becomeConnected() {
    if (connected) return;
    connected = true;
    chainSeen = true;
    emit('connect', { chainId: chainId });
  }

  /** The chain the host or an eth_chainId answer names; a change the page could have seen is chainChanged. */
  function takeChain(next) {
    if (next !== chainId) {
      chainId = next;
      if (chainSeen) emit('chainChanged', chainId);
    }
  }

  function setAccounts(list) {
    var next = [];
    for (var i = 0; i < list.length; i++) if (typeof list[i] === 'string') next.push(list[i]);
    var changed = next.length !== accounts.length;
    for (var j = 0; !changed && j < next.length; j++) changed = next[j] !== accounts[j];
    accounts = next;
    if (changed) emit('accountsChanged', next.slice());
  }

  function settle(p, msg) {
    if (Object.prototype.hasOwnProperty.call(msg, 'error')) {
      var er = msg.error;
      if (er && typeof er === 'object' && typeof er.code === 'number' && er.code % 1 === 0 && typeof er.message === 'string') {
        p.reject(providerError(er.code, er.message, er.data));
      } else {
        p.reject(providerError(-32603, 'Internal error.'));
      }
    } else {
      p.resolve(msg.result);
    }
  }

  define('__qarnOnHostMessage', function (t, json) {
    try {
      if (token === null || t !== token) return;
      if (typeof json !== 'string') return;
      var msg;
      try {
        msg = parseJson(json);
      } catch (_) {
        return;
      }
      if (!msg || typeof msg !== 'object' || isArray(msg)) return;
      var id = msg.id;
      if ((typeof id === 'number' || typeof id === 'string') && Object.prototype.hasOwnProperty.call(pending, id)) {
        var p = pending[id];
        delete pending[id];
        settle(p, msg);
        return;
      }
      if (msg.update === 'chain' && typeof msg.data === 'string') {
        takeChain(msg.data);
        becomeConnected();
        return;
      }
      if (msg.update === 'accounts' && isArray(msg.data)) {
        setAccounts(msg.data);
        return;
      }
      if (msg.update === 'solanaAccounts' && isArray(msg.data)) {
        var sol = [];
        for (var k = 0; k < msg.data.length; k++) if (typeof msg.data[k] === 'string') sol.push(msg.data[k]);
        solanaAccounts = sol;
        emit('solanaAccountsChanged', sol.slice());
        // A connected Solana dApp follows the wallet's accounts; one that has not connected learns nothing.
        if (solConnected || sol.length === 0) setSolanaWalletAccounts(sol);
        return;
      }
      switch (msg.event) {
        case 'accountsChanged':
          if (isArray(msg.data)) setAccounts(msg.data);
          return;
        case 'connect':
          connected = false;
          becomeConnected();
          return;
        case 'disconnect':
          connected = false;
          emit('disconnect', providerError(4900, 'Qarn has disconnected this page.'));
          return;
        case 'message':
          emit('message', { type: typeof msg.type === 'string' ? msg.type : 'message', data: msg.data });
          return;
        default:
          return;
      }
    } catch (_) {
      // never throws into the wallet's script
    }
  });

  define('__qarnBack', function () {
    historyBack();
  });
  define('__qarnForward', function () {
    historyForward();
  });

  // ---- the page's provider ----

  function request(args) {
    if (!args || typeof args !== 'object' || typeof args.method !== 'string') {
      return PromiseCtor.reject(providerError(-32602, 'The request needs a method.'));
    }
    var params = args.params;
    if (params !== undefined && (params === null || typeof params !== 'object')) {
      return PromiseCtor.reject(providerError(-32602, 'The params must be an array or an object.'));
    }
    var method = args.method;
    return rpc(method, params).then(function (result) {
      if ((method === 'eth_requestAccounts' || method === 'eth_accounts') && isArray(result)) setAccounts(result);
      if (method === 'wallet_requestPermissions' && isArray(result) && result[0] && isArray(result[0].caveats)) {
        var c = result[0].caveats[0];
        if (c && isArray(c.value)) setAccounts(c.value);
      }
      if (method === 'eth_chainId' && typeof result === 'string') {
        takeChain(result);
        becomeConnected();
      }
      if (method === 'eth_requestAccounts') becomeConnected();
      return result;
    });
  }

  function on(name, fn) {
    if (typeof fn !== 'function') return provider;
    (listeners[name] || (listeners[name] = [])).push(fn);
    return provider;
  }
  function removeListener(name, fn) {
    var list = listeners[name];
    if (!list) return provider;
    var i = list.indexOf(fn);
    if (i >= 0) list.splice(i, 1);
    return provider;
  }

  var provider = freeze({
    isQarn: true,
    request: request,
    on: on,
    addListener: on,
    removeListener: removeListener,
    off: removeListener,
    isConnected: function () {
      return token !== null;
    },
    get chainId() {
      chainSeen = true;
      return chainId;
    },
    get selectedAddress() {
      return accounts.length ? accounts[0] : null;
    },
    get solanaAccounts() {
      return solanaAccounts.slice();
    },
  });
  define('ethereum', provider);

  // ---- discovery (EIP-6963) ----

  // A version 4 UUID, new for every page load.
  function uuid4() {
    var b = new Uint8Array(16);
    randomValues(b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var h = '';
    for (var i = 0; i < 16; i++) {
      h += (b[i] < 16 ? '0' : '') + b[i].toString(16);
      if (i === 3 || i === 5 || i === 7 || i === 9) h += '-';
    }
    return h;
  }

  var announcement = freeze({
    info: freeze({
      uuid: uuid4(),
      name: 'Qarn Wallet',
      icon: config && typeof config.icon === 'string' ? config.icon : '',
      rdns: 'com.qarn.wallet',
    }),
    provider: provider,
  });

  function announce() {
    try {
      dispatch(new CustomEventCtor('eip6963:announceProvider', { detail: announcement }));
    } catch (_) {
      // a page that cannot take the event finds the provider as window.ethereum
    }
  }
  addListener('eip6963:requestProvider', announce);
  announce();

  // ---- the Solana wallet (wallet-standard) ----

  var SOLANA_CHAIN = config && typeof config.solanaChain === 'string' ? config.solanaChain : 'solana:mainnet';
  var SOLANA_FEATURES = ['solana:signAndSendTransaction', 'solana:signTransaction', 'solana:signMessage'];
  var BASE58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';
  var solConnected = false;
  var solWalletAccounts = [];
  var solListeners = [];

  function base58Bytes(text) {
    var bytes = [0];
    for (var i = 0; i < text.length; i++) {
      var v = BASE58.indexOf(text[i]);
      if (v < 0) return null;
      for (var j = 0; j < bytes.length; j++) {
        v += bytes[j] * 58;
        bytes[j] = v & 0xff;
        v >>= 8;
      }
      while (v > 0) {
        bytes.push(v & 0xff);
        v >>= 8;
      }
    }
    for (var k = 0; k < text.length && text[k] === '1'; k++) bytes.push(0);
    var out = new Uint8ArrayCtor(bytes.length);
    for (var m = 0; m < bytes.length; m++) out[m] = bytes[bytes.length - 1 - m];
    return out;
  }

  function bytesToBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return toBase64(s);
  }

  function base64ToBytes(text) {
    var s = fromBase64(text);
    var out = new Uint8ArrayCtor(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  function solanaAccount(address) {
    var key = base58Bytes(address);
    if (!key || key.length !== 32) return null;
    return freeze({ address: address, publicKey: key, chains: freeze([SOLANA_CHAIN]), features: freeze(SOLANA_FEATURES.slice()) });
  }

  function setSolanaWalletAccounts(list) {
    var next = [];
    for (var i = 0; i < list.length; i++) {
      var same = null;
      for (var j = 0; j < solWalletAccounts.length; j++) if (solWalletAccounts[j].address === list[i]) same = solWalletAccounts[j];
      var a = same || solanaAccount(list[i]);
      if (a) next.push(a);
    }
    var changed = next.length !== solWalletAccounts.length;
    for (var k = 0; !changed && k < next.length; k++) changed = next[k] !== solWalletAccounts[k];
    solWalletAccounts = next;
    if (!changed) return;
    var ls = solListeners.slice();
    for (var m = 0; m < ls.length; m++) {
      try {
        ls[m]({ accounts: next.slice() });
      } catch (_) {
        // one listener's failure does not stop the others
      }
    }
  }

  function accountOf(input) {
    var a = input && input.account;
    return a && typeof a.address === 'string' ? a.address : '';
  }

  function bytesOf(v, what) {
    if (!(v instanceof Uint8ArrayCtor)) throw providerError(-32602, what + ' must be a Uint8Array.');
    return v;
  }

  // Each input in turn, so that the person sees one prompt at a time.
  function eachInput(inputs, one) {
    var results = [];
    var chain = PromiseCtor.resolve();
    for (var i = 0; i < inputs.length; i++) {
      (function (input) {
        chain = chain.then(function () {
          return one(input).then(function (r) {
            results.push(r);
          });
        });
      })(inputs[i]);
    }
    return chain.then(function () {
      return results;
    });
  }

  var solanaWallet = freeze({
    version: '1.0.0',
    name: 'Qarn Wallet',
    icon: config && typeof config.icon === 'string' ? config.icon : '',
    chains: freeze([SOLANA_CHAIN]),
    get accounts() {
      return solWalletAccounts.slice();
    },
    features: freeze({
      'standard:connect': freeze({
        version: '1.0.0',
        connect: function (input) {
          return rpc('solana_connect', { silent: !!(input && input.silent) }).then(function (r) {
            var list = r && isArray(r.accounts) ? r.accounts : [];
            if (list.length) solConnected = true;
            setSolanaWalletAccounts(list);
            return { accounts: solWalletAccounts.slice() };
          });
        },
      }),
      'standard:disconnect': freeze({
        version: '1.0.0',
        disconnect: function () {
          solConnected = false;
          setSolanaWalletAccounts([]);
          return PromiseCtor.resolve();
        },
      }),
      'standard:events': freeze({
        version: '1.0.0',
        on: function (event, listener) {
          if (event !== 'change' || typeof listener !== 'function') return function () {};
          solListeners.push(listener);
          return function () {
            var i = solListeners.indexOf(listener);
            if (i >= 0) solListeners.splice(i, 1);
          };
        },
      }),
      'solana:signMessage': freeze({
        version: '1.0.0',
        signMessage: function () {
          return eachInput(arguments, function (input) {
            var message = bytesOf(input && input.message, 'The message');
            return rpc('solana_signMessage', { account: accountOf(input), message: bytesToBase64(message) }).then(function (r) {
              return { signedMessage: message, signature: base64ToBytes(r.signature) };
            });
          });
        },
      }),
      'solana:signTransaction': freeze({
        version: '1.0.0',
        supportedTransactionVersions: freeze(['legacy', 0]),
        signTransaction: function () {
          return eachInput(arguments, function (input) {
            var tx = bytesOf(input && input.transaction, 'The transaction');
            var params = { account: accountOf(input), transaction: bytesToBase64(tx), chain: (input && input.chain) || SOLANA_CHAIN };
            return rpc('solana_signTransaction', params).then(function (r) {
              return { signedTransaction: base64ToBytes(r.transaction) };
            });
          });
        },
      }),
      'solana:signAndSendTransaction': freeze({
        version: '1.0.0',
        supportedTransactionVersions: freeze(['legacy', 0]),
        signAndSendTransaction: function () {
          return eachInput(arguments, function (input) {
            var tx = bytesOf(input && input.transaction, 'The transaction');
            var params = { account: accountOf(input), transaction: bytesToBase64(tx), chain: (input && input.chain) || SOLANA_CHAIN };
            return rpc('solana_signAndSendTransaction', params).then(function (r) {
              return { signature: base64ToBytes(r.signature) };
            });
          });
        },
      }),
    }),
  });

  // The wallet-standard registration: announced now, and to every app that says it is ready later.
  var registerWith = function (api) {
    try {
      if (api && typeof api.register === 'function') api.register(solanaWallet);
    } catch (_) {
      // the app refused the wallet; nothing else to do
    }
  };
  try {
    dispatch(new CustomEventCtor('wallet-standard:register-wallet', { detail: registerWith }));
  } catch (_) {
    // a page that cannot take the event finds no Solana wallet
  }
  addListener('wallet-standard:app-ready', function (e) {
    if (e && e.detail) registerWith(e.detail);
  });

  // ---- title, icon and outside links ----

  function cutTitle(text) {
    var out = '';
    var count = 0;
    for (var i = 0; i < text.length && count < TITLE_MAX; i++) {
      var c = text.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        var d = text.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) {
          out += text[i] + text[i + 1];
          i++;
          count++;
          continue;
        }
      }
      out += text[i];
      count++;
    }
    return out;
  }

  function pageIcon() {
    var links = document.querySelectorAll('link[rel~="icon"]');
    if (!links.length) return '';
    var href = links[links.length - 1].href;
    if (typeof href !== 'string') return '';
    var max = href.slice(0, 5) === 'data:' ? DATA_ICON_MAX : ICON_MAX;
    return href.length > max ? '' : href;
  }

  function sendMeta() {
    var title = cutTitle(String(document.title || ''));
    var icon = pageIcon();
    post(
      function (t) {
        return { kind: 'meta', token: t, title: title, icon: icon };
      },
      function () {},
    );
  }

  function openExternal(url) {
    post(
      function (t) {
        return { kind: 'open_external', token: t, url: url };
      },
      function () {},
    );
  }

  // Links meant for a new window (target=_blank) go out through the wallet,
  // which asks before opening them in the system browser.
  addListener(
    'click',
    function (e) {
      var el = e.target;
      while (el && el.nodeType === 1 && el.tagName !== 'A') el = el.parentNode;
      if (!el || el.nodeType !== 1 || el.tagName !== 'A') return;
      var target = el.getAttribute('target');
      if (!target || target === '_self' || target === '_top' || target === '_parent') return;
      var href = el.href;
      if (typeof href !== 'string' || href.slice(0, 8) !== 'https://') return;
      e.preventDefault();
      openExternal(href);
    },
    true,
  );

  addListener('load', sendMeta);
  addListener('pageshow', function (e) {
    if (e && e.persisted) startHello();
  });

  startHello();
})(/*QARN_PROVIDER_CONFIG*/ null);
