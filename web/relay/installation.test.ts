import { afterEach, describe, expect, it, vi } from 'vitest';
import { Err, Ok } from '../core/errors/result';
import { currentSigner, setInstallationSigner } from './credential';
import { INSTALLATION_KEY_ACCOUNT, initInstallationCredential } from './installation';
import { installationSigner } from './installationKey';
import { buildPublicConfig, setPublicConfig } from './publicConfig';
import { isProxyAvailable } from './relayClient';

const SEED = '22'.repeat(32);

function keyring(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  const writes: string[] = [];
  return {
    items,
    writes,
    secureKey: {
      get: vi.fn(async (a: string) => (items.has(a) ? Ok(items.get(a)!) : Err({ kind: 'not_found' as const, account: a }))),
      set: vi.fn(async (a: string, v: string) => {
        writes.push(v);
        items.set(a, v);
        return Ok(undefined);
      }),
    },
  };
}

/** The relay's enrolment record for the key it was sent. */
function recorded(status: 200 | 201) {
  return async (s: { installation: string }) =>
    new Response(JSON.stringify({ installation: s.installation, enrolledAt: 1 }), { status, headers: { 'content-type': 'application/json' } });
}

function configure(proxyUrl: string, hmac = '') {
  setPublicConfig({ ...buildPublicConfig(() => ''), proxyUrl, proxyHmacKey: hmac });
}

afterEach(() => setInstallationSigner(null));

describe('initInstallationCredential', () => {
  it('makes and saves a key before enrolling, then signs with it once the relay accepted it', async () => {
    configure('https://relay.test.invalid');
    const k = keyring();
    const seen: string[] = [];
    const enrol = vi.fn(async (s: { installation: string }) => {
      seen.push(k.writes.length === 1 ? 'saved-before-enrol' : 'not-saved');
      expect(isProxyAvailable()).toBe(false);
      return recorded(201)(s);
    });
    const outcome = await initInstallationCredential({ secureKey: k.secureKey, random: (n) => new Uint8Array(n).fill(0x22), enrol });
    expect(outcome).toBe('enrolled');
    expect(seen).toEqual(['saved-before-enrol']);
    const want = installationSigner(SEED);
    expect(enrol).toHaveBeenCalledWith(expect.objectContaining({ installation: (want as { installation: string }).installation }));
    expect(k.writes.map((w) => JSON.parse(w) as unknown)).toEqual([
      { v: 1, seed: SEED, enrolled: false },
      { v: 1, seed: SEED, enrolled: true },
    ]);
    expect(currentSigner()).toMatchObject({ scheme: 'ed25519' });
    expect(isProxyAvailable()).toBe(true);
  });

  it('loads an enrolled key without asking the relay, and enrols a saved key that was not accepted yet', async () => {
    configure('https://relay.test.invalid');
    const enrol = vi.fn(recorded(200));
    const enrolled = keyring({ [INSTALLATION_KEY_ACCOUNT]: JSON.stringify({ v: 1, seed: SEED, enrolled: true }) });
    expect(await initInstallationCredential({ secureKey: enrolled.secureKey, enrol })).toBe('already_enrolled');
    expect(enrol).not.toHaveBeenCalled();
    setInstallationSigner(null);
    const pending = keyring({ [INSTALLATION_KEY_ACCOUNT]: JSON.stringify({ v: 1, seed: SEED, enrolled: false }) });
    expect(await initInstallationCredential({ secureKey: pending.secureKey, enrol })).toBe('enrolled');
    expect(enrol).toHaveBeenCalledTimes(1);
  });

  it('keeps the shared key (or nothing) when the relay refuses the enrolment', async () => {
    configure('https://relay.test.invalid', 'ab'.repeat(32));
    const k = keyring();
    await expect(initInstallationCredential({ secureKey: k.secureKey, enrol: async () => new Response('{}', { status: 401 }) })).rejects.toThrow(
      'The relay refused the enrollment (HTTP 401)',
    );
    expect(currentSigner()).toMatchObject({ scheme: 'hmac-sha256' });
    expect(JSON.parse(k.items.get(INSTALLATION_KEY_ACCOUNT)!)).toMatchObject({ enrolled: false });
  });

  it.each<[string, (s: { installation: string }) => Response]>([
    ['a block page with status 200', () => new Response('<html>checking your browser</html>', { status: 200, headers: { 'content-type': 'text/html' } })],
    ['a 201 that names no installation', () => new Response('{}', { status: 201 })],
    ['a 201 that names another installation', () => new Response(JSON.stringify({ installation: 'ab'.repeat(32) }), { status: 201 })],
    ['a 200 that is not JSON', () => new Response('ok', { status: 200 })],
    [
      'the relay record under an HTML content type',
      (s) => new Response(JSON.stringify({ installation: s.installation }), { status: 201, headers: { 'content-type': 'text/html' } }),
    ],
  ])('does not count %s as an enrolment', async (_name, reply) => {
    configure('https://relay.test.invalid', 'ab'.repeat(32));
    const k = keyring();
    await expect(initInstallationCredential({ secureKey: k.secureKey, enrol: async (s) => reply(s) })).rejects.toThrow(
      'The relay did not confirm the enrollment',
    );
    expect(currentSigner()).toMatchObject({ scheme: 'hmac-sha256' });
    expect(k.writes.map((w) => JSON.parse(w) as unknown)).toEqual([expect.objectContaining({ enrolled: false })]);
  });

  it('refuses to overwrite a malformed stored key, and does nothing without a relay', async () => {
    configure('https://relay.test.invalid');
    const k = keyring({ [INSTALLATION_KEY_ACCOUNT]: 'garbage' });
    await expect(initInstallationCredential({ secureKey: k.secureKey, enrol: vi.fn() })).rejects.toThrow('malformed');
    expect(k.writes).toEqual([]);
    configure('');
    const none = keyring();
    expect(await initInstallationCredential({ secureKey: none.secureKey, enrol: vi.fn() })).toBe('no_relay');
    expect(none.secureKey.get).not.toHaveBeenCalled();
  });

  it('shares one run between concurrent callers', async () => {
    configure('https://relay.test.invalid');
    const k = keyring();
    const enrol = vi.fn(recorded(201));
    const [a, b] = await Promise.all([
      initInstallationCredential({ secureKey: k.secureKey, enrol }),
      initInstallationCredential({ secureKey: k.secureKey, enrol }),
    ]);
    expect([a, b, enrol.mock.calls.length]).toEqual(['enrolled', 'enrolled', 1]);
  });
});
