/*
 * The one escaper of text that a prompt shows on behalf of someone else (a
 * site, a peer, a token contract, a payment link): every character that could
 * hide or rearrange what is read (bidirectional controls, zero-width and other
 * invisible characters, controls other than line breaks and tabs, unassigned
 * and private code points) is written as a visible escape such as \u202E, and
 * the caller learns that there were some so it can warn. Unusual spaces are
 * escaped too and reported apart. The native dialog shows a smaller set of
 * characters still; `nativeSafe` writes every other one as an escape, so a
 * summary line never reaches the dialog with a character it would print as
 * "?".
 */

// Format characters (bidi controls, zero-width joiners and marks, the BOM, tag
// characters), other invisible characters, every control except tab and line
// breaks, line and paragraph separators, and the unassigned or private code points.
// eslint-disable-next-line no-control-regex
const HIDDEN =
  /[\p{Cf}\p{Co}\p{Cn}\p{Cs}\p{Zl}\p{Zp}\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u115f\u1160\u3164\uffa0\u2800\u034f\u17b4\u17b5\u180b-\u180f\ufe00-\ufe0f\u{e0100}-\u{e01ef}]/gu;
// Spaces that look like others or like nothing.
const ODD_SPACE = /[\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]/gu;
// Line breaks and tabs, for text shown on one line.
const BREAKS = /[\t\n\r]/gu;

export const HIDDEN_CHARACTERS_WARNING =
  'This message holds hidden or direction-changing characters, shown here as \\u escapes. A site can use them to make a message read differently from what you sign.';
export const ODD_SPACES_WARNING = 'This message holds unusual spaces, shown here as \\u escapes.';
/** The warning for hidden characters in a name or value other than a message's text. */
export const HIDDEN_IN_TEXT_WARNING =
  'Some text here holds hidden or direction-changing characters, shown as \\u escapes. They can make it read differently from what it is.';

/** A character as a visible escape: \u202E, or \u{1F600} beyond the first plane. */
export function escapeChar(ch: string): string {
  const cp = ch.codePointAt(0) ?? 0;
  return cp > 0xffff ? `\\u{${cp.toString(16).toUpperCase()}}` : `\\u${cp.toString(16).toUpperCase().padStart(4, '0')}`;
}

export interface Visible {
  text: string;
  /** Hidden or direction-changing characters were escaped. */
  hidden: boolean;
  /** Unusual spaces were escaped. */
  oddSpaces: boolean;
}

/**
 * The text with hidden characters and odd spaces written as escapes. With
 * `oneLine`, tabs and line breaks are escaped as well (a name or a value that
 * is shown on one line must not start a new one).
 */
export function visibleText(text: string, opts: { oneLine?: boolean } = {}): Visible {
  let hidden = false;
  let oddSpaces = false;
  let out = text
    .replace(HIDDEN, (c) => {
      hidden = true;
      return escapeChar(c);
    })
    .replace(ODD_SPACE, (c) => {
      oddSpaces = true;
      return escapeChar(c);
    });
  if (opts.oneLine) {
    out = out.replace(BREAKS, (c) => {
      hidden = true;
      return escapeChar(c);
    });
  }
  return { text: out, hidden, oddSpaces };
}

/** A name or value shown on one line, every hidden character, odd space and line break escaped. */
export const visibleLine = (text: string): string => visibleText(text, { oneLine: true }).text;

/** True when the text holds a character that `visibleText` would escape, line breaks included. */
export const holdsHidden = (text: string): boolean => {
  const v = visibleText(text, { oneLine: true });
  return v.hidden || v.oddSpaces;
};

const NATIVE_SYMBOLS = new Set([
  0xb7, 0x2026, 0x2192, 0x2190, 0x2248, 0x2264, 0x2265, 0xb1, 0xd7, 0xf7, 0x2013, 0x2014, 0x2018, 0x2019, 0x201c, 0x201d, 0x20ac, 0xa3, 0xa5, 0x20bf, 0xb0,
  0x2122,
]);

/** Whether the native permit dialog shows this code point as itself (else it prints "?"). */
export function nativeShows(c: number): boolean {
  if (c >= 0x20 && c <= 0x7e) return true;
  if (c >= 0xc0 && c <= 0x24f) return true;
  if (c >= 0x386 && c <= 0x3ce) return c !== 0x38b && c !== 0x38d && c !== 0x3a2;
  if (c >= 0x400 && c <= 0x45f) return true;
  if (c >= 0x5d0 && c <= 0x5ea) return true;
  if ((c >= 0x621 && c <= 0x63a) || (c >= 0x641 && c <= 0x64a)) return true;
  if (c >= 0x3041 && c <= 0x3096) return true;
  if ((c >= 0x30a1 && c <= 0x30fa) || c === 0x30fc) return true;
  if ((c >= 0x4e00 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7a3)) return true;
  return NATIVE_SYMBOLS.has(c);
}

/** A summary line in characters the native dialog shows: hidden characters first, then every other one it cannot show, as escapes. */
export function nativeSafe(line: string): string {
  let out = '';
  for (const ch of visibleLine(line)) out += nativeShows(ch.codePointAt(0) ?? 0) ? ch : escapeChar(ch);
  return out;
}
