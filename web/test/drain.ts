import { setImmediate } from 'node:timers';

/**
 * Resolves once every promise callback queued so far, and every one those
 * queue in turn, has run. A check that something did not happen needs no
 * more when the code under test waits on promises only (no timer, no I/O):
 * what it would have done by itself, it has done by then.
 */
export function promisesDrained(): Promise<void> {
  return new Promise((resolve) => setImmediate(resolve));
}
