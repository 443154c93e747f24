import { lazy, Suspense, useState, type ComponentProps } from 'react';
import type { Modal as ModalView } from './Modal';

const Modal = lazy(() => import('./Modal').then((m) => ({ default: m.Modal })));

/**
 * A `Modal` whose code loads the first time it opens, for the dialogs mounted
 * on every screen (the QR scanner, the debugger warning): the first screen's
 * scripts then do not carry the dialog library. Its first opening waits for
 * that chunk (a few milliseconds); after that it stays mounted, so it closes
 * like any `Modal`.
 */
export function LazyModal(props: ComponentProps<typeof ModalView>) {
  const [opened, setOpened] = useState(props.open);
  if (props.open && !opened) setOpened(true);
  if (!opened) return null;
  return (
    <Suspense fallback={null}>
      <Modal {...props} />
    </Suspense>
  );
}
