import './polyfills';
import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

function App() {
  return (
    <main className="flex h-screen items-center justify-center bg-slate-950 text-slate-100">
      <h1 id="app-title" className="text-3xl font-semibold">Qarn Wallet</h1>
    </main>
  );
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
