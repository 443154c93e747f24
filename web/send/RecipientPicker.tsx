import { useMemo } from 'react';
import { BookUser, History } from 'lucide-react';
import { sameAddress, useAddressBookStore } from '../portfolio/addressBookStore';

/*
 * The saved contacts and the recent recipients of the send's network, each a
 * button that puts its address into the recipient field. Recent recipients
 * that are also contacts show once, under the contact's name.
 */

export const MAX_RECENT_SHOWN = 5;

export interface PickableAddress {
  key: string;
  label: string;
  address: string;
  kind: 'contact' | 'recent';
  /** The memo or tag saved with a contact (an exchange's deposit tag goes with its address). */
  memo?: string;
}

export function pickableAddresses(
  networkId: string,
  contacts: ReadonlyArray<{ id: string; name: string; networkId: string; address: string; memo?: string }>,
  recent: ReadonlyArray<{ networkId: string; address: string }>,
): PickableAddress[] {
  const saved = contacts
    .filter((c) => c.networkId === networkId)
    .map((c): PickableAddress => ({ key: c.id, label: c.name, address: c.address, kind: 'contact', ...(c.memo ? { memo: c.memo } : {}) }));
  const lately = recent
    .filter((r) => r.networkId === networkId && !saved.some((c) => sameAddress(c.address, r.address)))
    .slice(0, MAX_RECENT_SHOWN)
    .map((r): PickableAddress => ({ key: `recent:${r.address}`, label: 'Recent', address: r.address, kind: 'recent' }));
  return [...saved, ...lately];
}

function shortAddress(a: string): string {
  return a.length <= 16 ? a : `${a.slice(0, 8)}…${a.slice(-6)}`;
}

export function RecipientPicker({
  networkId,
  current,
  disabled,
  onPick,
}: {
  networkId: string;
  current: string;
  disabled?: boolean;
  /** The address picked, with the memo saved with it when it is a contact that has one. */
  onPick(address: string, memo: string | null): void;
}) {
  const contacts = useAddressBookStore((s) => s.contacts);
  const recent = useAddressBookStore((s) => s.recentRecipients);
  const items = useMemo(() => pickableAddresses(networkId, contacts, recent), [networkId, contacts, recent]);
  if (items.length === 0) return null;
  return (
    <div className="flex flex-col gap-1" data-testid="send-recipient-picker">
      <p className="text-[13px] text-text-secondary">Send to a saved or recent address</p>
      <ul className="flex flex-wrap gap-2">
        {items.map((it) => {
          const chosen = current.trim() !== '' && sameAddress(current, it.address);
          return (
            <li key={it.key}>
              <button
                type="button"
                disabled={disabled}
                aria-pressed={chosen}
                title={it.address}
                data-testid={it.kind === 'contact' ? 'send-contact' : 'send-recent'}
                onClick={() => onPick(it.address, it.memo ?? null)}
                className={`flex items-center gap-1.5 rounded-full border px-3 py-1 text-[13px] disabled:opacity-60 ${
                  chosen ? 'border-primary bg-primary/10 text-text' : 'border-border bg-surface-elevated text-text-secondary hover:text-text'
                }`}
              >
                {it.kind === 'contact' ? <BookUser size={13} /> : <History size={13} />}
                <span className="font-medium">{it.label}</span>
                <span className="font-mono text-[12px]">{shortAddress(it.address)}</span>
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
