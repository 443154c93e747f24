// End-to-end harness: starts a virtual X server, a private D-Bus session and
// WebKitWebDriver, and drives the real executable through plain WebDriver HTTP
// calls. Every wait is bounded. The binary comes from QARN_E2E_BINARY.
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const BINARY = process.env.QARN_E2E_BINARY ?? '';
export const DIST = BINARY ? join(dirname(BINARY), 'dist') : '';
/** The `skip` option of every test that needs the executable. */
export const skip = !BINARY && 'QARN_E2E_BINARY is not set';
/** The version the build carries, as web/package.json states it. */
export const APP_VERSION = JSON.parse(readFileSync(new URL('../../web/package.json', import.meta.url), 'utf8')).version;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
/** The longest a window lookup or capture may take. */
const CAPTURE_MS = 10_000;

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
  /// The log's last `lines` lines.
  logTail(lines = 15) {
    return this.readLog().split('\n').slice(-lines).join('\n');
  }
  /// The id of a mapped window named exactly `name` on this display, or null. Bounded: never waits on the X server for long.
  findWindow(name) {
    let tree = '';
    try {
      tree = execFileSync('xwininfo', ['-display', this.display, '-root', '-tree'], { encoding: 'utf8', timeout: CAPTURE_MS, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      return null;
    }
    // Lines read: 0x1e00003 "Window name": ("class" "Class")  800x600+0+0  +0+0
    for (const line of tree.split('\n')) {
      const m = /^\s*(0x[0-9a-f]+) "((?:[^"\\]|\\.)*)":/.exec(line);
      if (m && m[2] === name) return m[1];
    }
    return null;
  }

  /// Captures the top-level window named `name` into `file`; false while there is none. Finds the
  /// window first and gives the capture at most CAPTURE_MS, so a capture can never hold the test run.
  captureWindow(name, file) {
    const id = this.findWindow(name);
    if (id === null) return false;
    try {
      execFileSync('import', ['-display', this.display, '-window', id, file], { stdio: 'ignore', timeout: CAPTURE_MS, killSignal: 'SIGKILL' });
      return existsSync(file) && statSync(file).size > 0;
    } catch {
      return false;
    }
  }

  /// Whether a program started on this desktop (by the driver or directly) still runs.
  programRunning() {
    for (const pid of readdirSync('/proc')) {
      if (!/^\d+$/.test(pid)) continue;
      try {
        if (readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${this.home}`)
          && readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0] === (process.env.QARN_E2E_BINARY || BINARY)) return true;
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
    return false;
  }

  /// Runs the binary directly (no driver); resolves with the child and its output.
  spawnApp(args = [], extraEnv = {}, binary = process.env.QARN_E2E_BINARY || BINARY) {
    const child = spawn(binary, args, { env: this.env(extraEnv), stdio: ['ignore', 'pipe', 'pipe'], detached: true });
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

/// A WebDriver session on the real executable (or on `binary`), with the page helpers the tests share.
export class Session {
  static async start(desktop, extraEnv = {}, { binary = BINARY, scriptMs = ASYNC_SCRIPT_MS } = {}) {
    const s = new Session();
    s.desktop = desktop;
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
          'webkitgtk:browserOptions': { binary, args: ['--automation'] },
          // Page scripts that wait on chain reads through the proxy may take a while on a busy machine.
          timeouts: { script: scriptMs },
        },
      },
    };
    const r = await s.raw('POST', '/session', caps, 30000);
    s.id = r.value.sessionId;
    return s;
  }

  /// Starts a session and waits for its page to load (closing it again if the page never does).
  static async open(desktop, extraEnv = {}, options = {}) {
    const s = await Session.start(desktop, extraEnv, options);
    try {
      await s.waitForPage();
    } catch (e) {
      await s.close();
      throw e;
    }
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
  /// The driver's screenshot waits for the view's next paint, and a still page that
  /// paints without GPU compositing (the wallet's main view) has none: so a corner
  /// pixel is flickered at an alpha no capture shows, for about two seconds.
  async screenshot() {
    await this.exec(
      `const d = document.createElement('div');
       d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
       document.documentElement.appendChild(d);
       let n = 0;
       const t = setInterval(() => {
         d.style.background = n++ % 2 ? 'transparent' : 'rgba(0,0,0,0.004)';
         if (n > 40) { clearInterval(t); d.remove(); }
       }, 50);
       return true;`,
    );
    return this.cmd('GET', '/screenshot');
  }
  async waitForPage() {
    return waitFor('the page to load', () =>
      this.exec("return document.readyState === 'complete' && !!document.getElementById('root')?.childElementCount"),
    );
  }

  /// Whether an element with this data-testid is in the page.
  present(testId) {
    return this.exec(`return !!document.querySelector('[data-testid="${testId}"]')`);
  }
  /// Whether the page's visible text includes `text`.
  shows(text) {
    return this.exec('return document.body.innerText.includes(arguments[0])', [text]);
  }
  /// The text of the first element matching `css`, or null.
  textOf(css) {
    return this.exec(`return document.querySelector(arguments[0])?.textContent ?? null`, [css]);
  }
  /// The visible text of the element matching `within` (the whole body where there is none).
  pageText(within = 'body') {
    return this.exec('return (document.querySelector(arguments[0]) ?? document.body).innerText', [within]);
  }
  /// Clicks, from the page's script, the first enabled element matching `selector` whose text is `label`.
  async clickButton(label, selector = 'button') {
    await waitFor(`the button "${label}"`, () =>
      this.exec(
        `const b = [...document.querySelectorAll(arguments[1])].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
         if (b) b.click();
         return !!b;`,
        [label, selector],
      ),
    );
  }
  /// Clicks the enabled button whose text is `label` through WebDriver, as a pointer does.
  async pressButton(label) {
    await waitFor(`the button "${label}"`, () =>
      this.exec(
        `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
         if (b) b.setAttribute('data-e2e-target', '1');
         return !!b;`,
        [label],
      ),
    );
    await this.clickElement('[data-e2e-target="1"]');
    await this.exec(`document.querySelectorAll('[data-e2e-target]').forEach((x) => x.removeAttribute('data-e2e-target')); return true;`);
  }
  /// Clicks the first element matching `css` through WebDriver, once it is there.
  async clickElement(css) {
    const el = await waitFor(`element ${css}`, () => this.find(css));
    await this.cmd('POST', `/element/${el}/click`, {});
  }
  /// Clicks, from the page's script, the element with this data-testid once it is there.
  async clickTestId(testId) {
    await waitFor(`the element ${testId}`, () => this.exec(`const e = document.querySelector('[data-testid="${testId}"]'); if (e) e.click(); return !!e;`));
  }
  /// Types `text` into the field matching `css` once it is enabled; `clear` empties it first.
  async typeInto(css, text, { clear = false } = {}) {
    const el = await waitFor(`the field ${css}`, async () => {
      const ready = await this.exec(`const i = document.querySelector(arguments[0]); return !!i && !i.disabled;`, [css]);
      return ready && this.find(css);
    });
    if (clear) await this.cmd('POST', `/element/${el}/clear`, {});
    await this.cmd('POST', `/element/${el}/value`, { text });
  }
  /// Sets the select element matching `css` to `value` the way React hears a choice; answers whether it took.
  choose(css, value) {
    return this.exec(
      `const s = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[1]);
       s.dispatchEvent(new Event('change', { bubbles: true }));
       return s.value === arguments[1];`,
      [css, value],
    );
  }
  /// Moves the page's router to `path` as a link inside the page would.
  goTo(path) {
    return this.exec(`history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate')); return true;`, [path]);
  }
  /// Calls `method` of the test hooks the page build keeps on `window[global]`; answers its value (null for none) or {error}.
  /// The page installs its hooks as its start-up finishes, which may be after its first screen shows: a missing
  /// global is waited for a while before it counts as absent from this build.
  async hook(global, method, ...args) {
    await waitFor(`the test hooks ${global}`, () => this.exec('return !!window[arguments[0]]', [global]), 15000).catch(() => {});
    return this.execAsync(
      `const done = arguments[arguments.length - 1];
       const h = window[arguments[0]];
       if (!h) return done({ error: 'no test hooks ' + arguments[0] + ' in this page build' });
       Promise.resolve(h[arguments[1]](...arguments[2])).then((v) => done(v ?? null), (e) => done({ error: String(e) }));`,
      [global, method, args],
    );
  }
  /// Runs `fn`; a failure names `what` and adds the page's text and the log's last `logLines` lines (once, however deep).
  async explain(what, fn, logLines = 15) {
    try {
      return await fn();
    } catch (e) {
      if (e.message.includes('\npage: ')) throw e;
      throw new Error(`${what}: ${e.message}\npage: ${await this.pageText().catch(() => '?')}\nlog: ${this.desktop?.logTail(logLines) ?? '?'}`);
    }
  }
  /// Waits until the page shows `text`; a timeout adds the page's text and `detail()`.
  async see(text, timeoutMs = 15000, detail = () => '') {
    try {
      await waitFor(`"${text}"`, () => this.shows(text), timeoutMs);
    } catch (e) {
      throw new Error(`${e.message}\npage: ${await this.pageText().catch(() => '?')}${detail()}`);
    }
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
