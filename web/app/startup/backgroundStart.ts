/*
 * The work start-up begins without waiting for it: the installation's
 * enrolment, the adapter warm-up, WalletConnect and the address registration.
 * Each of these loads and compiles modules of its own, and the page has one
 * thread: started before the first screen, they only push that screen back.
 * So they are held until the first render and then started in the order they
 * were given; nothing waits for any of them, so nothing else moves.
 */

export interface BackgroundStart {
  /** Starts the task: now when the first screen is up, else as soon as it is. */
  run(task: () => void): void;
  /** The first screen is up: the held tasks start, in order. A second call does nothing. */
  open(): void;
}

function start(task: () => void): void {
  try {
    task();
  } catch (e) {
    console.warn('[main] a background start failed:', e instanceof Error ? e.message : e);
  }
}

export function createBackgroundStart(): BackgroundStart {
  let held: (() => void)[] | null = [];
  return {
    run(task) {
      if (held) held.push(task);
      else start(task);
    },
    open() {
      const tasks = held;
      held = null;
      for (const task of tasks ?? []) start(task);
    },
  };
}
