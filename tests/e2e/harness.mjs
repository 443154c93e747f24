// End-to-end harness: starts a virtual X server, a private D-Bus session and
// WebKitWebDriver, and drives the real executable through plain WebDriver HTTP
// calls. Every wait is bounded. The binary comes from QARN_E2E_BINARY.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const BINARY = process.env.QARN_E2E_BINARY ?? '';
export const DIST = BINARY ? join(dirname(BINARY), 'dist') : '';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export async function waitFor(what, fn, timeoutMs = 15000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function track(child, name) {
  const out = { text: '' };
  child.stdout?.on('data', (d) => (out.text += d));
  child.stderr?.on('data', (d) => (out.text += d));
  child.on('error', (e) => (out.text += `\n[${name}] ${e.message}`));
  return out;
}

function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      child.kill('SIGTERM');
    }
  }
}

/// A virtual display, a D-Bus session and a throwaway home, for one test file.
export class Desktop {
  static async start() {
    const d = new Desktop();
    d.home = mkdtempSync(join(tmpdir(), 'qarn-e2e-'));
    for (let n = 100 + Math.floor(Math.random() * 300), tries = 0; tries < 20; n++, tries++) {
      if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
      d.display = `:${n}`;
      d.xvfb = spawn('Xvfb', [d.display, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
        stdio: 'ignore',
        detached: true,
      });
      const ok = await waitFor('Xvfb', () => existsSync(`/tmp/.X11-unix/X${n}`), 5000).catch(() => false);
      if (ok) break;
      stop(d.xvfb);
    }
    d.dbus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
      detached: true,
    });
    let addr = '';
    d.dbus.stdout.on('data', (b) => (addr += b));
    d.busAddress = (await waitFor('dbus-daemon', () => addr.includes('\n') && addr, 5000)).trim();
    return d;
  }

  env(extra = {}) {
    const env = { ...process.env, HOME: this.home, DISPLAY: this.display, DBUS_SESSION_BUS_ADDRESS: this.busAddress };
    for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'WAYLAND_DISPLAY', 'QARN_DEBUG',
      'WEBKIT_INSPECTOR_SERVER', 'WEBKIT_INSPECTOR_HTTP_SERVER', 'GTK_DEBUG']) delete env[k];
    return { ...env, ...extra };
  }

  get dataDir() {
    return join(this.home, '.local/share/com.qarn.wallet');
  }
  get logFile() {
    return join(this.dataDir, 'logs', 'Qarn Wallet.log');
  }
  readLog() {
    return existsSync(this.logFile) ? readFileSync(this.logFile, 'utf8') : '';
  }

  /// Runs the binary directly (no driver); resolves with the child and its output.
  spawnApp(args = [], extraEnv = {}) {
    const child = spawn(process.env.QARN_E2E_BINARY || BINARY, args, { env: this.env(extraEnv), stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    const out = track(child, 'app');
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    return { child, out, exited, stop: () => stop(child) };
  }

  async stop() {
    stop(this.dbus);
    stop(this.xvfb);
    // Web processes of the app may still be writing for a moment after it ended.
    try {
      rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      // a leftover temporary folder is harmless
    }
  }
}

const ASYNC_SCRIPT_MS = 60_000;

/// A WebDriver session on the real executable.
export class Session {
  static async start(desktop, extraEnv = {}) {
    const s = new Session();
    s.port = await freePort();
    s.driver = spawn('WebKitWebDriver', [`--port=${s.port}`], {
      env: desktop.env(extraEnv),
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    s.driverOut = track(s.driver, 'driver');
    s.base = `http://127.0.0.1:${s.port}`;
    await waitFor('WebKitWebDriver', async () => (await fetch(`${s.base}/status`)).ok, 10000);
    const caps = {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation'] },
          // Page scripts that wait on chain reads through the proxy may take a while on a busy machine.
          timeouts: { script: ASYNC_SCRIPT_MS },
        },
      },
    };
    const r = await s.raw('POST', '/session', caps, 30000);
    s.id = r.value.sessionId;
    return s;
  }

  async raw(method, path, body, timeoutMs = 20000) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json.value ?? json)}`);
    return json;
  }

  async cmd(method, path, body, timeoutMs) {
    return (await this.raw(method, `/session/${this.id}${path}`, body, timeoutMs)).value;
  }
  /// Runs `script` (a function body) in the page and answers its return value.
  exec(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  /// Runs `script`, which calls `arguments[arguments.length - 1](value)` when done.
  execAsync(script, args = []) {
    // The request outlives the driver's own script limit, so that a slow script ends with the driver's answer.
    return this.cmd('POST', '/execute/async', { script, args }, ASYNC_SCRIPT_MS + 5000);
  }
  /// Calls a command from the page; answers {ok, v} as the page's promise settled.
  /// The value travels back as JSON text, so that its member order is the page's.
  async invoke(name, args) {
    const r = await this.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__QARN_BRIDGE__.invoke(arguments[0], arguments[1]).then(
         (v) => done({ ok: true, v: JSON.stringify(v) }),
         (e) => done({ ok: false, v: JSON.stringify(e instanceof Error ? 'Error: ' + e.message : e) }));`,
      [name, args],
    );
    return { ok: r.ok, v: r.v === undefined ? undefined : JSON.parse(r.v) };
  }
  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }
  screenshot() {
    return this.cmd('GET', '/screenshot');
  }
  async waitForPage() {
    return waitFor('the page to load', () =>
      this.exec("return document.readyState === 'complete' && !!document.getElementById('root')?.childElementCount"),
    );
  }
  async close() {
    try {
      if (this.id) await this.raw('DELETE', `/session/${this.id}`, undefined, 10000);
    } catch {
      // the app may already be gone
    }
    stop(this.driver);
  }
}
