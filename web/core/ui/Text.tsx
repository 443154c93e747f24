import type { CSSProperties, ElementType, ReactNode } from 'react';

export type TextVariant =
  | 'largeTitle'
  | 'title1'
  | 'title2'
  | 'title3'
  | 'headline'
  | 'body'
  | 'callout'
  | 'subheadline'
  | 'footnote'
  | 'caption1'
  | 'caption2';

/** The type scale: size / line height in px, weight, and the element each variant renders. */
export const VARIANT_CLASSES: Readonly<Record<TextVariant, { className: string; element: 'p' | 'span' }>> = Object.freeze({
  largeTitle: { className: 'text-[34px] leading-[41px] font-bold', element: 'p' },
  title1: { className: 'text-[28px] leading-[34px] font-bold', element: 'p' },
  title2: { className: 'text-[22px] leading-[28px] font-bold', element: 'p' },
  title3: { className: 'text-[20px] leading-[25px] font-semibold', element: 'p' },
  headline: { className: 'text-[17px] leading-[22px] font-semibold', element: 'p' },
  body: { className: 'text-[17px] leading-[22px] font-normal', element: 'p' },
  callout: { className: 'text-[16px] leading-[21px] font-normal', element: 'p' },
  subheadline: { className: 'text-[15px] leading-[20px] font-normal', element: 'p' },
  footnote: { className: 'text-[13px] leading-[18px] font-normal', element: 'p' },
  caption1: { className: 'text-[12px] leading-[16px] font-normal', element: 'span' },
  caption2: { className: 'text-[11px] leading-[13px] font-normal', element: 'span' },
});

export function Text({
  variant = 'body',
  color,
  as,
  className = '',
  children,
}: {
  variant?: TextVariant;
  color?: string;
  as?: ElementType;
  className?: string;
  children?: ReactNode;
}) {
  const v = VARIANT_CLASSES[variant];
  const Element: ElementType = as ?? v.element;
  const style: CSSProperties | undefined = color ? { color } : undefined;
  return (
    <Element className={`${v.className} text-text ${className}`.trim()} style={style}>
      {children}
    </Element>
  );
}
