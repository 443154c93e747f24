import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { bridgeStorage, storeSaved } from '../core/stores/storageBridge';
import { registerPersistedStore } from '../core/stores/persistedStores';

/*
 * Contacts the user saved and the recipients they sent to lately. An address
 * is compared in lower case when it is hex (EVM), as given otherwise.
 */

export const MAX_RECENT_RECIPIENTS = 20;
export const MAX_CONTACT_NAME_LENGTH = 40;

export interface Contact {
  id: string;
  name: string;
  networkId: string;
  address: string;
  memo?: string;
  createdAt: number;
}

export interface RecentRecipient {
  networkId: string;
  address: string;
  lastUsedAt: number;
}

interface AddressBookPersisted {
  contacts: Contact[];
  recentRecipients: RecentRecipient[];
}

interface AddressBookState extends AddressBookPersisted {
  /** Adds a contact, or renames the one already kept for the same network and address; answers its id. */
  addContact(c: { name: string; networkId: string; address: string; memo?: string }, now?: number): string;
  updateContact(id: string, change: Partial<Pick<Contact, 'name' | 'memo'>>): void;
  removeContact(id: string): void;
  /** Moves the recipient to the front of the recent list, which keeps the newest 20. */
  recordRecipient(networkId: string, address: string, now?: number): void;
  contactFor(networkId: string, address: string): Contact | null;
}

export const ADDRESS_BOOK_BRIDGE = 'address-book';
export const ADDRESS_BOOK_STORE = 'address-book-store';

/** Whether the address book's newest change is in the database (false: the disk refused it). */
export function addressBookSaved(): Promise<boolean> {
  return storeSaved(ADDRESS_BOOK_BRIDGE, ADDRESS_BOOK_STORE);
}

export function sameAddress(a: string, b: string): boolean {
  const hex = /^0x[0-9a-fA-F]+$/;
  return hex.test(a) && hex.test(b) ? a.toLowerCase() === b.toLowerCase() : a.trim() === b.trim();
}

function cleanName(name: string): string {
  return Array.from(name.trim()).slice(0, MAX_CONTACT_NAME_LENGTH).join('');
}

let contactSeq = 0;

export const useAddressBookStore = create<AddressBookState>()(
  persist(
    (set, get) => ({
      contacts: [],
      recentRecipients: [],
      addContact: (c, now = Date.now()) => {
        const existing = get().contactFor(c.networkId, c.address);
        if (existing) {
          get().updateContact(existing.id, { name: c.name, ...(c.memo !== undefined ? { memo: c.memo } : {}) });
          return existing.id;
        }
        const id = `contact-${now.toString(36)}-${(contactSeq++).toString(36)}`;
        const contact: Contact = { id, name: cleanName(c.name), networkId: c.networkId, address: c.address.trim(), createdAt: now };
        if (c.memo) contact.memo = c.memo;
        set((s) => ({ contacts: [...s.contacts, contact] }));
        return id;
      },
      updateContact: (id, change) =>
        set((s) => ({
          contacts: s.contacts.map((c) => (c.id === id ? { ...c, ...change, ...(change.name !== undefined ? { name: cleanName(change.name) } : {}) } : c)),
        })),
      removeContact: (id) => set((s) => ({ contacts: s.contacts.filter((c) => c.id !== id) })),
      recordRecipient: (networkId, address, now = Date.now()) =>
        set((s) => ({
          recentRecipients: [
            { networkId, address: address.trim(), lastUsedAt: now },
            ...s.recentRecipients.filter((r) => !(r.networkId === networkId && sameAddress(r.address, address))),
          ].slice(0, MAX_RECENT_RECIPIENTS),
        })),
      contactFor: (networkId, address) => get().contacts.find((c) => c.networkId === networkId && sameAddress(c.address, address)) ?? null,
    }),
    {
      name: ADDRESS_BOOK_STORE,
      storage: bridgeStorage<AddressBookPersisted>(ADDRESS_BOOK_BRIDGE),
      skipHydration: true,
      partialize: (s) => ({ contacts: s.contacts, recentRecipients: s.recentRecipients }),
      merge: (persisted, current) => {
        const p = (typeof persisted === 'object' && persisted !== null ? persisted : {}) as Partial<AddressBookPersisted>;
        return {
          ...current,
          contacts: Array.isArray(p.contacts) ? p.contacts : current.contacts,
          recentRecipients: Array.isArray(p.recentRecipients) ? p.recentRecipients : current.recentRecipients,
        };
      },
    },
  ),
);

registerPersistedStore('address-book', useAddressBookStore);
