import { DatabaseZap, X } from 'lucide-react';
import { useState } from 'react';
import { useStorageHealthStore, type StorageFailure } from './storageHealth';

/*
 * The storage notice: whenever the encrypted database was set aside or
 * belongs to another installation, the transaction database cannot open, or
 * a store could not be read, the person is told what happened and what was
 * kept, so that an empty screen is never mistaken for an empty wallet.
 */

export function storageFailureText(f: StorageFailure): string {
  switch (f.reason) {
    case 'wallet_db_unreadable':
      return `The wallet database could not be opened, so it was set aside as ${f.detail} and a new one was started. Nothing was deleted: the set-aside copy stays in the app data folder.`;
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
  const failures = useStorageHealthStore((s) => s.failures);
  const [hidden, setHidden] = useState(0);
  if (failures.length === 0 || hidden === failures.length) return null;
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
      <button type="button" aria-label="Dismiss" onClick={() => setHidden(failures.length)} className="rounded p-0.5 hover:bg-warning/20">
        <X size={14} />
      </button>
    </div>
  );
}
