import { describe, expect, it, vi } from 'vitest';
import { installLogForwarder, installUnhandledRejectionLogger, type LogSink } from './logForwarder';
import { formatLogArgs, redactSensitive } from './redact';
import { describeDeepLink, initDeepLinkService } from './deepLinks';
import { classifyStartFailure, renderFatal } from './renderFatal';

const PHRASE =
  'abandon ability able about above absent absorb abstract absurd abuse access accident account accuse achieve acid acoustic acquire across act action actor actress actual';

describe('redactSensitive', () => {
  it.each([
    ['a 24-word phrase', `phrase: x ${PHRASE} end`, '[redacted]', 'abandon'],
    ['a private key in hex', `key ${'ab'.repeat(32)}`, '[redacted]', 'abab'],
    ['a JSON pin', '{"pin":"123456","ok":true}', '{"pin":"[redacted]"', '123456'],
    ['a JSON pin written as a number', '{"pin":123456}', '"[redacted]"', '123456'],
    ['a JSON seed flag', '{"seedPhrase": true}', '"[redacted]"', 'true'],
    ['key=value', 'password = hunter2 next', 'password = [redacted] next', 'hunter2'],
    ['an EVM address', 'to 0x52908400098527886E0F7030069857D2E4169EE7 now', 'to [address] now', '0x5290'],
    ['a home path', 'at /home/alice/.local/share/qarn', 'at ~/.local/share/qarn', 'alice'],
    ['a Windows home path', 'C:\\Users\\Bob\\AppData', '~\\AppData', 'Bob'],
    ['a bech32 address', 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu', '[address]', 'bc1q'],
    ['a NEAR name', 'account alice.near done', 'account [address] done', 'alice'],
    ['a Solana address', 'to 7EcDhSYGxXyscszYEp35KHN8vvw3svAuLKTzXwCFLtV9', 'to [address]', '7EcD'],
  ])('%s', (_name, input, contains, gone) => {
    const out = redactSensitive(input);
    expect(out).toContain(contains);
    expect(out).not.toContain(gone);
  });

  const P12 = PHRASE.split(' ').slice(0, 12);
  it.each([
    ['a JSON array', `words ${JSON.stringify(P12)} done`],
    ['a JSON array with spaces', `{"w": [${P12.map((w) => `"${w}"`).join(', ')}]}`],
    ['across new lines', `got:\n${P12.slice(0, 6).join(' ')}\n${P12.slice(6).join(' ')}`],
    ['an escaped new line inside a JSON text', `"${P12.slice(0, 6).join(' ')}\\n${P12.slice(6).join(' ')}"`],
    ['in capitals', `PHRASE ${P12.join(' ').toUpperCase()}`],
    ['double-spaced', P12.join('  ')],
    ['tab-separated 15 words', PHRASE.split(' ').slice(0, 15).join('\t')],
  ])('redacts a phrase written %s', (_name, input) => {
    const out = redactSensitive(input);
    expect(out).toContain('[redacted]');
    for (const w of P12) expect(out.toLowerCase()).not.toMatch(new RegExp(`\\b${w}\\b`));
  });

  it.each([
    [
      'an ordinary sentence with capitals and a line break',
      'Could not reach the relay.\nThe Wallet will Try Again after a short pause, then Report the failure to the user.',
    ],
    ['eleven list words in a row', P12.slice(0, 11).join(' ').toUpperCase()],
    ['list words broken by another word', `${P12.slice(0, 6).join(' ')} qarnwallet ${P12.slice(6).join(' ')}`],
  ])('leaves %s alone', (_name, input) => {
    expect(redactSensitive(input)).toBe(input);
  });

  it('keeps a phrase whole across the first cut and caps the line', () => {
    const line = formatLogArgs(['x '.repeat(995), PHRASE, 'y '.repeat(1500)]);
    expect(line).not.toMatch(/abandon|actual/);
    expect(line.length).toBe(2001);
    expect(line.endsWith('…')).toBe(true);
    expect(formatLogArgs([new TypeError('bad'), undefined, { a: 1 }])).toBe('TypeError: bad undefined {"a":1}');
  });
});

describe('installLogForwarder', () => {
  it('forwards warnings, errors and tagged info lines, redacted, once', async () => {
    const lines: string[] = [];
    const sink: LogSink = { info: (l) => lines.push(`I ${l}`), warn: (l) => lines.push(`W ${l}`), error: (l) => lines.push(`E ${l}`) };
    const con = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
    const undo = installLogForwarder(sink, con);
    expect(installLogForwarder(sink, con)).toBeTypeOf('function');
    con.info('[wallet] hidden');
    con.info('[storage-health] degraded');
    con.warn('[x] phrase:', PHRASE);
    con.error('boom');
    await vi.waitFor(() => expect(lines).toEqual(['I [storage-health] degraded', 'W [x] phrase: [redacted]', 'E boom']));
    undo();
    // A second forwarder gets the next line; once it has, the undone one would have had it too.
    const later: string[] = [];
    const undoLater = installLogForwarder({ info: () => {}, warn: (l) => later.push(l), error: () => {} }, con);
    con.warn('after');
    await vi.waitFor(() => expect(later).toEqual(['after']));
    undoLater();
    expect(lines).toHaveLength(3);
  });

  it('logs unhandled rejections with their cause', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const win = new EventTarget() as unknown as Window;
    installUnhandledRejectionLogger(win);
    installUnhandledRejectionLogger(win);
    const ev = new Event('unhandledrejection', { cancelable: true }) as PromiseRejectionEvent;
    Object.defineProperty(ev, 'reason', { value: new Error('outer', { cause: new RangeError('inner') }) });
    win.dispatchEvent(ev);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[unhandled-rejection]', 'Error: outer (cause: RangeError: inner)');
    expect(ev.defaultPrevented).toBe(true);
    warn.mockRestore();
  });
});

describe('deep links', () => {
  it.each([
    ['qarn:abc', 'scheme=qarn length=8'],
    [`${'a'.repeat(33)}:x`, 'scheme=other length=35'],
    ['no scheme here', 'scheme=none length=14'],
    ['WC:abc@2?symKey=1', 'scheme=wc length=17'],
  ])('describeDeepLink(%j)', (url, out) => expect(describeDeepLink(url)).toBe(out));

  it('dispatches links from the event and the start links', async () => {
    let push: (urls: string[]) => void = () => {};
    const wc = vi.fn();
    const other = vi.fn();
    const svc = await initDeepLinkService({
      plugin: {
        getCurrent: async () => ['qarn:start'],
        onOpenUrl: async (h) => {
          push = h;
          return () => {
            push = () => {};
          };
        },
      },
      handlers: { wc, _unknown: other },
    });
    push(['wc:topic@2?relay-protocol=irn&symKey=00']);
    expect(wc).toHaveBeenCalledWith('wc:topic@2?relay-protocol=irn&symKey=00');
    expect(other).toHaveBeenCalledWith('qarn:start');
    svc.stop();
    push(['wc:x@2']);
    expect(wc).toHaveBeenCalledTimes(1);
  });
});

describe('renderFatal', () => {
  it('shows the message as text, never as markup', () => {
    const root = document.createElement('div');
    root.innerHTML = '<p>stale-content</p>';
    renderFatal(root, '<img src=x onerror=alert(1)> Secure store unavailable');
    const box = root.querySelector('[data-testid="bootstrap-fatal"]');
    expect(box?.getAttribute('role')).toBe('alert');
    expect(root.querySelector('img')).toBeNull();
    expect(root.textContent).toContain('<img src=x onerror=alert(1)> Secure store unavailable');
    expect(root.textContent).toContain('Qarn could not start');
    expect(root.textContent).not.toContain('stale-content');
  });

  it.each([
    [
      "Secure store unavailable — cannot read DB credentials: the system keyring is unavailable (keyring_unavailable): Couldn't access platform secure storage: libsecret: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.secrets was not provided by any .service files",
      'keyring_missing',
    ],
    ['Secure store unavailable — cannot read DB credentials: {"kind":"user_cancelled"}', 'prompt_dismissed'],
    ['Secure store unavailable — cannot save DB credentials: the system keyring refused (keyring): Prompt dismissed', 'prompt_dismissed'],
    ['Secure store unavailable — cannot read DB credentials: the system keyring refused (keyring): Cannot unlock: the collection is locked', 'keyring_locked'],
    [
      'Secure store unavailable — cannot read DB credentials: the system keyring is unavailable (keyring_unavailable): the keyring did not answer within 60 s (read); it may be locked and waiting for someone to unlock it',
      'keyring_silent',
    ],
    [
      "Secure store unavailable — cannot read DB credentials: the system keyring is unavailable (keyring_unavailable): Couldn't access platform secure storage: libsecret: Timeout was reached",
      'keyring_silent',
    ],
    ['DB credentials in the keyring are malformed — refusing to overwrite them', 'credentials_damaged'],
    ['Desktop storage init failed: {"kind":"sqlite","message":"disk I/O error"}', 'database'],
    ['Root element #root not found', 'other'],
  ])('names the kind of %s', (message, kind) => {
    expect(classifyStartFailure(message)).toBe(kind);
  });

  it('shows a plain sentence first, the technical text folded below, and Retry and Quit', () => {
    const root = document.createElement('div');
    const raw = 'Secure store unavailable — cannot read DB credentials: {"kind":"policy_violation","reason":"keyring_unavailable: /org/freedesktop/secrets"}';
    renderFatal(root, raw);
    expect(root.querySelector('[data-testid="bootstrap-fatal-sentence"]')?.textContent).toMatch(/^Qarn keeps its keys in your desktop's keyring/);
    const details = root.querySelector('details');
    expect(details?.open).toBe(false);
    expect(details?.querySelector('[data-testid="bootstrap-fatal-technical"]')?.textContent).toBe(raw);
    expect([...root.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Retry', 'Quit']);
    const close = vi.spyOn(window, 'close').mockImplementation(() => {});
    root.querySelectorAll('button')[1]?.click();
    expect(close).toHaveBeenCalledOnce();
  });
});
