// The desktop plugins through the real executable: a second start handing over,
// links that open outside the page, the window state across runs and the exit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { APP_VERSION, BINARY, Desktop, Session, skip, waitFor } from './harness.mjs';

let desktop;
let opened;

before(async () => {
  if (skip) return;
  desktop = await Desktop.start();
  // A stand-in for the desktop's browser: records every address it is given.
  opened = join(desktop.home, 'opened.txt');
  const apps = join(desktop.home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'qarn-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh -c 'echo "$1" >> ${opened}' sh %u\n` +
    'MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\nNoDisplay=true\n');
  mkdirSync(join(desktop.home, '.config'), { recursive: true });
  writeFileSync(join(desktop.home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=qarn-test-browser.desktop\n' +
    'x-scheme-handler/http=qarn-test-browser.desktop\nx-scheme-handler/mailto=qarn-test-browser.desktop\n');
});
after(async () => desktop?.stop());

const readOpened = () => (existsSync(opened) ? readFileSync(opened, 'utf8') : '');

test('a second start hands over its arguments and exits 0; links go outside only within scope', { skip }, async () => {
  const session = await Session.open(desktop);
  try {
    await session.execAsync(`const done = arguments[arguments.length - 1];
      window.__QARN_BRIDGE__.listen('single-instance', (p) => { window.__handover = p; }).then(() => done(true));`);

    const second = desktop.spawnApp(['wc:abc@2?relay-protocol=irn&symKey=00']);
    const { code } = await second.exited;
    assert.equal(code, 0);
    assert.doesNotMatch(second.out.text, /\]\[INFO\]/, 'the second start logged nothing');
    const payload = await waitFor('the event', () => session.exec('return window.__handover || null'));
    assert.deepEqual(payload, { args: [BINARY, 'wc:abc@2?relay-protocol=irn&symKey=00'], cwd: process.cwd() });
    assert.match(desktop.readLog(), /\[app\] a second start brought the window forward/);
    assert.equal(await session.exec('return document.visibilityState'), 'visible');
    const start = await session.execAsync(`const done = arguments[arguments.length - 1];
      window.__QARN_BRIDGE__.invoke('plugin:deep-link|get_current', {}).then(done, (e) => done({ error: e }));`);
    assert.equal(start, null, 'a link that arrives later is not the start link');

    const before = await session.exec('return location.href');
    await session.exec(`
      for (const [id, href, target] of [['blank', 'https://example.org/docs', '_blank'],
                                        ['mail', 'mailto:someone@example.org', '_blank'],
                                        ['js', 'javascript:void(0)', '_blank'],
                                        ['file', 'file:///etc/hostname', '_blank']]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.textContent = id; if (target) a.target = target;
        a.style.cssText = 'position:fixed;top:' + (10 + 30 * document.querySelectorAll('a[id]').length) + 'px;left:10px;z-index:99999';
        document.body.appendChild(a);
      }`);
    for (const id of ['blank', 'mail', 'js', 'file']) await session.cmd('POST', `/element/${await session.find('#' + id)}/click`, {});
    await waitFor('the opened address', () => readOpened().includes('https://example.org/docs'));
    assert.equal(await session.exec('return location.href'), before, 'the page did not navigate');
    await new Promise((r) => setTimeout(r, 300));
    assert.doesNotMatch(readOpened(), /mailto:/, 'an address outside the scope is not opened');
    assert.doesNotMatch(readOpened(), /javascript:|file:/, 'javascript: and file: links are left to the page');
    assert.match(desktop.readLog(), /the opener refused a link outside its scope/);

    await session.cmd('POST', '/window/rect', { x: 100, y: 50, width: 1300, height: 800 });
  } finally {
    await session.close();
  }
  // The window closed: the exit steps ran and the state was saved.
  const log = await waitFor('the exit', () => {
    const text = desktop.readLog();
    return text.trimEnd().endsWith('[signing] every permit revoked') && text;
  });
  assert.ok(log);
  const state = JSON.parse(readFileSync(join(desktop.home, '.config/com.qarn.wallet/.window-state.json'), 'utf8'));
  assert.deepEqual({ w: state.main.width, h: state.main.height, x: state.main.x, y: state.main.y },
    { w: 1300, h: 800, x: 100, y: 50 });
});

test('the window reopens at its saved size and position, but not hidden or full screen', { skip }, async () => {
  const file = join(desktop.home, '.config/com.qarn.wallet/.window-state.json');
  writeFileSync(file, JSON.stringify({ main: { width: 1200, height: 700, x: 120, y: 90, prev_x: 120, prev_y: 90,
    maximized: false, visible: false, decorated: true, fullscreen: true } }));
  const session = await Session.open(desktop);
  try {
    assert.deepEqual(await session.cmd('GET', '/window/rect'), { x: 120, y: 90, width: 1200, height: 700 });
    assert.equal(await session.exec('return document.visibilityState'), 'visible');
    assert.equal(await session.exec('return window.innerWidth === 1200 && !document.fullscreenElement'), true);
  } finally {
    await session.close();
  }
});

test('a restart from the page runs the exit steps and starts the program again', { skip }, async () => {
  const fresh = await Desktop.start();
  const session = await Session.start(fresh);
  try {
    await session.waitForPage();
    // The answer may not arrive: the process is replaced right after the exit steps.
    await session
      .execAsync(`const done = arguments[arguments.length - 1];
        window.__QARN_BRIDGE__.invoke('plugin:process|restart', {}).then(done, done);`)
      .catch(() => {});
    const log = await waitFor('the second start', () => {
      const text = fresh.readLog();
      return text.split(`[app] v${APP_VERSION} log level`).length === 3 && text;
    }, 20000);
    const lines = log.split('\n');
    const first = lines.findIndex((l) => l.includes(`[app] v${APP_VERSION}`));
    const second = lines.findLastIndex((l) => l.includes(`[app] v${APP_VERSION}`));
    assert.ok(lines.slice(first, second).at(-1).endsWith('[signing] every permit revoked'), 'the exit steps ran before the new start');
  } finally {
    await session.close();
    await fresh.stop();
  }
});
