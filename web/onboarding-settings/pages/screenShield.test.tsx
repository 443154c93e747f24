import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { registerDesktopAdapters } from '../../core/platform/container';
import { setScreenShield, startDraft, useDraftStore } from '../onboardingDraft';
import { ConfirmPage } from './ConfirmPage';
import { ImportPage, RecoverPage } from './ImportPage';

const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
let host: FakeHost;

beforeEach(async () => {
  host = installFakeHost();
  host.handlers.set('screen_shield_set', () => null);
  await registerDesktopAdapters();
  useDraftStore.setState({ draft: null });
  for (const m of ['info', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the screen shield over typed and quizzed words', () => {
  it.each([
    ['import', () => <ImportPage />, 'import-page'],
    ['recover', () => <RecoverPage />, 'recover-page'],
    ['confirm', () => <ConfirmPage />, 'confirm-page'],
  ])('the %s page keeps the window out of captures while it is open', async (_name, page, testId) => {
    await startDraft(PHRASE, false);
    const { unmount } = render(<MemoryRouter>{page()}</MemoryRouter>);
    expect(screen.getByTestId(testId)).toBeTruthy();
    await vi.waitFor(() => expect(host.callsOf('screen_shield_set')).toEqual([{ enabled: true }]));
    unmount();
    await vi.waitFor(() => expect(host.callsOf('screen_shield_set')).toEqual([{ enabled: true }, { enabled: false }]));
  });

  it('sends each change only after the previous one was answered, so leaving one page for the next ends shielded', async () => {
    const answers: Array<() => void> = [];
    host.handlers.set('screen_shield_set', () => new Promise<null>((done) => answers.push(() => done(null))));
    void setScreenShield(false);
    const last = setScreenShield(true);
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    expect(host.callsOf('screen_shield_set')).toEqual([{ enabled: false }]);
    answers[0]!();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]!();
    await last;
    expect(host.callsOf('screen_shield_set')).toEqual([{ enabled: false }, { enabled: true }]);
  });
});
