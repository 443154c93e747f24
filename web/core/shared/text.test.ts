import { describe, expect, it } from 'vitest';
import { APP_VERSION, describeThrown, errorText, messageOf, noActiveWalletError, NO_ACTIVE_WALLET_MESSAGE, redactAddresses } from './text';
import pkg from '../../package.json';

describe('shared text functions', () => {
  it('redactAddresses shortens long addresses only', () => {
    const evm = '0x52908400098527886E0F7030069857D2E4169EE7';
    const sol = '7EcDhSYGxXyscszYEp35KHN8vvw3svAuLKTzXwCFLtV9';
    const word = 'abcdefghijklmnopqrstuvwxy';
    expect(redactAddresses(`to ${evm} from ${sol} ${word}`)).toBe(`to 0x52908400… from 7EcD… ${word}`);
  });

  it('describeThrown reads native records, errors and texts', () => {
    const rec = { kind: 'K', message: 'M', cause: { kind: 'Z' } };
    expect(describeThrown(rec, 'S', 'C')).toBe('S [C · K: M ← Z]');
    expect(describeThrown(new Error('x'.repeat(300)), 'S')).toBe(`S [${'x'.repeat(160)}…]`);
    expect(describeThrown({ kind: 'vault_locked', reason: 'r' }, 'S')).toBe('S [vault_locked: r]');
    expect(describeThrown(42, 'S')).toBe('S');
  });

  it('errorText and messageOf never throw', () => {
    const hostile = {
      toString() {
        throw new Error('no');
      },
    };
    expect(errorText(hostile)).toBe('unexpected error');
    expect(messageOf({ message: 'inner' })).toBe('inner');
    expect(messageOf(new Error('e'))).toBe('e');
  });

  it('noActiveWalletError and the version', () => {
    const e = noActiveWalletError('ton');
    expect([e.message, e.code, e.chain, e.details.userMessage, e.details.retryable, e.details.outcome]).toEqual([
      'No active wallet',
      'BUILD_FAILED',
      'ton',
      NO_ACTIVE_WALLET_MESSAGE,
      false,
      null,
    ]);
    expect(APP_VERSION).toBe(pkg.version);
  });
});
