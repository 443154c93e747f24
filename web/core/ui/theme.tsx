import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

export type ThemePreference = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

interface ThemeValue {
  theme: ResolvedTheme;
  preference: ThemePreference;
  colors: Record<string, string>;
  setPreference(p: ThemePreference): void;
}

const ThemeContext = createContext<ThemeValue | null>(null);
const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemTheme(): ResolvedTheme {
  return typeof window !== 'undefined' && window.matchMedia?.(DARK_QUERY).matches === false ? 'light' : 'dark';
}

/** Resolves the theme preference, follows the system setting for "system", and writes data-theme on the root. */
export function ThemeProvider({ children, initialPreference = 'dark' }: { children: ReactNode; initialPreference?: ThemePreference }) {
  const [preference, setPreference] = useState<ThemePreference>(initialPreference);
  const [system, setSystem] = useState<ResolvedTheme>(systemTheme);
  useEffect(() => setPreference(initialPreference), [initialPreference]);
  useEffect(() => {
    const mq = window.matchMedia?.(DARK_QUERY);
    if (!mq) return;
    const on = () => setSystem(mq.matches ? 'dark' : 'light');
    mq.addEventListener('change', on);
    return () => mq.removeEventListener('change', on);
  }, []);
  const theme: ResolvedTheme = preference === 'system' ? system : preference;
  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute('data-theme', theme);
    root.style.colorScheme = theme;
  }, [theme]);
  const value = useMemo<ThemeValue>(() => {
    const style = typeof window !== 'undefined' ? getComputedStyle(document.documentElement) : null;
    const read = (n: string) => style?.getPropertyValue(`--color-${n}`).trim() ?? '';
    const colors = Object.fromEntries(['bg', 'surface', 'text', 'text-secondary', 'primary', 'error', 'border'].map((n) => [n, read(n)]));
    return { theme, preference, colors, setPreference };
  }, [theme, preference]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const v = useContext(ThemeContext);
  if (!v) throw new Error('useTheme must be used within ThemeProvider');
  return v;
}
