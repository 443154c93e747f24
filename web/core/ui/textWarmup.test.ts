import { afterEach, describe, expect, it } from 'vitest';
import { sampleClassNames, textStyleClasses, warmTextStyles, WARMUP_ID, type RuleLike } from './textWarmup';

const rule = (selectorText: string, style: RuleLike['style']): RuleLike => ({ selectorText, style });
const group = (...cssRules: RuleLike[]): RuleLike => ({ cssRules });

describe('textStyleClasses', () => {
  it('reads single-class rules at any depth of grouping, unescaped and each once', () => {
    const rules = [
      group(
        // Tailwind's utilities sit in @layer, their responsive variants in @media inside it.
        rule('.text-\\[13px\\]', { fontSize: '13px' }),
        rule('.font-semibold', { fontWeight: 'var(--font-weight-semibold)' }),
        group(rule('.md\\:text-\\[24px\\]', { fontSize: '24px' })),
        rule('.font-mono', { fontFamily: 'var(--font-mono)' }),
        rule('.text-\\[13px\\]', { fontSize: '13px' }),
      ),
      rule('.text-\\[15px\\]', { fontSize: '15px', fontWeight: '' }),
    ];
    expect(textStyleClasses(rules)).toEqual({
      sizes: ['text-[13px]', 'md:text-[24px]', 'text-[15px]'],
      weights: ['font-semibold'],
      families: ['font-mono'],
    });
  });

  it.each([
    ['a state', '.hover\\:text-\\[18px\\]:hover'],
    ['a descendant', '.card .title'],
    ['a list', '.a, .b'],
    ['an element', 'h1'],
    ['a compound', '.a.b'],
    ['an attribute', '.a[data-x]'],
    ['no selector', undefined],
  ])('leaves out a rule on %s', (_, selectorText) => {
    expect(textStyleClasses([{ selectorText, style: { fontSize: '18px', fontWeight: '700', fontFamily: 'serif' } }])).toEqual({
      sizes: [],
      weights: [],
      families: [],
    });
  });

  it('leaves out a class that runs an animation, which a hidden sample would keep running', () => {
    const rules = [
      rule('.syncing-dot', { fontSize: '1.15em', fontWeight: '700', animationName: 'qarn-syncing-dot' }),
      rule('.calm', { fontSize: '12px', animationName: 'none' }),
    ];
    expect(textStyleClasses(rules)).toEqual({ sizes: ['calm'], weights: [], families: [] });
  });

  it('pairs every size with every weight and family, the inherited ones included', () => {
    const names = sampleClassNames({ sizes: ['s1', 's2'], weights: ['w1'], families: ['mono'] });
    expect(names).toEqual(['s1', 's1 w1', 's2', 's2 w1', 's1 mono', 's1 w1 mono', 's2 mono', 's2 w1 mono']);
  });
});

describe('warmTextStyles', () => {
  afterEach(() => {
    document.getElementById(WARMUP_ID)?.remove();
    document.head.querySelectorAll('style').forEach((s) => s.remove());
  });

  function withSheet(css: string) {
    const style = document.createElement('style');
    style.textContent = css;
    document.head.appendChild(style);
  }

  it('lays the samples out slice by slice in a hidden box, once per document, and stops when told', () => {
    withSheet('.text-a{font-size:12px}.text-b{font-size:14px}.font-bold{font-weight:700}.font-mono{font-family:monospace}');
    const queue: (() => void)[] = [];
    const later = (next: () => void) => queue.push(next);
    const stop = warmTextStyles({ perSlice: 3, later });

    const box = document.getElementById(WARMUP_ID)!;
    expect(box.getAttribute('aria-hidden')).toBe('true');
    expect(box.style.visibility).toBe('hidden');
    // Nothing is laid out in the caller's task.
    expect(box.children).toHaveLength(0);

    queue.shift()!();
    expect([...box.children].map((c) => c.className)).toEqual(['text-a', 'text-a font-bold', 'text-b']);
    expect((box.children[0] as HTMLElement).style.animation).toContain('none');
    // A second call while the first runs adds nothing.
    warmTextStyles({ later });
    expect(document.querySelectorAll(`#${WARMUP_ID}`)).toHaveLength(1);
    expect(queue).toHaveLength(1);

    queue.shift()!();
    expect(box.children).toHaveLength(6);
    stop();
    queue.shift()?.();
    expect(box.children).toHaveLength(6);
  });

  it('runs through every sample and schedules nothing after the last', () => {
    withSheet('.text-a{font-size:12px}.font-bold{font-weight:700}');
    const queue: (() => void)[] = [];
    warmTextStyles({ perSlice: 16, later: (next) => queue.push(next) });
    queue.shift()!();
    expect([...document.getElementById(WARMUP_ID)!.children].map((c) => c.className)).toEqual(['text-a', 'text-a font-bold']);
    expect(queue).toHaveLength(0);
  });
});
