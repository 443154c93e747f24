/**
 * Text-style warm-up. WebKitGTK looks a font up through fontconfig the first
 * time a family is used at a new size and weight, on the page's own thread:
 * the dashboard's first frame after unlock, with its headings, amounts and
 * monospace addresses, waited for dozens of such lookups (about 50 ms on an
 * 8-core machine) between its balances landing and the frame being painted.
 * After the first screen has rendered, every size the stylesheet defines is
 * laid out once with every weight and family it defines, out of sight and a
 * few at a time on an idle page, and the samples stay in the document so the
 * engine keeps those fonts set up instead of purging them as unused.
 */

/** The parts of a CSS rule read here (CSSStyleRule, or a grouping rule such as @layer or @media). */
export interface RuleLike {
  readonly selectorText?: string;
  readonly style?: { readonly fontSize?: string; readonly fontWeight?: string; readonly fontFamily?: string; readonly animationName?: string };
  readonly cssRules?: ArrayLike<RuleLike>;
}

export interface TextStyleClasses {
  sizes: string[];
  weights: string[];
  families: string[];
}

/** A selector made of one class and nothing else, with its CSS escapes undone (`.text-\[13px\]` -> `text-[13px]`). */
function singleClass(selector: string | undefined): string | null {
  if (!selector || !/^\.(?:[\w-]|\\.)+$/.test(selector)) return null;
  return selector.slice(1).replace(/\\(.)/g, '$1');
}

/**
 * The single-class rules that set a font size, a weight or a family, in
 * stylesheet order, each once; a class that also runs an animation is left out,
 * since a hidden sample would keep it running for the life of the page.
 */
export function textStyleClasses(rules: ArrayLike<RuleLike>): TextStyleClasses {
  const found = { sizes: new Set<string>(), weights: new Set<string>(), families: new Set<string>() };
  const visit = (list: ArrayLike<RuleLike>, depth: number) => {
    for (let i = 0; i < list.length; i++) {
      const rule = list[i]!;
      if (rule.cssRules && depth < 8) visit(rule.cssRules, depth + 1);
      const name = singleClass(rule.selectorText);
      if (!name || !rule.style) continue;
      if (rule.style.animationName && rule.style.animationName !== 'none') continue;
      if (rule.style.fontSize) found.sizes.add(name);
      if (rule.style.fontWeight) found.weights.add(name);
      if (rule.style.fontFamily) found.families.add(name);
    }
  };
  visit(rules, 0);
  return { sizes: [...found.sizes], weights: [...found.weights], families: [...found.families] };
}

/** Every size with every weight (and the inherited one) in every family (and the inherited one). */
export function sampleClassNames({ sizes, weights, families }: TextStyleClasses): string[] {
  const out: string[] = [];
  for (const family of ['', ...families])
    for (const size of sizes) for (const weight of ['', ...weights]) out.push([size, weight, family].filter(Boolean).join(' '));
  return out;
}

/** Every rule the document's stylesheets let the page read. */
function documentRules(doc: Document): RuleLike[] {
  const out: RuleLike[] = [];
  for (const sheet of Array.from(doc.styleSheets)) {
    try {
      // Style rules carry selectorText and style, grouping rules cssRules; the rest carry none of them.
      out.push(...(Array.from(sheet.cssRules) as RuleLike[]));
    } catch {
      // A sheet of another origin does not let its rules be read.
    }
  }
  return out;
}

export interface WarmupOptions {
  doc?: Document;
  /** How many samples are laid out per slice. */
  perSlice?: number;
  /** Runs the next slice later (a zero timeout: input and network answers run between slices). */
  later?: (next: () => void) => void;
}

export const WARMUP_ID = 'text-style-warmup';

/**
 * Lays the samples out slice by slice in a hidden box at the end of the body;
 * answers a function that stops before the next slice. Runs once per document.
 */
export function warmTextStyles({ doc = document, perSlice = 16, later = (next) => setTimeout(next, 0) }: WarmupOptions = {}): () => void {
  if (doc.getElementById(WARMUP_ID)) return () => {};
  const names = sampleClassNames(textStyleClasses(documentRules(doc)));
  const box = doc.createElement('div');
  box.id = WARMUP_ID;
  box.setAttribute('aria-hidden', 'true');
  // Laid out (so its fonts are set up) but never painted, and kept out of the page's own layout.
  box.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;overflow:hidden;visibility:hidden;pointer-events:none;contain:strict';
  doc.body.appendChild(box);
  let stopped = false;
  let next = 0;
  const slice = () => {
    if (stopped) return;
    for (const end = Math.min(next + perSlice, names.length); next < end; next++) {
      const span = doc.createElement('span');
      span.className = names[next]!;
      span.style.cssText = 'animation:none;transition:none';
      span.textContent = 'Ag0.9';
      box.appendChild(span);
    }
    // Reading a size lays the new samples out now, inside this slice.
    void box.offsetHeight;
    if (next < names.length) later(slice);
  };
  later(slice);
  return () => {
    stopped = true;
  };
}
