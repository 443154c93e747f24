import { useEffect, useRef, useState } from 'react';
import { callCommand } from '../../core/platform/commands';
import { useOptionalWalletSession } from '../../core/session/WalletSession';
import { useWalletStore } from '../../core/stores/walletStore';
import { Button } from '../../core/ui/Button';
import { collectSettings, exportFileName, exportPasswordProblem, openSettings, sealSettings } from '../settingsExport';
import { applyImport, importSaved, planImport, type ConflictChoices, type ImportPlan } from '../settingsImport';
import { Notice, SettingsCard } from './SettingsFrame';
import { visibleLine } from '../../safety/visibleText';

/*
 * Export and import of the settings as an encrypted ".qarn" file. The save
 * goes through the native save dialog; the import reads a file the person
 * picks and changes nothing unless the whole file opens and reads. Entries
 * the file holds that the forms would not take are named and left out, and
 * an entry that would change one already kept waits for the person's choice.
 */

export interface SettingsFileDeps {
  save(suggestedName: string, bytes: Uint8Array): Promise<string | null>;
  now(): Date;
}

const nativeSave: SettingsFileDeps = {
  save: (suggestedName, bytes) => callCommand('export_save_file', { suggestedName, contents: Array.from(bytes) }),
  now: () => new Date(),
};

let fileDeps: SettingsFileDeps = nativeSave;
/** Replaces how the export is saved (null restores the native save dialog). */
export function setSettingsFileDeps(d: Partial<SettingsFileDeps> | null): void {
  fileDeps = d ? { ...nativeSave, ...d } : nativeSave;
}

/** The sentence for a failed save: the native refusal kinds, else a plain fallback. */
function saveFailure(e: unknown): string {
  const kind = typeof e === 'object' && e !== null ? (e as { kind?: unknown }).kind : undefined;
  if (kind === 'dialog_open') return 'Another confirmation is open. Close it and try again.';
  if (kind === 'io') return 'The file could not be written there. Pick another folder and try again.';
  return 'The settings could not be saved.';
}

const IMPORT_NOT_SAVED =
  'The settings were imported but could not be saved: the database cannot be written right now. They are lost when Qarn closes unless saving works again before then.';

const field = 'w-full rounded-xl border border-border bg-bg px-3 py-2.5 text-[15px] text-text placeholder:text-text-tertiary focus:border-primary';

export function SettingsExportCard() {
  const sessionWallet = useOptionalWalletSession()?.wallet?.id ?? null;
  const activeWallet = useWalletStore((s) => s.activeWalletId);
  const walletId = sessionWallet ?? activeWallet;
  const [password, setPassword] = useState('');
  const [repeated, setRepeated] = useState('');
  const [exportNote, setExportNote] = useState<{ text: string; tone: 'error' | 'ok' } | null>(null);
  const [busy, setBusy] = useState(false);
  const [file, setFile] = useState<File | null>(null);
  const [importPassword, setImportPassword] = useState('');
  const [importNote, setImportNote] = useState<{ text: string; tone: 'error' | 'ok' } | null>(null);
  const [plan, setPlan] = useState<ImportPlan | null>(null);
  const [choices, setChoices] = useState<ConflictChoices>({});

  /** Applies a plan and says so only once what it wrote is in the database. */
  const applyAndSay = async (p: ImportPlan, chosen: ConflictChoices = {}) => {
    applyImport(p, walletId, chosen);
    if (!(await importSaved())) {
      setImportNote({ text: IMPORT_NOT_SAVED, tone: 'error' });
      return;
    }
    const n = p.skipped.length;
    setImportNote({ text: n === 0 ? 'Settings imported.' : `Settings imported. ${n === 1 ? '1 entry was' : `${n} entries were`} left out.`, tone: 'ok' });
  };

  const finishImport = async () => {
    if (!plan) return;
    const p = plan;
    setPlan(null);
    await applyAndSay(p, choices);
  };

  const doExport = async () => {
    const problem = exportPasswordProblem(password, repeated);
    if (problem) {
      setExportNote({ text: problem, tone: 'error' });
      return;
    }
    setBusy(true);
    setExportNote(null);
    try {
      const bytes = await sealSettings(collectSettings(walletId), password);
      const path = await fileDeps.save(exportFileName(fileDeps.now()), bytes);
      if (path !== null) {
        setPassword('');
        setRepeated('');
        setExportNote({ text: 'Settings exported.', tone: 'ok' });
      }
    } catch (e) {
      setExportNote({ text: saveFailure(e), tone: 'error' });
    } finally {
      setBusy(false);
    }
  };

  const doImport = async () => {
    if (!file) return;
    setBusy(true);
    setImportNote(null);
    try {
      const opened = await openSettings(new Uint8Array(await file.arrayBuffer()), importPassword);
      if (!opened.ok) {
        setImportNote({ text: opened.reason, tone: 'error' });
        return;
      }
      const next = await planImport(opened.payload, walletId);
      setImportPassword('');
      if (next.skipped.length === 0 && next.conflicts.length === 0) {
        await applyAndSay(next);
        return;
      }
      setChoices({});
      setPlan(next);
    } catch {
      setImportNote({ text: 'The file could not be read. Nothing was changed.', tone: 'error' });
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <SettingsCard
        title="Export settings"
        description="Saves your preferences, contacts, added tokens, networks shown and browser bookmarks in a file sealed with a password. Recovery phrases, keys and your PIN are never part of it."
      >
        <form
          className="flex flex-col gap-3"
          data-testid="settings-export-form"
          onSubmit={(e) => {
            e.preventDefault();
            void doExport();
          }}
        >
          <input
            type="password"
            aria-label="Export password"
            autoComplete="new-password"
            placeholder="Password"
            className={field}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          <input
            type="password"
            aria-label="Repeat the export password"
            autoComplete="new-password"
            placeholder="Repeat the password"
            className={field}
            value={repeated}
            onChange={(e) => setRepeated(e.target.value)}
          />
          <Button type="submit" disabled={busy || password === ''}>
            Export
          </Button>
        </form>
        <Notice text={exportNote?.text ?? null} tone={exportNote?.tone} testId="settings-export-note" />
      </SettingsCard>
      <SettingsCard
        title="Import settings"
        description="Reads a settings file exported from Qarn. Contacts, tokens and bookmarks are added to yours; preferences are replaced."
      >
        <form
          className="flex flex-col gap-3"
          data-testid="settings-import-form"
          onSubmit={(e) => {
            e.preventDefault();
            void doImport();
          }}
        >
          {/* The toolkit's file button is hidden under the wallet's own control; the input keeps the focus and the name. */}
          <label className="flex cursor-pointer items-center gap-3 rounded-xl border border-border bg-surface-elevated px-3 py-2 text-[14px] focus-within:outline-2 focus-within:outline-offset-2 focus-within:outline-primary hover:bg-surface-elevated/80">
            <input type="file" accept=".qarn" aria-label="Settings file" className="sr-only" onChange={(e) => setFile(e.target.files?.[0] ?? null)} />
            <span className="rounded-lg border border-border px-3 py-1 font-semibold text-text">Choose file…</span>
            <span className="min-w-0 truncate text-text-secondary" data-testid="settings-import-file-name">
              {file ? file.name : 'No file chosen'}
            </span>
          </label>
          <input
            type="password"
            aria-label="Import password"
            autoComplete="current-password"
            placeholder="Password of the file"
            className={field}
            value={importPassword}
            onChange={(e) => setImportPassword(e.target.value)}
          />
          <Button type="submit" disabled={busy || plan !== null || !file || importPassword === ''}>
            Import
          </Button>
        </form>
        {plan ? (
          <ImportReview
            plan={plan}
            choices={choices}
            onChoose={(id, choice) => setChoices((c) => ({ ...c, [id]: choice }))}
            onFinish={finishImport}
            onCancel={() => (setPlan(null), setImportNote({ text: 'Nothing was imported.', tone: 'ok' }))}
          />
        ) : null}
        <Notice text={importNote?.text ?? null} tone={importNote?.tone} testId="settings-import-note" />
      </SettingsCard>
    </>
  );
}

/** What an import leaves out and what it would change, with a choice for each change; nothing is written before "Import the rest". */
function ImportReview({
  plan,
  choices,
  onChoose,
  onFinish,
  onCancel,
}: {
  plan: ImportPlan;
  choices: ConflictChoices;
  onChoose(id: string, choice: 'mine' | 'file'): void;
  onFinish(): void | Promise<void>;
  onCancel(): void;
}) {
  const n = plan.skipped.length;
  const box = useRef<HTMLDivElement>(null);
  // The review opens under the form, often below the window's edge.
  useEffect(() => box.current?.scrollIntoView?.({ block: 'nearest' }), []);
  return (
    <div ref={box} className="mt-4 flex flex-col gap-4 text-[14px] text-text" data-testid="settings-import-review">
      {n > 0 ? (
        <section>
          <p className="font-semibold">
            {n === 1 ? '1 entry of the file is' : `${n} entries of the file are`} left out, as Qarn would not take them if typed in:
          </p>
          <ul className="mt-1 list-disc pl-5 text-text-secondary" data-testid="settings-import-skipped">
            {plan.skipped.map((e, i) => (
              <li key={i} className="break-words">
                {e.what}: {e.reason}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {plan.conflicts.map((c) => (
        <fieldset key={c.id} className="rounded-xl border border-border p-3" data-testid="settings-import-conflict">
          <legend className="px-1 font-semibold break-all">{c.label} differs in the file</legend>
          <ul className="mb-2 text-text-secondary">
            {c.differences.map((d) => (
              <li key={d.field} className="break-words">
                {d.field}: yours “{visibleLine(d.mine)}”, the file’s “{visibleLine(d.file)}”
              </li>
            ))}
          </ul>
          <label className="mr-4 inline-flex items-center gap-2">
            <input type="radio" name={c.id} checked={choices[c.id] !== 'file'} onChange={() => onChoose(c.id, 'mine')} />
            Keep mine
          </label>
          <label className="inline-flex items-center gap-2">
            <input type="radio" name={c.id} checked={choices[c.id] === 'file'} onChange={() => onChoose(c.id, 'file')} />
            Use the file’s
          </label>
        </fieldset>
      ))}
      <div className="flex gap-2">
        <Button onPress={() => void onFinish()}>Import the rest</Button>
        <Button variant="ghost" onPress={onCancel}>
          Cancel
        </Button>
      </div>
    </div>
  );
}
