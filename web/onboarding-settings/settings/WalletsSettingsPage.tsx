import { useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { Check, Pencil } from 'lucide-react';
import { Button } from '../../core/ui/Button';
import { callCommand } from '../../core/platform/commands';
import { describeThrown } from '../../core/shared/text';
import { capWalletName, MAX_WALLET_NAME_LENGTH, useWalletStore, type WalletRecord } from '../../core/stores/walletStore';
import { followActiveWallet, switchActiveWalletAtomic, walletRemovalRefusal } from '../walletSwitch';
import { confirmRefusalText } from '../../core/errors/refusals';
import { syncWalletIndex } from '../walletIndex';
import { useWalletAddress } from '../walletAddresses';
import { addressesOfWallet, forgetWalletData } from '../forgetWalletData';
import { Notice, SettingsCard, SettingsFrame } from './SettingsFrame';

/** The native confirmation of a removal was not given (cancelled, too fast, busy): nothing went wrong. */
export class RemovalNotConfirmedError extends Error {
  override readonly name = 'RemovalNotConfirmedError';
}

/** The wallet is gone, but part of what it kept on this computer could not be deleted. */
export class WalletDataLeftError extends Error {
  override readonly name = 'WalletDataLeftError';
  constructor(
    readonly walletName: string,
    readonly parts: readonly string[],
  ) {
    super(`"${walletName}" was removed, but some of its data could not be deleted from this computer: ${parts.join(', ')}.`);
  }
}

/**
 * Removes one wallet: its native secrets after the native confirmation, then
 * its entry in the list, then everything the other stores kept of it.
 */
export async function removeWallet(id: string): Promise<void> {
  const refusal = walletRemovalRefusal(id);
  if (refusal) throw new Error(refusal);
  try {
    await callCommand('wallet_seed_delete', { walletId: id });
  } catch (e) {
    const text = confirmRefusalText(e, 'Nothing was deleted');
    if (text) throw new RemovalNotConfirmedError(text);
    throw new Error(describeThrown(e, 'Could not remove the wallet.', 'settings.remove_wallet'));
  }
  const name = useWalletStore.getState().wallets[id]?.name ?? id;
  // Its addresses first: leaving the wallet list makes the balance store forget them.
  const addresses = await addressesOfWallet(id);
  const wasActive = useWalletStore.getState().activeWalletId === id;
  useWalletStore.getState().removeWallet(id);
  if (wasActive) await followActiveWallet();
  const left = await forgetWalletData(id, addresses);
  await syncWalletIndex();
  if (left.length > 0) throw new WalletDataLeftError(name, left);
}

function WalletRow({ w, active, only, onDataLeft }: { w: WalletRecord; active: boolean; only: boolean; onDataLeft(text: string): void }) {
  const [name, setName] = useState(w.name);
  const [note, setNote] = useState<{ text: string; tone: 'error' | 'neutral' } | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const address = useWalletAddress(w.id);
  const store = useWalletStore.getState();
  const reverting = useRef(false);
  const save = () => {
    if (reverting.current) {
      reverting.current = false;
      return;
    }
    if (name.trim()) store.renameWallet(w.id, name.trim());
    else setName(w.name);
  };
  const remove = () => {
    setConfirming(false);
    setBusy(true);
    setNote(null);
    removeWallet(w.id).catch((e: unknown) => {
      const text = e instanceof Error ? e.message : String(e);
      // The row is gone with the wallet: the page tells what stayed behind.
      if (e instanceof WalletDataLeftError) return onDataLeft(text);
      setNote({ text, tone: e instanceof RemovalNotConfirmedError ? 'neutral' : 'error' });
      setBusy(false);
    });
  };
  return (
    <li className="border-b border-border py-4 last:border-b-0" data-testid="wallet-row" data-wallet-id={w.id}>
      <div className="flex items-center gap-3">
        <span className="h-8 w-8 shrink-0 rounded-full" style={{ background: w.avatarColor || 'var(--color-primary)' }} aria-hidden="true" />
        <label className="flex flex-1 items-center gap-2 rounded-lg border border-border bg-bg-secondary px-2 py-1 focus-within:border-primary">
          <input
            aria-label={`Name of ${w.name}`}
            data-testid="wallet-name-input"
            value={name}
            maxLength={MAX_WALLET_NAME_LENGTH * 2}
            onChange={(e) => setName(capWalletName(e.target.value))}
            onBlur={save}
            onKeyDown={(e) => {
              if (e.key === 'Enter') e.currentTarget.blur();
              if (e.key === 'Escape') {
                // Back to the stored name; the blur that follows saves nothing.
                reverting.current = true;
                setName(w.name);
                e.currentTarget.blur();
              }
            }}
            className="min-w-0 flex-1 bg-transparent text-[15px] font-semibold text-text outline-none"
          />
          <Pencil size={14} className="shrink-0 text-text-tertiary" aria-hidden="true" />
        </label>
        {active ? (
          <span className="flex items-center gap-1 text-[13px] text-primary-text">
            <Check size={16} /> Active
          </span>
        ) : (
          <Button
            size="sm"
            variant="outline"
            onPress={() => {
              setNote(null);
              void switchActiveWalletAtomic(w.id).then((r) => {
                if (!r.ok) setNote({ text: r.reason, tone: 'error' });
              });
            }}
          >
            Use
          </Button>
        )}
        <Button size="sm" variant="ghost" disabled={busy || only || confirming} onPress={() => setConfirming(true)}>
          Remove
        </Button>
      </div>
      <p className="ml-11 mt-1 text-[12px] text-text-secondary">
        <span data-testid="wallet-address" className="qarn-selectable font-mono text-text">
          {address ?? '…'}
        </span>
        <span> · {w.isImported ? 'Imported' : 'Created here'}</span>
      </p>
      {confirming ? (
        <div
          role="alertdialog"
          aria-label={`Remove ${w.name}`}
          data-testid="remove-confirm"
          className="ml-11 mt-3 rounded-xl border border-error/40 bg-error/5 p-3"
        >
          <p className="text-[14px] leading-[20px] text-text">Remove "{w.name}" from this computer? Only its recovery phrase can bring it back.</p>
          <div className="mt-3 flex gap-2">
            <Button size="sm" variant="danger" onPress={remove}>
              Remove {w.name}
            </Button>
            <Button size="sm" variant="ghost" onPress={() => setConfirming(false)}>
              Keep
            </Button>
          </div>
        </div>
      ) : null}
      <Notice text={note?.text ?? null} tone={note?.tone ?? 'error'} testId="wallet-note" />
    </li>
  );
}

export function WalletsSettingsPage() {
  const navigate = useNavigate();
  const wallets = useWalletStore((s) => s.wallets);
  const activeId = useWalletStore((s) => s.activeWalletId);
  const list = Object.values(wallets).sort((a, b) => a.createdAt - b.createdAt);
  const [dataLeft, setDataLeft] = useState<string | null>(null);
  return (
    <SettingsFrame title="Wallets" testId="wallets-settings-page">
      <SettingsCard title="Your wallets" description="The last wallet cannot be removed here; erase all wallets under Security instead.">
        <ul>
          {list.map((w) => (
            <WalletRow key={w.id} w={w} active={w.id === activeId} only={list.length === 1} onDataLeft={setDataLeft} />
          ))}
        </ul>
        <Notice text={dataLeft} tone="error" testId="wallet-data-left" />
      </SettingsCard>
      <div className="flex gap-3">
        <Button onPress={() => void navigate('/auth/create')}>Create a wallet</Button>
        <Button variant="outline" onPress={() => void navigate('/auth/import')}>
          Import a wallet
        </Button>
      </div>
    </SettingsFrame>
  );
}
