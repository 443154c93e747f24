import { z } from '../zod';

/*
 * Lenient schemas for reading node answers member by member. A member of the
 * wrong type reads as absent, so one odd field never makes the rest of an
 * answer unreadable; a classifier then decides what an absent member means.
 * "Object" here is what `typeof` calls one: an array counts, with no named
 * members, and extra members are kept for the readers further down.
 * `readObject` and `readFields` expect schemas built from these members, so
 * that the only answer they cannot read is one that is not an object.
 */

/** Any number JSON can give, including the infinities of an overflowing literal. */
export const anyNumber = z.custom<number>((v) => typeof v === 'number');

/** The member when it matches `schema`, else undefined. */
export function maybe<T extends z.ZodType>(schema: T) {
  return schema.optional().catch(undefined);
}

export const maybeString = maybe(z.string());
export const maybeNumber = maybe(anyNumber);
/** A member read as sent, whatever its type. */
export const anyValue = z.unknown().optional();

/** An object (an array counts, with no named members) read by `shape`; other members kept. */
export function objectOf<S extends z.core.$ZodLooseShape>(shape: S) {
  return z.preprocess((v) => (Array.isArray(v) ? {} : v), z.looseObject(shape));
}

/** An object read for whatever members it has. */
export const anyObject = objectOf({});

/** The members `schema` reads, or undefined when the value is not an object. */
export function readObject<T>(schema: z.ZodType<T>, value: unknown): T | undefined {
  const r = schema.safeParse(value);
  return r.success ? r.data : undefined;
}

/** The members `schema` reads; a value that is not an object reads as one with no members. */
export function readFields<T>(schema: z.ZodType<T>, value: unknown): T {
  return readObject(schema, value) ?? schema.parse({});
}
