import { beforeEach, describe, expect, it, vi } from 'vitest';
import { KEYRING_WAIT_SCREEN_MS, renderKeyringWait, whileKeyringAnswers } from './keyringWait';

beforeEach(() => {
  vi.restoreAllMocks();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

function timers() {
  let due: { fn: () => void; ms: number } | null = null;
  return {
    schedule: (fn: () => void, ms: number) => {
      due = { fn, ms };
      return () => void (due = null);
    },
    get ms() {
      return due?.ms ?? null;
    },
    fire: () => due?.fn(),
  };
}

describe('the keyring waiting screen', () => {
  it('stays away when the keyring answers within a second', async () => {
    const t = timers();
    const show = vi.fn(() => () => {});
    expect(await whileKeyringAnswers(async () => 'creds', { show, schedule: t.schedule })).toBe('creds');
    expect(show).not.toHaveBeenCalled();
    expect(t.ms).toBeNull();
  });

  it.each([
    ['an answer', async (p: Promise<string>) => expect(await p).toBe('late')],
    ['a failure', async (p: Promise<string>) => expect(p).rejects.toThrow('keyring did not answer')],
  ])('shows after a second without an answer and goes with %s', async (_, settle) => {
    const t = timers();
    const root = document.createElement('div');
    let answer!: (v: string) => void;
    let refuse!: (e: Error) => void;
    const call = whileKeyringAnswers(() => new Promise<string>((res, rej) => ((answer = res), (refuse = rej))), {
      show: () => renderKeyringWait(root),
      schedule: t.schedule,
    });
    expect(t.ms).toBe(KEYRING_WAIT_SCREEN_MS);
    t.fire();
    const screen = root.querySelector('[data-testid="keyring-wait"]');
    expect(screen?.querySelector('h1')?.textContent).toBe('Waiting for the system keyring');
    expect(root.querySelector('[data-testid="keyring-wait-sentence"]')?.textContent).toContain(
      'The keyring may be locked, or asking for your password in another window.',
    );
    expect([...root.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Quit']);
    const close = vi.spyOn(window, 'close').mockImplementation(() => {});
    root.querySelector('button')?.click();
    expect(close).toHaveBeenCalledOnce();

    if (_ === 'an answer') answer('late');
    else refuse(new Error('keyring did not answer'));
    await settle(call);
    expect(root.querySelector('[data-testid="keyring-wait"]')).toBeNull();
  });
});
