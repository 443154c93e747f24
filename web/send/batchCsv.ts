import { isUtxoNetwork } from '../chains/registry';

/*
 * Batch transfer files: one "recipient,amount" pair a line, with an optional
 * header line, fields optionally in double quotes (a doubled quote inside
 * stands for one), a byte order mark, CRLF or LF line ends and blank lines
 * allowed. Every row is checked before anything is built or signed, and each
 * problem is reported with the line it is on.
 */

export const BATCH_MAX_ROWS = 100;
/** Files larger than this are refused before they are read. */
export const BATCH_MAX_FILE_BYTES = 256 * 1024;

export interface BatchRow {
  /** The line of the file the row starts on (1-based). */
  line: number;
  recipient: string;
  /** Decimal text as written, without trailing fraction zeros. */
  amount: string;
  amountRaw: bigint;
}

export interface BatchRowError {
  line: number;
  message: string;
}

export interface BatchParse {
  rows: BatchRow[];
  errors: BatchRowError[];
  /** A problem with the file as a whole (empty, too many rows, broken quoting); no rows are given then. */
  fileError: string | null;
}

export interface BatchRules {
  decimals: number;
  symbol: string;
  validateAddress(address: string): boolean;
  /** The form under which two recipients count as the same (EVM: lower case). */
  sameKey?(address: string): string;
  maxRows?: number;
}

interface CsvRecord {
  line: number;
  fields: string[];
}

/** Splits the text into records; quoted fields may hold commas, quotes and line breaks. */
export function splitCsv(text: string): { records: CsvRecord[] } | { error: string } {
  const records: CsvRecord[] = [];
  let fields: string[] = [];
  let field = '';
  let quoted = false;
  let wasQuoted = false;
  let line = 1;
  let recordLine = 1;
  const s = text.startsWith('\uFEFF') ? text.slice(1) : text;
  const endField = () => {
    fields.push(field.trim());
    field = '';
    wasQuoted = false;
  };
  const endRecord = () => {
    endField();
    if (!(fields.length === 1 && fields[0] === '')) records.push({ line: recordLine, fields });
    fields = [];
  };
  for (let i = 0; i < s.length; i++) {
    const c = s.charAt(i);
    if (quoted) {
      if (c === '"') {
        if (s[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else {
        if (c === '\n') line++;
        field += c;
      }
      continue;
    }
    if (c === '"') {
      if (field.trim() !== '' || wasQuoted) return { error: `Line ${line}: a quote may only open a field.` };
      field = '';
      quoted = true;
      wasQuoted = true;
    } else if (c === ',') endField();
    else if (c === '\r' || c === '\n') {
      if (c === '\r' && s[i + 1] === '\n') i++;
      endRecord();
      line++;
      recordLine = line;
    } else {
      if (wasQuoted && c.trim() !== '') return { error: `Line ${line}: text after a closing quote.` };
      if (!wasQuoted) field += c;
    }
  }
  if (quoted) return { error: `Line ${recordLine}: a quoted field is never closed.` };
  endRecord();
  return { records };
}

const DECIMAL = /^(\d+)(?:\.(\d+))?$|^\.(\d+)$/;

function readAmount(text: string, decimals: number, symbol: string): { raw: bigint; text: string } | { error: string } {
  const m = DECIMAL.exec(text);
  if (!m) return { error: `"${text.slice(0, 40)}" is not an amount. Write it with a dot for decimals and no thousands separators, for example 1500 or 0.25.` };
  const whole = m[1] ?? '0';
  const fraction = (m[2] ?? m[3] ?? '').replace(/0+$/, '');
  if (fraction.length > decimals) return { error: `${symbol} has ${decimals} decimal places; ${text} has more.` };
  const raw = BigInt(whole + fraction.padEnd(decimals, '0'));
  if (raw === 0n) return { error: 'The amount must be above zero.' };
  const cleanWhole = whole.replace(/^0+(?=\d)/, '');
  return { raw, text: fraction === '' ? cleanWhole : `${cleanWhole}.${fraction}` };
}

function looksLikeHeader(fields: string[], rules: BatchRules): boolean {
  const [a = '', b = ''] = fields;
  return !DECIMAL.test(b) && !rules.validateAddress(a) && /^[\p{L} _-]+$/u.test(a) && /^[\p{L} _()-]*$/u.test(b);
}

/**
 * The form under which two recipients of a network count as the same: EVM
 * addresses in any case, and bech32 addresses (which a person may write all
 * upper case, as QR codes do) in lower case. Base58 addresses keep their case,
 * which is part of them.
 */
export function recipientKey(networkId: string, address: string): string {
  if (/^0x[0-9a-fA-F]{40}$/.test(address)) return address.toLowerCase();
  if (isUtxoNetwork(networkId) && /^(bc|tb|bcrt|ltc|tltc|rltc)1/i.test(address)) return address.toLowerCase();
  return address;
}

/** Reads a batch file into rows, with every row's problems. */
export function parseBatchCsv(text: string, rules: BatchRules): BatchParse {
  const maxRows = rules.maxRows ?? BATCH_MAX_ROWS;
  const split = splitCsv(text);
  if ('error' in split) return { rows: [], errors: [], fileError: split.error };
  let records = split.records;
  if (records.length > 0 && looksLikeHeader(records[0]!.fields, rules)) records = records.slice(1);
  if (records.length === 0) return { rows: [], errors: [], fileError: 'The file has no rows. Write one "recipient,amount" pair a line.' };
  if (records.length > maxRows) {
    return { rows: [], errors: [], fileError: `The file has ${records.length} rows; a batch holds at most ${maxRows}. Split it into smaller files.` };
  }
  const key = rules.sameKey ?? ((a: string) => a);
  const seen = new Map<string, number>();
  const rows: BatchRow[] = [];
  const errors: BatchRowError[] = [];
  for (const r of records) {
    const fields = [...r.fields];
    while (fields.length > 2 && fields[fields.length - 1] === '') fields.pop();
    if (fields.length !== 2) {
      errors.push({ line: r.line, message: `Expected two fields, recipient and amount; found ${fields.length}.` });
      continue;
    }
    const [recipient, amountText] = fields as [string, string];
    const problems: string[] = [];
    let valid = false;
    if (recipient === '') problems.push('The recipient is missing.');
    else {
      try {
        valid = rules.validateAddress(recipient);
      } catch {
        valid = false;
      }
      if (!valid) problems.push(`"${recipient.slice(0, 64)}" is not a valid address for this network.`);
    }
    const amount = amountText === '' ? { error: 'The amount is missing.' } : readAmount(amountText, rules.decimals, rules.symbol);
    if ('error' in amount) problems.push(amount.error);
    if (valid) {
      const k = key(recipient);
      const first = seen.get(k);
      if (first !== undefined) problems.push(`Line ${first} already pays this recipient. Put each recipient on one line.`);
      else seen.set(k, r.line);
    }
    if (problems.length > 0) errors.push({ line: r.line, message: problems.join(' ') });
    else if (!('error' in amount)) rows.push({ line: r.line, recipient, amount: amount.text, amountRaw: amount.raw });
  }
  return { rows, errors, fileError: null };
}

/** The sum of the rows' amounts, base units. */
export function batchTotalRaw(rows: readonly BatchRow[]): bigint {
  return rows.reduce((t, r) => t + r.amountRaw, 0n);
}
