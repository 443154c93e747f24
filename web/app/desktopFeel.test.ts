import { afterEach, describe, expect, it, vi } from 'vitest';
import { followBackLink, refuseDrag } from './desktopFeel';

function page(html: string): { main: HTMLElement; back: ReturnType<typeof vi.fn> } {
  document.body.innerHTML = `<main>${html}<a href="#" aria-label="Back">Back</a></main>`;
  const main = document.querySelector('main')!;
  const back = vi.fn((e: Event) => e.preventDefault());
  main.querySelector('[aria-label="Back"]')!.addEventListener('click', back);
  return { main, back };
}

function key(target: Element, init: KeyboardEventInit): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  Object.defineProperty(e, 'target', { value: target });
  return e;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('back keys', () => {
  it.each([
    ['Escape on the page', { key: 'Escape' }, 'body', true],
    ['Alt+Left on the page', { key: 'ArrowLeft', altKey: true }, 'body', true],
    ['Alt+Left in a text field', { key: 'ArrowLeft', altKey: true }, 'input', true],
    ['Escape in a text field', { key: 'Escape' }, 'input', false],
    ['Left without Alt', { key: 'ArrowLeft' }, 'body', false],
    ['Ctrl+Escape', { key: 'Escape', ctrlKey: true }, 'body', false],
  ] as const)('%s: follows the back link only where it should', (_name, init, where, follows) => {
    const { main, back } = page('<input type="text" />');
    const target = where === 'input' ? main.querySelector('input')! : document.body;
    expect(followBackLink(main, key(target, init))).toBe(follows);
    expect(back).toHaveBeenCalledTimes(follows ? 1 : 0);
  });

  it('leaves Escape to an open dialog, and does nothing on a page without a back link', () => {
    const { main, back } = page('<div role="dialog">sheet</div>');
    expect(followBackLink(main, key(document.body, { key: 'Escape' }))).toBe(false);
    expect(back).not.toHaveBeenCalled();
    document.body.innerHTML = '<main><p>Dashboard</p></main>';
    expect(followBackLink(document.querySelector('main')!, key(document.body, { key: 'Escape' }))).toBe(false);
  });
});

describe('drags', () => {
  it('a link, an image or a dropped file starts nothing; an element marked draggable keeps its drag', () => {
    document.body.innerHTML = '<a href="#">link</a><img alt="" /><div draggable="true"><span>handle</span></div>';
    const drag = (type: string, target: Element) => {
      const e = new Event(type, { cancelable: true }) as DragEvent;
      Object.defineProperty(e, 'target', { value: target });
      refuseDrag(e);
      return e.defaultPrevented;
    };
    expect(drag('dragstart', document.querySelector('a')!)).toBe(true);
    expect(drag('dragstart', document.querySelector('img')!)).toBe(true);
    expect(drag('drop', document.body)).toBe(true);
    expect(drag('dragstart', document.querySelector('span')!)).toBe(false);
  });
});
