// The floor page: the wallet's executable with this page instead of its own shows
// what the native core, WebKit and React cost by themselves. It waits for the
// command bridge as the wallet's page does, renders one line with React and marks
// the first committed render in the native log with the line the start-up
// benchmark waits for.
import { createElement, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, waitForHostIpc } from '../../web/core/platform/hostBridge';

function Line() {
  useEffect(() => {
    const message = `[main] first render at ${Math.round(performance.now())} ms`;
    void invoke('plugin:log|log', { level: 3, message, location: 'page', file: null, line: null, keyValues: null });
  }, []);
  return createElement('p', null, 'Qarn Wallet');
}

await waitForHostIpc();
createRoot(document.getElementById('root')).render(createElement(Line));
