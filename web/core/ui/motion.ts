/** Shared animation timings (seconds) and curves. */
export const duration = { instant: 0.1, short: 0.2, medium: 0.3, long: 0.5 } as const;
export const easing = {
  enter: [0.16, 1, 0.3, 1] as [number, number, number, number],
  exit: [0.7, 0, 0.84, 0] as [number, number, number, number],
  standard: [0.4, 0, 0.2, 1] as [number, number, number, number],
} as const;
export const spring = { gentle: { type: 'spring', stiffness: 260, damping: 30 }, snappy: { type: 'spring', stiffness: 420, damping: 34 } } as const;
export const stagger = { list: 0.04, grid: 0.03 } as const;
