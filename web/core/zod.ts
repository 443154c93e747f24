/*
 * The page's one zod entry point. The content security policy forbids string
 * evaluation, so zod's compiled fast path (which probes `new Function`) is
 * switched off before any schema is built.
 */
import { z } from 'zod';

z.config({ jitless: true });

export { z };
