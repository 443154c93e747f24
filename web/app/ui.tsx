import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell, startRoutesAtRoot } from './AppShell';
import { App } from './App';

/**
 * Marks the first committed render in the native log (the start-up benchmark
 * waits for it), then runs what was to wait for it.
 */
function FirstRenderMark({ then }: { then?: () => void }) {
  useEffect(() => {
    console.info(`[main] first render at ${Math.round(performance.now())} ms`);
    then?.();
  }, [then]);
  return null;
}

/**
 * The rendered application. Start-up fetches this module while it waits on
 * the native side, and renders it once the stores are loaded.
 */
export function renderApp(root: HTMLElement, afterFirstRender?: () => void): void {
  startRoutesAtRoot();
  createRoot(root).render(
    <AppShell>
      <App />
      <FirstRenderMark then={afterFirstRender} />
    </AppShell>,
  );
}
