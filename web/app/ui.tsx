import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from './AppShell';
import { App } from './App';

/** Marks the first committed render in the native log (the start-up benchmark waits for it). */
function FirstRenderMark() {
  useEffect(() => console.info(`[main] first render at ${Math.round(performance.now())} ms`), []);
  return null;
}

/**
 * The rendered application. Start-up fetches this module while it waits on
 * the native side, and renders it once the stores are loaded.
 */
export function renderApp(root: HTMLElement): void {
  createRoot(root).render(
    <AppShell>
      <App />
      <FirstRenderMark />
    </AppShell>,
  );
}
