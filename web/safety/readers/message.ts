import { hexlify, toUtf8String } from 'ethers';
import { RankBuilder, type Reading } from './reading';
import { HIDDEN_CHARACTERS_WARNING, ODD_SPACES_WARNING, visibleText } from '../visibleText';

/*
 * The reader of a message to sign (personal_sign): its text, with every
 * character that could hide or rearrange what is read (bidirectional
 * controls, zero-width and other invisible characters, controls other than
 * line breaks and tabs) written as a visible escape such as \u202E, and a
 * warning when there were any. Bytes that are not UTF-8 text are shown as hex.
 */

export { HIDDEN_CHARACTERS_WARNING, ODD_SPACES_WARNING } from '../visibleText';
export const NOT_TEXT_WARNING = 'This message is not readable text; it is shown as hex. Sign it only if you know what it is.';

/** The text with hidden characters and odd spaces written as escapes, and what was found. */
export const revealHidden = (text: string) => visibleText(text);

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
      {
        label: 'Message',
        value: isText ? `${Array.from(message).length} characters in ${lineCount} line${lineCount === 1 ? '' : 's'}` : `${bytes.length} bytes`,
      },
    ],
    rank: rank.rank,
    reasons: rank.reasons,
    message,
    warnings,
  };
}
