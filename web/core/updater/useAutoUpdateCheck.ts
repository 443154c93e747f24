import { useEffect } from 'react';
import { AUTO_CHECK_INTERVAL_MS, isUpdaterAvailable, useUpdaterStore } from './updaterStore';

/**
 * The automatic update check: once when the application mounts, then again
 * whenever six hours have passed while it stays open (the store's own rule
 * decides whether a call checks).
 */
export function useAutoUpdateCheck(): void {
  useEffect(() => {
    if (!isUpdaterAvailable()) return;
    const run = () => void useUpdaterStore.getState().maybeAutoCheck();
    run();
    const timer = setInterval(run, AUTO_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);
}
