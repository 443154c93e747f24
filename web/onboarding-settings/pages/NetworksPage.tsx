import { useNavigate } from 'react-router';
import { Button } from '../../core/ui/Button';
import { useState } from 'react';
import { getEnabledNetworks, networkName } from '../../chains/registry';

/** The networks a person sees and chooses from (the hidden ones stay out), in registry order. */
export const LISTED_NETWORKS: readonly string[] = getEnabledNetworks().map((n) => n.id);
import { networkLogo } from '../../core/ui/logos';
import { useSettingsStore } from '../../core/stores/settingsStore';
import { OnboardingFrame } from './OnboardingFrame';

/**
 * The stored choice after a network is ticked or unticked; none stored means all
 * listed networks. Answers null when the change would leave no network on.
 */
export function toggledNetworks(selected: readonly string[], id: string): string[] | null {
  const base = selected.length === 0 ? [...LISTED_NETWORKS] : selected.filter((n) => LISTED_NETWORKS.includes(n));
  const next = base.includes(id) ? base.filter((n) => n !== id) : [...base, id];
  if (next.length === 0) return null;
  // Every network on is stored as "all", so networks added later appear too.
  return next.length === LISTED_NETWORKS.length ? [] : next;
}

/** Which networks the wallet shows; none chosen means all of them. */
export function NetworkChooser() {
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  const setSelected = useSettingsStore((s) => s.setSelectedNetworks);
  const [refused, setRefused] = useState(false);
  const all = selected.length === 0;
  const toggle = (id: string) => {
    const next = toggledNetworks(selected, id);
    setRefused(next === null);
    if (next !== null) setSelected(next);
  };
  return (
    <>
      <ul className="grid grid-cols-2 gap-2" data-testid="network-chooser">
        {LISTED_NETWORKS.map((id) => {
          const on = all || selected.includes(id);
          const logo = networkLogo(id);
          return (
            <li key={id}>
              <label className="flex cursor-pointer items-center gap-3 rounded-xl border border-border px-3 py-2 text-[14px] text-text hover:bg-surface-elevated">
                <input type="checkbox" checked={on} onChange={() => toggle(id)} />
                {logo ? <img src={logo} alt="" className="h-5 w-5" /> : null}
                <span>{networkName(id)}</span>
              </label>
            </li>
          );
        })}
      </ul>
      {refused ? (
        <p role="status" data-testid="network-chooser-note" className="mt-3 text-[13px] leading-[18px] text-text-secondary">
          Keep at least one network on.
        </p>
      ) : null}
    </>
  );
}

export function NetworksPage() {
  const navigate = useNavigate();
  return (
    <OnboardingFrame testId="networks-page" title="Choose networks" back="/" lead="Pick the networks to show. You can change this later in Settings.">
      <NetworkChooser />
      <div className="mt-6">
        <Button size="lg" onPress={() => void navigate('/')}>
          Done
        </Button>
      </div>
    </OnboardingFrame>
  );
}
