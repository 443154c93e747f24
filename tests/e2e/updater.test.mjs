// An update end to end: a copy of the built program runs from a folder of its
// own, the page's automatic check finds a newer release on a loopback HTTPS feed,
// the package (a small program signed with a minisign key made for this run) is
// downloaded, verified and installed over the copy, and the restart asked from
// the page runs the new program, which leaves a marker file. The test build takes
// the feed, its key and the loopback name from QARN_E2E_UPDATE_* (compiled only
// with the automation switch).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:https';
import { spawn } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, Desktop, Session, waitFor } from './harness.mjs';

const skip = !BINARY && 'QARN_E2E_BINARY is not set';
const data = join(dirname(fileURLToPath(import.meta.url)), '..', 'native', 'data', 'net');
const HOST = 'updates.test.invalid';

/** A minisign key pair (Ed25519), its public-key file and signatures of the prehashed form. */
function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const pk = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const id = Buffer.from([9, 8, 7, 6, 5, 4, 3, 2]);
  const keyFile = `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), id, pk]).toString('base64')}\n`;
  return {
    pubkey: Buffer.from(keyFile).toString('base64'),
    sign(message) {
      const digest = createHash('blake2b512').update(message).digest();
      const sig = sign(null, digest, privateKey);
      const comment = 'timestamp:1 file:qarn-wallet';
      const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), privateKey);
      return (
        'untrusted comment: signature from minisign secret key\n' +
        `${Buffer.concat([Buffer.from('ED'), id, sig]).toString('base64')}\n` +
        `trusted comment: ${comment}\n${global.toString('base64')}\n`
      );
    },
  };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createNetServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** A WebDriver session on `binary` (the harness's own session runs the built program in place). */
async function startSession(desktop, binary, env) {
  const s = Object.create(Session.prototype);
  s.port = await freePort();
  s.driver = spawn('WebKitWebDriver', [`--port=${s.port}`], { env: desktop.env(env), stdio: 'ignore', detached: true });
  s.base = `http://127.0.0.1:${s.port}`;
  await waitFor('WebKitWebDriver', async () => (await fetch(`${s.base}/status`)).ok, 10000);
  const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } } };
  s.id = (await s.raw('POST', '/session', caps, 30000)).value.sessionId;
  return s;
}

let root;
let program;
let marker;
let pkg;
let server;
let desktop;
let session;
const seen = [];

before(async () => {
  if (skip) return;
  root = mkdtempSync(join(tmpdir(), 'qarn-update-'));
  mkdirSync(join(root, 'app'));
  program = join(root, 'app', 'qarn-wallet');
  copyFileSync(BINARY, program);
  chmodSync(program, 0o755);
  marker = join(root, 'new-build-ran');
  // The "new build": a small program that records that it ran and with which arguments.
  pkg = Buffer.from(`#!/bin/sh\nprintf 'new build 1.0.18 ran with:%s\\n' "$*" > '${marker}'\n`);

  const key = minisignKey();
  let port = 0;
  server = createServer(
    { key: readFileSync(join(data, 'server_key.pem')), cert: readFileSync(join(data, 'server_cert.pem')) },
    (req, res) => {
      seen.push(req.url);
      if (req.url === '/desktop/linux/x86_64/1.0.17') {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(
          JSON.stringify({
            version: '1.0.18',
            notes: 'Test release',
            pub_date: '2026-12-01T10:00:00Z',
            url: `https://${HOST}:${port}/qarn-wallet-1.0.18`,
            signature: key.sign(pkg),
          }),
        );
      } else if (req.url === '/qarn-wallet-1.0.18') {
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': pkg.length });
        res.end(pkg);
      } else {
        res.writeHead(404);
        res.end();
      }
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;

  desktop = await Desktop.start();
  // An unlocked login keyring, as a user's session has: the page keeps its database credentials there.
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], {
    env: desktop.env(),
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('e2e-login-password');
  await new Promise((resolve) => keyring.on('exit', resolve));
  session = await startSession(desktop, program, {
    QARN_E2E_UPDATE_ENDPOINT: `https://${HOST}:${port}/desktop/{{target}}/{{arch}}/{{current_version}}`,
    QARN_E2E_UPDATE_PUBKEY: key.pubkey,
    QARN_E2E_UPDATE_HOST: HOST,
    QARN_E2E_UPDATE_CA: join(data, 'test_ca.pem'),
  });
  await session.waitForPage();
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  server?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('the automatic check installs a signed update and the restart runs the new build', { skip }, async () => {
  // The page checks on its own at start and, for a package that needs no password, installs at once.
  await waitFor('the update to be installed', () => readFileSync(program).equals(pkg), 30000, 200);
  assert.deepEqual(seen, ['/desktop/linux/x86_64/1.0.17', '/qarn-wallet-1.0.18']);
  assert.match(desktop.readLog(), /\[updater\] version 1\.0\.18 downloaded and verified/);
  assert.equal(existsSync(marker), false);

  // The restart, asked from the page, re-executes the installed program; the
  // driver may lose the program before it can answer.
  await session
    .execAsync(
      `const done = arguments[arguments.length - 1];
       window.__QARN_BRIDGE__.invoke('plugin:process|restart', {}).catch(() => {});
       done(true);`,
    )
    .catch(() => {});
  await waitFor('the new build to run', () => existsSync(marker), 30000, 200);
  assert.match(readFileSync(marker, 'utf8'), /^new build 1\.0\.18 ran with:.*--automation/);
});
