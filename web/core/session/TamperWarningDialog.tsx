import { LazyModal } from '../ui/LazyModal';
import { Button } from '../ui/Button';
import { DEBUGGER_WARNING_TEXT, DEBUGGER_WARNING_TITLE, useTamperWarningStore } from './tamperWarning';

/** The debugger warning, shown while a sensitive step waits for the person's answer; closing it means "no". */
export function TamperWarningDialog() {
  const pending = useTamperWarningStore((s) => s.pending);
  return (
    <LazyModal open={pending !== null} onOpenChange={(open) => (open ? null : pending?.answer(false))} title={DEBUGGER_WARNING_TITLE}>
      <p role="alert" className="text-[15px] leading-[20px] text-text-secondary" data-testid="tamper-warning">
        {pending ? DEBUGGER_WARNING_TEXT[pending.step] : ''}
      </p>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="primary" onPress={() => pending?.answer(false)}>
          Stop
        </Button>
        <Button variant="outline" onPress={() => pending?.answer(true)}>
          Go on anyway
        </Button>
      </div>
    </LazyModal>
  );
}
