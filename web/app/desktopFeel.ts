import { useEffect } from 'react';

/*
 * The window behaves as a desktop application, not a web page.
 *
 * Escape and Alt+Left go back from a sub-page: they follow the page's own back
 * link (an element marked `aria-label="Back"` or `data-back` inside the main
 * area), so the keys land exactly where the visible back control does. Escape
 * is left alone while a dialog is open (the dialog closes instead) and while
 * the focus is in a text field.
 */

const BACK_SELECTOR = '[aria-label="Back"], [data-back]';

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && !['button', 'checkbox', 'radio', 'submit', 'reset'].includes(target.type);
}

export function isBackKey(e: Pick<KeyboardEvent, 'key' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): 'escape' | 'alt-left' | null {
  if (e.key === 'Escape' && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) return 'escape';
  if (e.key === 'ArrowLeft' && e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) return 'alt-left';
  return null;
}

/** Follows the back link of `root` on Escape or Alt+Left; answers true when it did. */
export function followBackLink(root: ParentNode, e: KeyboardEvent): boolean {
  const which = isBackKey(e);
  if (which === null || e.defaultPrevented) return false;
  if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return false;
  if (which === 'escape' && editable(e.target)) return false;
  const back = root.querySelector<HTMLElement>(BACK_SELECTOR);
  if (!back) return false;
  e.preventDefault();
  back.click();
  return true;
}

/** Installs the back keys for the element with the given test id (the layout's main area). */
export function useBackKeys(mainTestId: string): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const main = document.querySelector(`[data-testid="${mainTestId}"]`);
      if (main) followBackLink(main, e);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [mainTestId]);
}

/**
 * Dragging inside the window starts no drag of a link, an image or selected
 * text (which the web view would hand out as a file or an address), and a file
 * dropped on the window is not opened in its place. Elements the page marks
 * draggable="true" keep their drag.
 */
export function refuseDrag(e: DragEvent): void {
  const t = e.target;
  if (e.type === 'dragstart' && t instanceof HTMLElement && t.closest('[draggable="true"]')) return;
  e.preventDefault();
  if (e.dataTransfer && e.type !== 'dragstart') e.dataTransfer.dropEffect = 'none';
}

export function useNoFileDrag(): void {
  useEffect(() => {
    const kinds = ['dragstart', 'dragover', 'drop'] as const;
    for (const k of kinds) window.addEventListener(k, refuseDrag);
    return () => {
      for (const k of kinds) window.removeEventListener(k, refuseDrag);
    };
  }, []);
}
