import { act } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lazyPage } from './lazyPage';

const Page = () => <p data-testid="page">page</p>;

let unmount: (() => void) | null = null;
afterEach(() => {
  act(() => unmount?.());
  unmount = null;
  document.body.innerHTML = '';
});

/** Renders `el` in one synchronous pass and answers whether the page is in the DOM right after it. */
function renderOnce(el: React.JSX.Element): boolean {
  const box = document.createElement('div');
  document.body.append(box);
  const root = createRoot(box);
  unmount = () => root.unmount();
  flushSync(() => root.render(el));
  return box.querySelector('[data-testid="page"]') !== null;
}

describe('lazyPage', () => {
  it('renders a preloaded page in the first pass; one not preloaded suspends once and loads once', async () => {
    const load = vi.fn(() => Promise.resolve({ default: Page }));
    const Preloaded = lazyPage(load);
    await Preloaded.preload();
    expect(renderOnce(<Preloaded />)).toBe(true);
    act(() => unmount?.());

    const loadLater = vi.fn(() => Promise.resolve({ default: Page }));
    const Later = lazyPage(loadLater);
    expect(renderOnce(<Later />)).toBe(false);
    await act(async () => {});
    expect(document.querySelector('[data-testid="page"]')).not.toBeNull();
    await Later.preload();
    expect(load).toHaveBeenCalledTimes(1);
    expect(loadLater).toHaveBeenCalledTimes(1);
  });

  it('tries a load that failed again', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('chunk failed')).mockResolvedValueOnce({ default: Page });
    const Route = lazyPage(load);
    await expect(Route.preload()).rejects.toThrow('chunk failed');
    await Route.preload();
    expect(renderOnce(<Route />)).toBe(true);
    expect(load).toHaveBeenCalledTimes(2);
  });
});
