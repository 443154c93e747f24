// The shell's start-up as a person and the disk see it: the window, the log
// file, the served page with its content security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { APP_VERSION, DIST, Desktop, Session, skip, waitFor } from './harness.mjs';
import { saveShot } from './wallet.mjs';

let desktop;
let session;

function distFiles(dir = DIST) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? distFiles(p) : [p];
  });
}

before(async () => {
  if (skip) return;
  desktop = await Desktop.start();
  session = await Session.open(desktop);
});

after(async () => {
  await session?.close();
  await desktop?.stop();
});

test('the main window opens centred at 1480 x 920 and cannot shrink below 1024 x 600', { skip }, async () => {
  const rect = await session.cmd('GET', '/window/rect');
  assert.deepEqual(rect, { x: (1600 - 1480) / 2, y: (1000 - 920) / 2, width: 1480, height: 920 });
  assert.equal(await session.cmd('GET', '/title'), 'Qarn Wallet');
  const small = await session.cmd('POST', '/window/rect', { width: 800, height: 500 });
  assert.equal(small.width, 1024);
  assert.equal(small.height, 600);
  await session.cmd('POST', '/window/rect', { width: 1480, height: 920 });
  await saveShot(session, 'main-window.png');
});

test('the log file holds the version line with a UTC stamp', { skip }, async () => {
  const text = await waitFor('the log line', () => desktop.readLog().includes(`[app] v${APP_VERSION}`) && desktop.readLog());
  const line = text.split('\n').find((l) => l.includes(`[app] v${APP_VERSION}`));
  const version = APP_VERSION.replaceAll('.', '\\.');
  assert.match(line, new RegExp(String.raw`^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[qarn_wallet_lib\]\[INFO\] \[app\] v${version} log level INFO \(QARN_DEBUG=1 for debug\)$`));
  const stamp = line.slice(1, 11) + 'T' + line.slice(13, 21) + 'Z';
  assert.ok(Math.abs(Date.now() - Date.parse(stamp)) < 10 * 60 * 1000, `stamp ${stamp} is not UTC now`);
});

test('the shell and unknown routes carry the policy with this build\'s script hashes', { skip }, async () => {
  const hashes = distFiles()
    .filter((p) => p.endsWith('.js'))
    // In the asset table's order: keys compared byte by byte, so "ThorName..." comes before "index...".
    .sort((a, b) => {
      const [x, y] = ['/' + relative(DIST, a), '/' + relative(DIST, b)];
      return x < y ? -1 : x > y ? 1 : 0;
    })
    .map((p) => `'sha256-${createHash('sha256').update(readFileSync(p)).digest('base64')}'`);
  assert.ok(hashes.length > 0);
  const expected =
    "default-src 'self' ipc: app://localhost; script-src 'self' " + hashes.join(' ') +
    "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; connect-src 'self' ipc: app://localhost https: wss:; " +
    "font-src 'self' data:; frame-ancestors 'none'; base-uri 'self'; form-action 'none'; object-src 'none'";
  for (const path of ['/', '/wallet/swap/success']) {
    const r = await session.execAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0]).then(async (r) => done({ csp: r.headers.get('content-security-policy'),
         type: r.headers.get('content-type'), body: await r.text() }), (e) => done({ error: String(e) }));`,
      [path],
    );
    assert.equal(r.csp, expected, path);
    assert.equal(r.type, 'text/html');
    assert.equal(r.body, readFileSync(join(DIST, 'index.html'), 'utf8'));
  }
});

test('scripts, styles and images come back byte-identical with no policy', { skip }, async () => {
  const files = distFiles().filter((p) => !p.endsWith('.html')).slice(0, 6);
  for (const file of files) {
    const key = '/' + relative(DIST, file);
    const r = await session.execAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0]).then(async (r) => {
         const d = await crypto.subtle.digest('SHA-256', await r.arrayBuffer());
         done({ csp: r.headers.get('content-security-policy'), digest: btoa(String.fromCharCode(...new Uint8Array(d))) });
       }, (e) => done({ error: String(e) }));`,
      [key],
    );
    assert.equal(r.csp, null, key);
    assert.equal(r.digest, createHash('sha256').update(readFileSync(file)).digest('base64'), key);
  }
});

test('an inline script and a string eval are refused in the page', { skip }, async () => {
  const r = await session.execAsync(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    let evalResult;
    try { evalResult = String(eval('1 + 1')); } catch (e) { evalResult = e.name; }
    setTimeout('window.__timerRan = true', 0);
    setTimeout(() => done({ inline: window.__inlineRan === true, timer: window.__timerRan === true, evalResult, violations }), 300);
  `);
  assert.equal(r.inline, false);
  assert.equal(r.timer, false);
  assert.equal(r.evalResult, 'EvalError');
  assert.ok(r.violations.some((v) => v.startsWith('script-src')), JSON.stringify(r.violations));
});

test('the keyboard zoom shortcuts change nothing', { skip }, async () => {
  const before = await session.exec('return [window.innerWidth, window.devicePixelRatio]');
  for (const key of ['=', '+', '-', '0']) {
    await session.cmd('POST', '/actions', {
      actions: [{ type: 'key', id: 'kb', actions: [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: key },
        { type: 'keyUp', value: key }, { type: 'keyUp', value: '\uE009' }] }],
    });
    assert.deepEqual(await session.exec('return [window.innerWidth, window.devicePixelRatio]'), before, `Ctrl+${key}`);
  }
});
