import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';

export const PIN_LENGTH = 6;

type Answer = boolean | void | Promise<boolean | void>;

export const WEAK_PIN_TEXT = 'This PIN is easy to guess: one digit repeated or a plain run of digits. You may keep it by entering it again.';

/** True for a PIN of one repeated digit or a plain run up or down (123456, 987654, 901234 wraps too). */
export function isWeakPin(pin: string): boolean {
  if (!/^\d{2,}$/.test(pin)) return false;
  const d = Array.from(pin, Number);
  const steps = d.slice(1).map((x, i) => (x - d[i]! + 10) % 10);
  return steps.every((s) => s === 0) || steps.every((s) => s === 1) || steps.every((s) => s === 9);
}

/**
 * Six-digit PIN entry. In "verify" mode a PIN is handed to onSuccess, which
 * may answer false for a wrong PIN; in "set-confirmed" mode the PIN is asked
 * twice and handed over only when both match.
 */
export function PINEntry({
  mode,
  onSuccess,
  onCancel,
  error,
  disabled = false,
}: {
  mode: 'verify' | 'set-confirmed';
  onSuccess(pin: string): Answer;
  onCancel?: () => void;
  error?: string | null;
  /** Takes no input (a pause after too many wrong PINs); the field is focused again when it ends. */
  disabled?: boolean;
}) {
  const [digits, setDigits] = useState('');
  const [first, setFirst] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!disabled) input.current?.focus();
  }, [first, disabled]);

  const submit = useCallback(
    async (pin: string) => {
      if (mode === 'set-confirmed' && first === null) {
        setFirst(pin);
        setDigits('');
        setMessage(null);
        return;
      }
      if (mode === 'set-confirmed' && first !== pin) {
        setFirst(null);
        setDigits('');
        setMessage('The PINs did not match. Choose your PIN again.');
        return;
      }
      setBusy(true);
      try {
        const ok = await onSuccess(pin);
        // A caller that passes `error` tells the person why itself (attempts left, a lockout).
        if (ok === false) setMessage(error !== undefined ? null : mode === 'verify' ? 'Wrong PIN. Try again.' : 'Could not use this PIN.');
      } finally {
        setBusy(false);
        setDigits('');
        input.current?.focus();
      }
    },
    [error, first, mode, onSuccess],
  );

  const onChange = (value: string) => {
    if (disabled) return;
    const next = value.replace(/\D/g, '').slice(0, PIN_LENGTH);
    // A new PIN being typed: the last attempt's own message no longer applies.
    if (digits.length === 0 && next.length > 0) setMessage(null);
    setDigits(next);
    if (next.length === PIN_LENGTH && !busy) void submit(next);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape' && onCancel) onCancel();
  };

  const prompt = mode === 'verify' ? 'Enter your PIN' : first === null ? 'Choose a 6-digit PIN' : 'Enter the same PIN again';
  const shown = message ?? error ?? null;
  const weak = mode === 'set-confirmed' && first !== null && isWeakPin(first);

  return (
    <div className="flex flex-col items-center gap-5" onClick={() => input.current?.focus()}>
      <p className="text-[15px] leading-[20px] text-text-secondary">{prompt}</p>
      {/* The real field is invisible; the dots around it show where the focus is. */}
      <div
        data-testid="pin-dots"
        className={`relative flex gap-3 rounded-xl px-4 py-3 focus-within:outline-2 focus-within:outline-offset-2 focus-within:outline-primary ${
          disabled ? 'opacity-40' : ''
        }`}
      >
        {Array.from({ length: PIN_LENGTH }, (_, i) => (
          <span
            key={i}
            aria-hidden="true"
            className={`h-3.5 w-3.5 rounded-full border-2 transition-colors ${
              i < digits.length ? 'border-primary bg-primary' : 'border-text-tertiary bg-transparent'
            }`}
          />
        ))}
        <input
          ref={input}
          aria-label={prompt}
          data-testid="pin-input"
          type="password"
          inputMode="numeric"
          autoComplete="off"
          maxLength={PIN_LENGTH}
          value={digits}
          disabled={busy || disabled}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={onKeyDown}
          className="absolute inset-0 h-full w-full cursor-default opacity-0"
        />
      </div>
      <p role="status" className={`min-h-[18px] text-[13px] leading-[18px] ${shown ? 'text-error' : 'text-transparent'}`}>
        {shown ?? ' '}
      </p>
      {weak ? (
        <div className="flex max-w-[360px] flex-col items-center gap-2 text-center" data-testid="pin-weak">
          <p className="text-[13px] leading-[18px] text-warning">{WEAK_PIN_TEXT}</p>
          <button
            type="button"
            className="text-[13px] font-semibold text-primary-text hover:underline"
            onClick={(e) => {
              e.stopPropagation();
              setFirst(null);
              setDigits('');
            }}
          >
            Choose another PIN
          </button>
        </div>
      ) : null}
    </div>
  );
}
