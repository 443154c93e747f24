import { generateMnemonic, validateMnemonic } from '@scure/bip39';
import { wordlist } from '@scure/bip39/wordlists/english.js';
import { holdsHidden, visibleLine } from '../safety/visibleText';

/*
 * Recovery phrases as the page handles them: generated from the browser's
 * secure random source, and checked word by word so a typo gets an error that
 * names the word.
 */

export const ACCEPTED_WORD_COUNTS = [12, 15, 18, 21, 24] as const;
const WORDS = new Set(wordlist);

export function newRecoveryPhrase(words: 12 | 24 = 12): string {
  return generateMnemonic(wordlist, words === 24 ? 256 : 128);
}

/**
 * Splits typed text into words: NFKD-normalised (as BIP-39 reads a phrase, so
 * full-width or other compatibility forms of a word are that word), trimmed,
 * split at runs of white space, lower-cased.
 */
export function splitPhrase(text: string): string[] {
  return text
    .normalize('NFKD')
    .trim()
    .split(/\s+/u)
    .filter((w) => w.length > 0)
    .map((w) => w.toLowerCase());
}

export type PhraseCheck = { ok: true; words: string[] } | { ok: false; message: string; badWords: number[] };

/** Checks a typed phrase: the word count, each word against the English list, then the checksum. */
export function checkPhrase(text: string): PhraseCheck {
  const words = splitPhrase(text);
  if (words.length === 0) return { ok: false, message: 'Enter your recovery phrase.', badWords: [] };
  const bad = words.flatMap((w, i) => (WORDS.has(w) ? [] : [i]));
  if (bad.length > 0) {
    // A pasted word can carry characters that show as nothing: they are named as escapes, or the word would read as a list word.
    const named = bad.slice(0, 3).map((i) => `word ${i + 1} “${visibleLine(words[i] ?? '')}”`);
    const more = bad.length > 3 ? ` and ${bad.length - 3} more` : '';
    const hidden = bad.some((i) => holdsHidden(words[i] ?? ''))
      ? ' Characters shown as \\u escapes are hidden ones, often brought in by pasting: type the word instead.'
      : '';
    const message =
      (bad.length === 1
        ? `W${(named[0] ?? '').slice(1)} is not in the recovery-phrase word list. Check its spelling.`
        : `These words are not in the recovery-phrase word list: ${named.join(', ')}${more}. Check their spelling.`) + hidden;
    return { ok: false, message, badWords: bad };
  }
  if (!(ACCEPTED_WORD_COUNTS as readonly number[]).includes(words.length)) {
    return {
      ok: false,
      message: `A recovery phrase has 12, 15, 18, 21 or 24 words; this one has ${words.length}.`,
      badWords: [],
    };
  }
  if (!validateMnemonic(words.join(' '), wordlist)) {
    return {
      ok: false,
      message: 'Every word is valid, but they do not form a recovery phrase. Check their order and that no word is swapped.',
      badWords: [],
    };
  }
  return { ok: true, words };
}

/** Picks `count` distinct word positions to quiz, in ascending order. */
export function quizPositions(wordCount: number, count: number, random: (n: number) => number): number[] {
  const all = Array.from({ length: wordCount }, (_, i) => i);
  for (let i = all.length - 1; i > 0; i--) {
    const j = random(i + 1);
    [all[i], all[j]] = [all[j] as number, all[i] as number];
  }
  return all.slice(0, Math.min(count, wordCount)).sort((a, b) => a - b);
}

/** The right word and `decoys` other words of the phrase's list, shuffled. */
export function quizChoices(right: string, decoys: number, random: (n: number) => number): string[] {
  const out = new Set<string>([right]);
  while (out.size < decoys + 1) out.add(wordlist[random(wordlist.length)] as string);
  const list = [...out];
  for (let i = list.length - 1; i > 0; i--) {
    const j = random(i + 1);
    [list[i], list[j]] = [list[j] as string, list[i] as string];
  }
  return list;
}

/** A uniform integer below n from the secure random source. */
export function secureRandomBelow(n: number): number {
  const limit = Math.floor(0x100000000 / n) * n;
  const buf = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(buf);
    const v = buf[0] as number;
    if (v < limit) return v % n;
  }
}
