/**
 * Exhaustiveness guard for every switch over a closed set: reaching it means a
 * case was missed, so it throws "Unexpected value: <JSON of the value>".
 */
export function assertNever(value: never): never {
  let text: string;
  try {
    text = JSON.stringify(value) ?? String(value);
  } catch {
    text = String(value);
  }
  throw new Error(`Unexpected value: ${text}`);
}
