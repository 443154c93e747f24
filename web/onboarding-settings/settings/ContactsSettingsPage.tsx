import { useMemo, useState, type FormEvent } from 'react';
import { Button } from '../../core/ui/Button';
import { getAllNetworks, networkName } from '../../chains/registry';
import { loadAdapter } from '../../chains/lazyAdapter';
import type { ChainAdapter } from '../../chains/chainAdapter';
import { errorText } from '../../core/shared/text';
import { useSettingsStore } from '../../core/stores/settingsStore';
import { addressBookSaved, MAX_CONTACT_NAME_LENGTH, useAddressBookStore, type Contact } from '../../portfolio/addressBookStore';
import { shownNetworks } from '../../portfolio/activity';
import { checkMemo, checkRecipient, memoFieldFor } from '../../send/recipient';
import { INPUT_CLASS } from '../../send/SendFrame';
import { Notice, SettingsCard, SettingsFrame } from './SettingsFrame';
import { visibleText } from '../../safety/visibleText';

/*
 * The address book: saved contacts by network, added with the same address
 * and memo checks as the send form, renamed and removed here.
 */

export const CONTACT_NAME_EMPTY = 'Enter a name for the contact.';
export const CONTACT_NAME_TOO_LONG = `A contact's name has at most ${MAX_CONTACT_NAME_LENGTH} characters.`;
export const CONTACT_NAME_HIDDEN = "A contact's name cannot hold hidden or direction-changing characters.";

/** The name as it is saved, or what is wrong with it. */
export function checkContactName(text: string): { ok: true; name: string } | { ok: false; problem: string } {
  const name = text.trim();
  if (name === '') return { ok: false, problem: CONTACT_NAME_EMPTY };
  if (Array.from(name).length > MAX_CONTACT_NAME_LENGTH) return { ok: false, problem: CONTACT_NAME_TOO_LONG };
  // A name that reads other than it is (a right-to-left override, a zero-width or control character) could pass for another contact.
  if (visibleText(name, { oneLine: true }).hidden) return { ok: false, problem: CONTACT_NAME_HIDDEN };
  return { ok: true, name };
}

export type ContactDraft = { name: string; networkId: string; address: string; memo: string };
export type ContactCheck = { ok: true; contact: { name: string; networkId: string; address: string; memo?: string } } | { ok: false; problem: string };

/** Checks a new contact: its name, its address with the network's adapter, and its memo where the network carries one. */
export async function checkContact(
  draft: ContactDraft,
  adapterOf: (networkId: string) => Promise<Pick<ChainAdapter, 'validateAddress'>> = loadAdapter,
): Promise<ContactCheck> {
  const name = checkContactName(draft.name);
  if (!name.ok) return name;
  let adapter: Pick<ChainAdapter, 'validateAddress'>;
  try {
    adapter = await adapterOf(draft.networkId);
  } catch (e) {
    return { ok: false, problem: `Could not check the address on ${networkName(draft.networkId)}: ${errorText(e)}` };
  }
  const address = checkRecipient(adapter, draft.networkId, draft.address);
  if (!address.ok) return address;
  const memo = memoFieldFor(draft.networkId) ? checkMemo(draft.networkId, draft.memo) : ({ ok: true, memo: '' } as const);
  if (!memo.ok) return memo;
  return { ok: true, contact: { name: name.name, networkId: draft.networkId, address: address.address, ...(memo.memo ? { memo: memo.memo } : {}) } };
}

function ContactRow({ c }: { c: Contact }) {
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState(c.name);
  const [problem, setProblem] = useState<string | null>(null);
  const store = useAddressBookStore.getState();
  const memoLabel = memoFieldFor(c.networkId)?.label ?? 'Memo';
  const save = () => {
    const r = checkContactName(name);
    if (!r.ok) return setProblem(r.problem);
    store.updateContact(c.id, { name: r.name });
    setProblem(null);
    setEditing(false);
  };
  return (
    <li className="py-3" data-testid="contact-row" data-contact-id={c.id}>
      <div className="flex items-center gap-2">
        {editing ? (
          <input
            aria-label={`New name of ${c.name}`}
            className={`${INPUT_CLASS} flex-1`}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') save();
              if (e.key === 'Escape') (setEditing(false), setName(c.name), setProblem(null));
            }}
            autoFocus
          />
        ) : (
          <p className="min-w-0 flex-1 truncate text-[15px] font-semibold text-text">{c.name}</p>
        )}
        {editing ? (
          <>
            <Button size="sm" onPress={save}>
              Save
            </Button>
            <Button size="sm" variant="ghost" onPress={() => (setEditing(false), setName(c.name), setProblem(null))}>
              Cancel
            </Button>
          </>
        ) : (
          <>
            <Button size="sm" variant="outline" onPress={() => (setName(c.name), setEditing(true))}>
              Rename
            </Button>
            <Button size="sm" variant="ghost" onPress={() => store.removeContact(c.id)}>
              Remove
            </Button>
          </>
        )}
      </div>
      <p className="qarn-selectable mt-1 break-all font-mono text-[12px] text-text-secondary">{c.address}</p>
      {c.memo ? (
        <p className="text-[12px] text-text-secondary">
          {memoLabel}: <span className="qarn-selectable font-mono">{c.memo}</span>
        </p>
      ) : null}
      <Notice text={problem} />
    </li>
  );
}

function ContactList() {
  const contacts = useAddressBookStore((s) => s.contacts);
  const groups = useMemo(() => {
    const order = getAllNetworks().map((n) => n.id);
    const rank = (id: string) => (order.includes(id) ? order.indexOf(id) : order.length);
    const byNetwork = new Map<string, Contact[]>();
    for (const c of contacts) byNetwork.set(c.networkId, [...(byNetwork.get(c.networkId) ?? []), c]);
    return [...byNetwork.entries()]
      .sort(([a], [b]) => rank(a) - rank(b) || a.localeCompare(b))
      .map(([networkId, list]) => ({ networkId, list: list.sort((a, b) => a.name.localeCompare(b.name)) }));
  }, [contacts]);
  if (groups.length === 0) return <p className="text-[14px] text-text-secondary">No contacts saved yet.</p>;
  return (
    <div className="flex flex-col gap-4">
      {groups.map(({ networkId, list }) => (
        <section key={networkId} data-testid="contact-group" data-network={networkId}>
          <h3 className="text-[13px] font-semibold tracking-wide text-text-tertiary uppercase">{networkName(networkId)}</h3>
          <ul className="flex flex-col divide-y divide-border">
            {list.map((c) => (
              <ContactRow key={c.id} c={c} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

function AddContact() {
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  const networks = useMemo(() => shownNetworks(selected), [selected]);
  const [draft, setDraft] = useState<ContactDraft>({ name: '', networkId: '', address: '', memo: '' });
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ text: string; tone: 'error' | 'ok' } | null>(null);
  const networkId = networks.includes(draft.networkId) ? draft.networkId : (networks[0] ?? '');
  const memoField = networkId ? memoFieldFor(networkId) : null;
  const set = (change: Partial<ContactDraft>) => (setDraft((d) => ({ ...d, ...change })), setNote(null));

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !networkId) return;
    setBusy(true);
    setNote(null);
    const r = await checkContact({ ...draft, networkId });
    setBusy(false);
    if (!r.ok) return setNote({ text: r.problem, tone: 'error' });
    const book = useAddressBookStore.getState();
    const existing = book.contactFor(r.contact.networkId, r.contact.address);
    book.addContact(r.contact);
    setDraft((d) => ({ ...d, name: '', address: '', memo: '' }));
    setBusy(true);
    const saved = await addressBookSaved();
    setBusy(false);
    if (!saved) {
      return setNote({
        text: `"${r.contact.name}" is in the list but not saved yet: the disk is full or cannot be written. It is saved as soon as writing works again; until then it is lost if Qarn closes.`,
        tone: 'error',
      });
    }
    setNote({
      text: existing ? `This address was already saved as "${existing.name}"; it is now "${r.contact.name}".` : `"${r.contact.name}" was saved.`,
      tone: 'ok',
    });
  };

  return (
    <form onSubmit={(e) => void onSubmit(e)} className="flex flex-col gap-3" data-testid="add-contact">
      <label className="flex flex-col gap-1 text-[14px] font-medium text-text">
        Name
        <input className={INPUT_CLASS} value={draft.name} onChange={(e) => set({ name: e.target.value })} autoComplete="off" />
      </label>
      <label className="flex flex-col gap-1 text-[14px] font-medium text-text">
        Network
        <select className={INPUT_CLASS} value={networkId} onChange={(e) => set({ networkId: e.target.value, memo: '' })}>
          {networks.map((id) => (
            <option key={id} value={id}>
              {networkName(id)}
            </option>
          ))}
        </select>
      </label>
      <label className="flex flex-col gap-1 text-[14px] font-medium text-text">
        Address
        <input
          className={`${INPUT_CLASS} font-mono`}
          value={draft.address}
          onChange={(e) => set({ address: e.target.value })}
          spellCheck={false}
          autoComplete="off"
        />
      </label>
      {memoField ? (
        <label className="flex flex-col gap-1 text-[14px] font-medium text-text">
          {memoField.label} (optional)
          <input className={INPUT_CLASS} value={draft.memo} onChange={(e) => set({ memo: e.target.value })} spellCheck={false} autoComplete="off" />
        </label>
      ) : null}
      <div>
        <Button type="submit" disabled={busy || !networkId}>
          {busy ? 'Checking…' : 'Save contact'}
        </Button>
      </div>
      <Notice text={note?.text ?? null} tone={note?.tone ?? 'error'} testId="add-contact-note" />
    </form>
  );
}

export function ContactsSettingsPage() {
  return (
    <SettingsFrame title="Contacts" testId="contacts-settings-page">
      <SettingsCard title="Saved contacts" description="Addresses you send to often, by network.">
        <ContactList />
      </SettingsCard>
      <SettingsCard title="Add a contact" description="The address is checked for the network you choose before it is saved.">
        <AddContact />
      </SettingsCard>
    </SettingsFrame>
  );
}
