/**
 * The result record shared by every layer: {ok: true, value} or
 * {ok: false, error}. The chain layer uses `ok`/`err` with a `WalletError`;
 * the platform layer uses `Ok`/`Err` with records that carry a `kind`.
 */
export type Result<T, E> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly error: E };

export function ok<T>(value: T): { readonly ok: true; readonly value: T } {
  return { ok: true, value };
}

export function err<E>(error: E): { readonly ok: false; readonly error: E } {
  return { ok: false, error };
}

/** Platform-layer spellings of the same constructors. */
export const Ok = ok;
export const Err = err;
