/*
 * SunSwap: quotes between TRON tokens (quoted, never executed by the app).
 */

export function isSunSwapSupported(networkId: string): boolean {
  return networkId === 'tron';
}
