import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import type { ReactNode } from 'react';

/** A centred modal dialog with an overlay, a close button and an optional title and description. */
export function Modal({
  open,
  onOpenChange,
  title,
  description,
  children,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  title?: string;
  description?: string;
  children?: ReactNode;
}) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="qarn-modal-overlay fixed inset-0 z-50 bg-black/60" />
        <Dialog.Content
          className="qarn-modal-panel fixed left-1/2 top-1/2 z-50 w-[calc(100%-2rem)] max-w-[28rem] -translate-x-1/2 -translate-y-1/2 rounded-[1rem] bg-surface p-6 shadow-2xl focus:outline-none"
          {...(description ? {} : { 'aria-describedby': undefined })}
        >
          <Dialog.Close
            aria-label="Close"
            className="absolute right-4 top-4 rounded-md p-1 text-text-secondary transition-colors hover:bg-surface-elevated hover:text-text"
          >
            <X size={20} />
          </Dialog.Close>
          {title ? <Dialog.Title className="pr-8 text-[20px] leading-[25px] font-semibold text-text">{title}</Dialog.Title> : null}
          {description ? <Dialog.Description className="mt-1 text-[15px] leading-[20px] text-text-secondary">{description}</Dialog.Description> : null}
          <div className={title || description ? 'mt-4' : ''}>{children}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
