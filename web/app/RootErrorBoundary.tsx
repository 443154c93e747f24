import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  failed: boolean;
}

/** Catches render errors and replaces the tree with a calm, self-contained message. */
export class RootErrorBoundary extends Component<{ children: ReactNode; onReload?: () => void }, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[root] render error:', error.message, info.componentStack ?? '');
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.onReload ?? (() => window.location.reload());
    return (
      <div
        role="alert"
        style={{
          position: 'fixed',
          inset: 0,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 16,
          padding: 24,
          background: '#0d1117',
          color: '#e6edf3',
          fontFamily: 'system-ui, sans-serif',
          textAlign: 'center',
        }}
      >
        <h1 style={{ fontSize: 22, fontWeight: 600, margin: 0 }}>Something went wrong</h1>
        <p style={{ fontSize: 14, maxWidth: 420, opacity: 0.8, margin: 0 }}>
          Qarn hit an unexpected error. Your funds and recovery phrase are safe — they are stored securely on this device.
        </p>
        <button
          type="button"
          onClick={reload}
          style={{ padding: '10px 20px', borderRadius: 10, background: '#1f8465', color: '#fff', fontSize: 14, fontWeight: 600, border: 0, cursor: 'pointer' }}
        >
          Reload
        </button>
      </div>
    );
  }
}
