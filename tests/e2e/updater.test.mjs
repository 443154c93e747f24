// An update end to end: a copy of the built program runs from a folder of its
// own, the page's automatic check finds a newer release on a loopback HTTPS feed,
// the package (a small program signed with a minisign key made for this run) is
// downloaded, verified and installed over the copy, and the restart asked from
// the page runs the new program, which leaves a marker file. The test build takes
// the feed, its key and the loopback name from QARN_E2E_UPDATE_* (compiled only
// with the automation switch).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { APP_VERSION, BINARY, Session, skip, waitFor } from './harness.mjs';
import { desktopWithKeyring } from './wallet.mjs';
import { startTlsServer, TEST_CA } from '../support/fake-relay/tls.mjs';

const HOST = 'updates.test.invalid';
/** The release the feed offers: one patch above the running build. */
const NEXT = APP_VERSION.replace(/\d+$/, (n) => String(Number(n) + 1));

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
  pkg = Buffer.from(`#!/bin/sh\nprintf 'new build ${NEXT} ran with:%s\\n' "$*" > '${marker}'\n`);

  const key = minisignKey();
  let port = 0;
  server = await startTlsServer((req, res) => {
    seen.push(req.url);
    if (req.url === `/desktop/linux/x86_64/${APP_VERSION}`) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(
        JSON.stringify({
          version: NEXT,
          notes: 'Test release',
          pub_date: '2026-12-01T10:00:00Z',
          url: `https://${HOST}:${port}/qarn-wallet-${NEXT}`,
          signature: key.sign(pkg),
        }),
      );
    } else if (req.url === `/qarn-wallet-${NEXT}`) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': pkg.length });
      res.end(pkg);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  port = server.port;

  // An unlocked login keyring, as a user's session has: the page keeps its database credentials there.
  desktop = await desktopWithKeyring();
  // A session on the copy, with the driver's own script limit.
  session = await Session.open(desktop, {
    QARN_E2E_UPDATE_ENDPOINT: `https://${HOST}:${port}/desktop/{{target}}/{{arch}}/{{current_version}}`,
    QARN_E2E_UPDATE_PUBKEY: key.pubkey,
    QARN_E2E_UPDATE_HOST: HOST,
    QARN_E2E_UPDATE_CA: TEST_CA,
  }, { binary: program, scriptMs: 30_000 });
});

after(async () => {
  await session?.close();
  await desktop?.stop();
  await server?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('the automatic check installs a signed update and the restart runs the new build', { skip }, async () => {
  // The page checks on its own at start and, for a package that needs no password, installs at once.
  await waitFor('the update to be installed', () => readFileSync(program).equals(pkg), 30000, 200);
  assert.deepEqual(seen, [`/desktop/linux/x86_64/${APP_VERSION}`, `/qarn-wallet-${NEXT}`]);
  assert.ok(desktop.readLog().includes(`[updater] version ${NEXT} downloaded and verified`));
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
  assert.match(readFileSync(marker, 'utf8'), new RegExp(`^new build ${NEXT.replaceAll('.', '\\.')} ran with:.*--automation`));
});
