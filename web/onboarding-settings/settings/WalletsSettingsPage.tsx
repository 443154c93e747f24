import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Check } from 'lucide-react';
import { Button } from '../../signing/Button';
import { callCommand } from '../../core/platform/commands';
import { describeThrown } from '../../core/shared/text';
import { capWalletName, MAX_WALLET_NAME_LENGTH, useWalletStore, type WalletRecord } from '../../core/stores/walletStore';
import { followActiveWallet, switchActiveWalletAtomic, walletRemovalRefusal } from '../../safety/walletSwitch';
import { confirmRefusalText } from '../refusals';
import { syncWalletIndex } from '../walletIndex';
import { Notice, SettingsCard, SettingsFrame } from './SettingsFrame';

/** Removes one wallet: its native secrets after the native confirmation, then its entry in the list. */
export async function removeWallet(id: string): Promise<void> {
  const refusal = walletRemovalRefusal(id);
  if (refusal) throw new Error(refusal);
  try {
    await callCommand('wallet_seed_delete', { walletId: id });
  } catch (e) {
    const text = confirmRefusalText(e, 'Nothing was deleted');
    throw new Error(text ?? describeThrown(e, 'Could not remove the wallet.', 'settings.remove_wallet'));
  }
  const wasActive = useWalletStore.getState().activeWalletId === id;
  useWalletStore.getState().removeWallet(id);
  if (wasActive) await followActiveWallet();
  await syncWalletIndex();
}

function WalletRow({ w, active, only }: { w: WalletRecord; active: boolean; only: boolean }) {
  const [name, setName] = useState(w.name);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const store = useWalletStore.getState();
  return (
    <li className="border-b border-border py-4 last:border-b-0" data-testid="wallet-row" data-wallet-id={w.id}>
      <div className="flex items-center gap-3">
        <span className="h-8 w-8 shrink-0 rounded-full" style={{ background: w.avatarColor || 'var(--color-primary)' }} aria-hidden="true" />
        <input
          aria-label={`Name of ${w.name}`}
          value={name}
          maxLength={MAX_WALLET_NAME_LENGTH * 2}
          onChange={(e) => setName(capWalletName(e.target.value))}
          onBlur={() => (name.trim() ? store.renameWallet(w.id, name.trim()) : setName(w.name))}
          className="flex-1 rounded-lg border border-transparent bg-transparent px-2 py-1 text-[15px] font-semibold text-text hover:border-border focus:border-primary focus:outline-none"
        />
        {active ? (
          <span className="flex items-center gap-1 text-[13px] text-primary">
            <Check size={16} /> Active
          </span>
        ) : (
          <Button
            size="sm"
            variant="outline"
            onPress={() => {
              setError(null);
              void switchActiveWalletAtomic(w.id).then((r) => {
                if (!r.ok) setError(r.reason);
              });
            }}
          >
            Use
          </Button>
        )}
        <Button
          size="sm"
          variant="ghost"
          disabled={busy || only}
          onPress={() => {
            setBusy(true);
            setError(null);
            removeWallet(w.id).catch((e: unknown) => {
              setError(e instanceof Error ? e.message : String(e));
              setBusy(false);
            });
          }}
        >
          Remove
        </Button>
      </div>
      <p className="ml-11 mt-1 text-[12px] text-text-secondary">{w.isImported ? 'Imported' : 'Created here'} · {w.id}</p>
      <Notice text={error} />
    </li>
  );
}

export function WalletsSettingsPage() {
  const navigate = useNavigate();
  const wallets = useWalletStore((s) => s.wallets);
  const activeId = useWalletStore((s) => s.activeWalletId);
  const list = Object.values(wallets).sort((a, b) => a.createdAt - b.createdAt);
  return (
    <SettingsFrame title="Wallets" testId="wallets-settings-page">
      <SettingsCard title="Your wallets" description="The last wallet cannot be removed here; erase all wallets under Security instead.">
        <ul>
          {list.map((w) => (
            <WalletRow key={w.id} w={w} active={w.id === activeId} only={list.length === 1} />
          ))}
        </ul>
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
