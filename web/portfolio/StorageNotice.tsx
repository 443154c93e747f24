import { DatabaseZap, X } from 'lucide-react';
import { useState } from 'react';
import { WRITES_FAILING, useStorageHealthStore, type StorageFailure } from '../core/stores/storageHealth';

/*
 * The storage notice: whenever the encrypted database was set aside or
 * belongs to another installation, the transaction database cannot open, or
 * a store could not be read, the person is told what happened and what was
 * kept, so that an empty screen is never mistaken for an empty wallet.
 */

const RESTORE = 'If a wallet is missing, restore it from its recovery phrase.';

export function storageFailureText(f: StorageFailure): string {
  switch (f.reason) {
    case 'wallet_db_unreadable':
      if (f.cause === 'damaged')
        return `This wallet's database is damaged: it no longer opens with this installation's own key. It was set aside as ${f.detail} and kept (nothing was deleted), and a new, empty one was started. ${RESTORE}`;
      if (f.cause === 'unencrypted')
        return `This wallet's database was found written without encryption, so Qarn did not open it. It was set aside as ${f.detail} and kept (nothing was deleted), and a new, encrypted one was started. ${RESTORE}`;
      return `The wallet database could not be opened, so it was set aside as ${f.detail} and a new one was started. Nothing was deleted: the set-aside copy stays in the app data folder.`;
    case 'wallet_db_damaged': {
      const counted = f.keys !== undefined && f.keys > 0 ? `${f.entries ?? 0} of its ${f.keys} saved entries` : `${f.entries ?? 0} saved entries`;
      return `This wallet's database is damaged. ${counted} could still be read and were copied into a new database; the damaged file was set aside as ${f.detail} and kept. What could not be read is back at its defaults. ${RESTORE}`;
    }
    case WRITES_FAILING:
      return `Changes are not being saved: the disk is full or cannot be written (${f.detail}). What you see stays while Qarn is open, and is saved as soon as space is freed.`;
    case 'wallet_db_foreign':
      return `A wallet database of another installation was found and left in place (${f.detail}). What it holds is not shown here.`;
    case 'incompatible':
      return `The transaction history database could not be opened (${f.detail}). History is not kept on this device until it opens.`;
    case 'unavailable':
      return `Browser storage is not available in this window (${f.detail}). Transaction history is not kept on this device.`;
    case 'store_read_failed':
      return `Saved data could not be read (${f.detail}). Defaults are shown for now and nothing is written over the saved data.`;
    default:
      return `Storage problem: ${f.reason} (${f.detail}).`;
  }
}

export function StorageNotice() {
  const all = useStorageHealthStore((s) => s.failures);
  const [hidden, setHidden] = useState(0);
  // Failing writes stay on screen until they are saved again; the rest can be dismissed.
  const writes = all.find((f) => f.reason === WRITES_FAILING);
  const failures = all.filter((f) => f.reason !== WRITES_FAILING);
  return (
    <>
      {writes && (
        <div
          role="alert"
          data-testid="storage-writes-notice"
          className="flex items-start gap-3 border-b border-error/30 bg-error/10 px-6 py-3 text-[13px] leading-[18px] text-error"
        >
          <DatabaseZap size={16} className="mt-0.5 shrink-0" />
          <div className="flex-1">
            <p className="font-semibold">Changes are not being saved</p>
            <p className="mt-1">{storageFailureText(writes)}</p>
          </div>
        </div>
      )}
      {failures.length > 0 && hidden !== failures.length && <DismissibleNotice failures={failures} onDismiss={() => setHidden(failures.length)} />}
    </>
  );
}

function DismissibleNotice({ failures, onDismiss }: { failures: StorageFailure[]; onDismiss: () => void }) {
  return (
    <div
      role="alert"
      data-testid="storage-notice"
      className="flex items-start gap-3 border-b border-warning/30 bg-warning/10 px-6 py-3 text-[13px] leading-[18px] text-warning"
    >
      <DatabaseZap size={16} className="mt-0.5 shrink-0" />
      <div className="flex-1">
        <p className="font-semibold">Some stored data is not available</p>
        <ul className="mt-1 flex flex-col gap-1">
          {failures.map((f) => (
            <li key={f.reason} data-reason={f.reason}>
              {storageFailureText(f)}
            </li>
          ))}
        </ul>
      </div>
      <button type="button" aria-label="Dismiss" onClick={onDismiss} className="rounded p-0.5 hover:bg-warning/20">
        <X size={14} />
      </button>
    </div>
  );
}
