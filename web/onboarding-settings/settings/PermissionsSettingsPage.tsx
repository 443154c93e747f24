import { useEffect, useMemo } from 'react';
import { Button } from '../../core/ui/Button';
import { networkName } from '../../chains/registry';
import { useWalletStore } from '../../core/stores/walletStore';
import { loadDappPermissions, useDappPermissionStore } from '../../dapp/dappPermissions';
import { usePermissionLogStore } from '../../core/stores/permissionLog';
import { SettingsCard, SettingsFrame } from './SettingsFrame';

/*
 * What the active wallet allowed: the sites of the dApp browser that may see
 * its addresses (each can be revoked), and the signing permits it granted,
 * newest first, as a read-only record.
 */

const PERMIT_KINDS: Readonly<Record<string, string>> = {
  send: 'Send',
  batch: 'Batch transfer',
  sponsored: 'Sponsored send',
  swap: 'Swap',
  swap_two_step: 'Swap in two steps',
  sign: 'Signature',
  dapp: 'Browser dApp',
  walletconnect: 'WalletConnect',
  thorname: 'THORName',
};

export function permitKindLabel(kind: string): string {
  return PERMIT_KINDS[kind] ?? kind;
}

const when = (ms: number) => new Date(ms).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });

function SiteGrants({ walletId }: { walletId: string | null }) {
  const grants = useDappPermissionStore((s) => s.grants);
  const revoke = useDappPermissionStore((s) => s.revoke);
  const mine = useMemo(() => grants.filter((g) => g.walletId === walletId).sort((a, b) => b.grantedAt - a.grantedAt), [grants, walletId]);
  useEffect(() => void loadDappPermissions(), []);
  if (!walletId || mine.length === 0) return <p className="text-[14px] text-text-secondary">No site can see this wallet's addresses.</p>;
  return (
    <ul className="flex flex-col divide-y divide-border" data-testid="site-grants">
      {mine.map((g) => (
        <li key={g.origin} className="flex items-center justify-between gap-3 py-3" data-testid="site-grant">
          <div className="min-w-0">
            <p className="truncate text-[15px] font-semibold text-text">{g.origin}</p>
            <p className="text-[13px] text-text-secondary">Allowed {when(g.grantedAt)}</p>
          </div>
          <Button size="sm" variant="outline" onPress={() => revoke(walletId, g.origin)}>
            Revoke
          </Button>
        </li>
      ))}
    </ul>
  );
}

function SigningPermits({ walletId }: { walletId: string | null }) {
  const entries = usePermissionLogStore((s) => s.entries);
  const mine = useMemo(() => entries.filter((e) => e.walletId === walletId).sort((a, b) => b.grantedAt - a.grantedAt), [entries, walletId]);
  if (!walletId || mine.length === 0) return <p className="text-[14px] text-text-secondary">This wallet has not signed anything yet.</p>;
  return (
    <ul className="flex flex-col divide-y divide-border" data-testid="signing-permits">
      {mine.map((e, i) => (
        <li key={`${e.grantedAt}-${i}`} className="py-3" data-testid="signing-permit">
          <p className="text-[15px] font-semibold text-text">
            {permitKindLabel(e.kind)} · {networkName(e.network)}
          </p>
          {e.summary.map((line, j) => (
            <p key={j} className="text-[14px] text-text">
              {line}
            </p>
          ))}
          <p className="text-[13px] text-text-secondary">
            {when(e.grantedAt)}
            {e.signatures > 1 ? ` · ${e.signatures} signatures` : ''}
          </p>
        </li>
      ))}
    </ul>
  );
}

export function PermissionsSettingsPage() {
  const walletId = useWalletStore((s) => s.activeWalletId);
  return (
    <SettingsFrame title="Permissions" testId="permissions-settings-page">
      <SettingsCard title="Sites" description="Sites you opened in the browser and allowed to see this wallet's addresses. A revoked site has to ask again.">
        <SiteGrants walletId={walletId} />
      </SettingsCard>
      <SettingsCard title="Signing" description="What this wallet signed lately, as you confirmed it.">
        <SigningPermits walletId={walletId} />
      </SettingsCard>
    </SettingsFrame>
  );
}
