import { StrictMode, type ReactNode } from 'react';
import { MotionConfig } from 'framer-motion';
import { BrowserRouter, useLocation } from 'react-router';
import { Toaster } from 'sonner';
import { ThemeProvider, useTheme } from '../core/ui/theme';
import { QRScannerModal } from '../dapp/QRScannerModal';
import { WalletSessionProvider } from '../core/session/WalletSession';
import { TamperWarningDialog } from '../core/session/TamperWarningDialog';
import { useSettingsStore } from '../core/stores/settingsStore';
import { RootErrorBoundary } from './RootErrorBoundary';

function ThemeBridge({ children }: { children: ReactNode }) {
  const theme = useSettingsStore((s) => s.theme);
  return <ThemeProvider initialPreference={theme}>{children}</ThemeProvider>;
}

export function ThemedToaster() {
  const { pathname } = useLocation();
  const { theme } = useTheme();
  return <Toaster position={pathname.startsWith('/browser') ? 'top-center' : 'bottom-right'} theme={theme} richColors />;
}

/** The path the window opens: the page shell's own file. */
export const SHELL_PATH = '/index.html';

/**
 * The window opens the page shell by its file name, and the routes start at
 * "/": otherwise the wallet's first route after the PIN would be the redirect
 * to the dashboard, one more render and commit before the dashboard's own.
 */
export function startRoutesAtRoot(location: Location = window.location, history: History = window.history): void {
  if (location.pathname === SHELL_PATH) history.replaceState(history.state, '', `/${location.search}${location.hash}`);
}

/**
 * The outer frame. The QR scanner dialog and the debugger warning are mounted
 * here, not only in the wallet layout, so that a scan or a warning asked for
 * from any screen gets an answer.
 */
export function AppShell({ children, strict = true }: { children: ReactNode; strict?: boolean }) {
  const tree = (
    <RootErrorBoundary>
      <MotionConfig reducedMotion="user">
        <ThemeBridge>
          {/* Route changes render at once, not as transitions: a transition's render
              starts over at every store update, so the dashboard after the PIN waited
              for the balances' landings to stop before it was shown. */}
          <BrowserRouter useTransitions={false}>
            <ThemedToaster />
            <WalletSessionProvider>
              {children}
              <QRScannerModal />
              <TamperWarningDialog />
            </WalletSessionProvider>
          </BrowserRouter>
        </ThemeBridge>
      </MotionConfig>
    </RootErrorBoundary>
  );
  return strict ? <StrictMode>{tree}</StrictMode> : tree;
}
