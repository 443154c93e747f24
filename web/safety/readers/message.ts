import { hexlify, toUtf8String } from 'ethers';
import { RankBuilder, type Reading } from './reading';

/*
 * The reader of a message to sign (personal_sign): its text, with every
 * character that could hide or rearrange what is read (bidirectional
 * controls, zero-width and other invisible characters, controls other than
 * line breaks and tabs) written as a visible escape such as \u202E, and a
 * warning when there were any. Bytes that are not UTF-8 text are shown as hex.
 */

// Format characters (bidi controls, zero-width joiners and marks, the BOM, tag
// characters), other invisible characters, every control except tab and line
// breaks, line and paragraph separators, and the unassigned or private code points.
// eslint-disable-next-line no-control-regex
const HIDDEN = /[\p{Cf}\p{Co}\p{Cn}\p{Zl}\p{Zp}\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u115f\u1160\u3164\uffa0\u2800\u034f\u17b4\u17b5\u180b-\u180f\ufe00-\ufe0f\u{e0100}-\u{e01ef}]/gu;
// Spaces that look like others or like nothing.
const ODD_SPACE = /[\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]/gu;

export const HIDDEN_CHARACTERS_WARNING =
  'This message holds hidden or direction-changing characters, shown here as \\u escapes. A site can use them to make a message read differently from what you sign.';
export const ODD_SPACES_WARNING = 'This message holds unusual spaces, shown here as \\u escapes.';
export const NOT_TEXT_WARNING = 'This message is not readable text; it is shown as hex. Sign it only if you know what it is.';

const escape = (ch: string): string => {
  const cp = ch.codePointAt(0) ?? 0;
  return cp > 0xffff ? `\\u{${cp.toString(16).toUpperCase()}}` : `\\u${cp.toString(16).toUpperCase().padStart(4, '0')}`;
};

/** The text with hidden characters and odd spaces written as escapes, and what was found. */
export function revealHidden(text: string): { text: string; hidden: boolean; oddSpaces: boolean } {
  let hidden = false;
  let oddSpaces = false;
  const out = text
    .replace(HIDDEN, (c) => {
      hidden = true;
      return escape(c);
    })
    .replace(ODD_SPACE, (c) => {
      oddSpaces = true;
      return escape(c);
    });
  return { text: out, hidden, oddSpaces };
}

/** Reads the bytes of a message to sign. */
export function readMessage(bytes: Uint8Array, ctx: { networkName: string }): Reading {
  const rank = new RankBuilder();
  const warnings: string[] = [];
  let message: string;
  let isText = true;
  try {
    message = toUtf8String(bytes);
  } catch {
    isText = false;
    message = hexlify(bytes);
  }
  if (isText) {
    const r = revealHidden(message);
    message = r.text;
    if (r.hidden) {
      warnings.push(HIDDEN_CHARACTERS_WARNING);
      rank.raise('caution', 'The message holds hidden or direction-changing characters');
    }
    if (r.oddSpaces) warnings.push(ODD_SPACES_WARNING);
  } else {
    warnings.push(NOT_TEXT_WARNING);
    rank.raise('caution', 'The message is not readable text');
  }
  const lineCount = message.split('\n').length;
  return {
    title: 'Sign a message',
    network: ctx.networkName,
    lines: [
      { label: 'Network', value: ctx.networkName },
      { label: 'Message', value: isText ? `${Array.from(message).length} characters in ${lineCount} line${lineCount === 1 ? '' : 's'}` : `${bytes.length} bytes` },
    ],
    rank: rank.rank,
    reasons: rank.reasons,
    message,
    warnings,
  };
}
