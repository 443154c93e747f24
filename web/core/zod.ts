/*
 * The page's one zod entry point. The content security policy forbids string
 * evaluation, so zod's compiled fast path (which probes `new Function`) is
 * switched off before any schema is built.
 */
import { z } from 'zod';

z.config({ jitless: true });

export { z };

/**
 * A schema built on its first use and kept. Schemas built when their module
 * loads cost the page's start-up a few milliseconds for every hundred of them.
 */
export function lazySchema<T>(build: () => T): () => T {
  let built: T | undefined;
  return () => (built ??= build());
}
