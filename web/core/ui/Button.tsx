import type { ReactNode } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'outline' | 'ghost' | 'danger';
export type ButtonSize = 'sm' | 'md' | 'lg';

/* Labels on filled buttons read at 4.5:1 (contrast.test.ts). The error red is light in the
   dark theme, so a danger label takes the page colour: dark there, white in the light theme. */
export const VARIANTS: Record<ButtonVariant, string> = {
  primary: 'bg-primary text-white hover:bg-primary/90',
  secondary: 'bg-surface-elevated text-text hover:bg-surface-elevated/80',
  outline: 'border border-border text-text hover:bg-surface-elevated',
  ghost: 'text-text-secondary hover:text-text hover:bg-surface-elevated',
  danger: 'bg-error text-bg hover:bg-error/90',
};
const SIZES: Record<ButtonSize, string> = {
  sm: 'h-9 px-3 text-[14px] rounded-lg',
  md: 'h-11 px-4 text-[15px] rounded-xl',
  lg: 'h-12 px-5 text-[16px] rounded-xl w-full',
};

export function Button({
  title,
  variant = 'primary',
  size = 'md',
  disabled = false,
  onPress,
  className = '',
  children,
  type = 'button',
  label,
}: {
  title?: string;
  /** The accessible name of a button that shows only an icon (also its tooltip). */
  label?: string;
  variant?: ButtonVariant;
  size?: ButtonSize;
  disabled?: boolean;
  onPress?: () => void;
  className?: string;
  children?: ReactNode;
  type?: 'button' | 'submit';
}) {
  return (
    <button
      type={type}
      disabled={disabled}
      onClick={onPress}
      aria-label={label}
      title={label}
      className={`inline-flex items-center justify-center gap-2 font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${VARIANTS[variant]} ${SIZES[size]} ${className}`}
    >
      {children ?? title}
    </button>
  );
}
