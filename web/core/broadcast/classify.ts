import type { Verdict } from './failure';
import { anyValue, maybe, maybeNumber, objectOf, readFields } from './answerSchema';

/*
 * The pieces every family's broadcast classifier shares: the reader of a
 * JSON-RPC error member, the lookup in a family's table of refusal reasons,
 * and the verdict of an answer none of the family's rules named. Each family
 * keeps its own table and the shape of its own answer.
 */

/** The error member of a JSON-RPC answer. */
export interface JsonRpcError {
  /** The code when it is a number. */
  code: number | undefined;
  /** The message and data as sent, whatever their type. */
  message: unknown;
  data: unknown;
  /** The error member itself, as sent. */
  raw: unknown;
}

const errorMember = objectOf({ code: maybeNumber, message: anyValue, data: anyValue });
const errorOfAnswer = objectOf({ error: anyValue });
const errorObject = maybe(errorMember);

/** The answer's error member when it is an object, else null. */
export function readJsonRpcError(json: unknown): JsonRpcError | null {
  const raw = readFields(errorOfAnswer, json).error;
  const e = errorObject.parse(raw);
  if (e === undefined) return null;
  return { code: e.code, message: e.message, data: e.data, raw };
}

/** An error's data as one text: a string as it is, anything else as JSON, nothing for no data. */
export function dataText(data: unknown): string {
  return data === undefined ? '' : typeof data === 'string' ? data : JSON.stringify(data);
}

/** The reason of the first pattern the text matches. */
export function reasonByPattern<R>(table: ReadonlyArray<readonly [RegExp, R]>, text: string): R | undefined {
  return table.find(([pattern]) => pattern.test(text))?.[1];
}

/** The reason a table names for a code; only the table's own entries count. */
export function reasonByCode<R>(table: Readonly<Record<string | number, R>>, code: string | number): R | undefined {
  return Object.hasOwn(table, code) ? table[code] : undefined;
}

/**
 * The verdict of an answer the family's rules did not name: after a server
 * error the node may still have taken the transaction in, so the outcome stays
 * open; any other answer is a refusal in words the wallet does not know.
 */
export function fallbackVerdict(status: number, nodeMessage: string, detail = `HTTP ${status}`): Verdict {
  return status >= 500 ? { kind: 'ambiguous', detail } : { kind: 'unrecognized', nodeMessage };
}
