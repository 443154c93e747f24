import { bytesToHex } from '@noble/hashes/utils.js';
import { getContainer } from '../core/platform/container';
import { lazySchema, z } from '../core/zod';
import type { SecureKeyAdapter } from '../core/platform/adapters/secureKey';
import { errorJson } from '../core/platform/hostBridge';
import { setInstallationSigner } from './credential';
import { ENROL_PATH, ENROL_SERVICE, type RequestSigner } from './protocol';
import { installationSigner } from './installationKey';
import { isBlockPage, refreshRelayStatus, relayBases, sendOverBases } from './relayClient';

/*
 * The installation's relay credential: an Ed25519 key pair made on first run
 * and kept in the credential store (account "installation-key"), enrolled once
 * with the relay by a request signed with the new key itself. Until the relay
 * has accepted it, requests are signed with the build's shared key, if any.
 */

export const INSTALLATION_KEY_ACCOUNT = 'installation-key';

/** The relay's answer to an enrolment: the installation it recorded (docs/relay-protocol.md). */
const enrolmentAnswerSchema = lazySchema(() => z.looseObject({ installation: z.string() }));

interface StoredKey {
  v: 1;
  /** The 32-byte Ed25519 seed, hex. */
  seed: string;
  enrolled: boolean;
}

function parseStored(text: string): StoredKey | null {
  try {
    const o = JSON.parse(text) as Partial<StoredKey>;
    if (o.v === 1 && typeof o.seed === 'string' && /^[0-9a-f]{64}$/.test(o.seed) && typeof o.enrolled === 'boolean') {
      return { v: 1, seed: o.seed, enrolled: o.enrolled };
    }
  } catch {
    // not JSON
  }
  return null;
}

export interface InstallationDeps {
  secureKey: Pick<SecureKeyAdapter, 'get' | 'set'>;
  random: (n: number) => Uint8Array;
  /** Sends the enrolment; defaults to the relay client over the configured bases. */
  enrol: (signer: RequestSigner & { scheme: 'ed25519' }) => Promise<Response>;
}

function withDefaults(d: Partial<InstallationDeps> = {}): InstallationDeps {
  return {
    secureKey: d.secureKey ?? getContainer().secureKey,
    random: d.random ?? ((n) => crypto.getRandomValues(new Uint8Array(n))),
    enrol:
      d.enrol ??
      ((signer) =>
        sendOverBases(
          ENROL_SERVICE,
          ENROL_PATH,
          { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ publicKey: signer.installation }) },
          signer,
        )),
  };
}

/** True when the answer is the relay's enrolment record for `installation`. */
async function confirmsEnrolment(answer: Response, installation: string): Promise<boolean> {
  if (isBlockPage(answer)) return false;
  let body: unknown;
  try {
    body = JSON.parse(await answer.text());
  } catch {
    return false;
  }
  const record = enrolmentAnswerSchema().safeParse(body);
  return record.success && record.data.installation === installation;
}

export type InstallationOutcome = 'no_relay' | 'enrolled' | 'already_enrolled';

let running: Promise<InstallationOutcome> | null = null;

async function run(d: InstallationDeps): Promise<InstallationOutcome> {
  if (relayBases().length === 0) {
    console.info('[installation] no relay configured — enrollment skipped');
    return 'no_relay';
  }
  const read = await d.secureKey.get(INSTALLATION_KEY_ACCOUNT);
  let stored: StoredKey;
  if (read.ok) {
    const parsed = parseStored(read.value);
    if (!parsed) throw new Error('The installation key in the keyring is malformed — refusing to overwrite it');
    stored = parsed;
  } else if (read.error.kind === 'not_found') {
    stored = { v: 1, seed: bytesToHex(d.random(32)), enrolled: false };
    const saved = await d.secureKey.set(INSTALLATION_KEY_ACCOUNT, JSON.stringify(stored), { requireBiometric: false });
    if (!saved.ok) throw new Error(`Secure store unavailable — cannot save the installation key: ${errorJson(saved.error)}`);
  } else {
    throw new Error(`Secure store unavailable — cannot read the installation key: ${errorJson(read.error)}`);
  }
  const signer = installationSigner(stored.seed);
  if (stored.enrolled) {
    setInstallationSigner(signer);
    refreshRelayStatus();
    return 'already_enrolled';
  }
  const answer = await d.enrol(signer);
  if (answer.status !== 200 && answer.status !== 201) throw new Error(`The relay refused the enrollment (HTTP ${answer.status})`);
  // The flag saved below is never asked again: only the relay's own answer
  // naming this key counts, not a block page or another service's 200.
  if (!(await confirmsEnrolment(answer, signer.installation))) {
    throw new Error(`The relay did not confirm the enrollment (HTTP ${answer.status})`);
  }
  const saved = await d.secureKey.set(INSTALLATION_KEY_ACCOUNT, JSON.stringify({ ...stored, enrolled: true }), { requireBiometric: false });
  if (!saved.ok) throw new Error(`Secure store unavailable — cannot save the installation key: ${errorJson(saved.error)}`);
  setInstallationSigner(signer);
  refreshRelayStatus();
  console.info('[installation] enrolled with the relay');
  return 'enrolled';
}

/** Enrols or loads the installation's relay credential; concurrent calls share one run. May throw. */
export function initInstallationCredential(deps?: Partial<InstallationDeps>): Promise<InstallationOutcome> {
  if (running) return running;
  const p = (async () => run(withDefaults(deps)))();
  running = p;
  const clear = () => {
    if (running === p) running = null;
  };
  p.then(clear, clear);
  return p;
}
