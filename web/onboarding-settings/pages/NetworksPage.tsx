import { useNavigate } from 'react-router';
import { Button } from '../../signing/Button';
import { SUPPORTED_NETWORKS } from '../../core/chains/chainAdapterFactory';
import { networkLogo } from '../../core/ui/logos';
import { useSettingsStore } from '../../core/stores/settingsStore';
import { OnboardingFrame } from './OnboardingFrame';

/** Which networks the wallet shows; none chosen means all of them. */
export function NetworkChooser() {
  const selected = useSettingsStore((s) => s.selectedNetworkIds);
  const setSelected = useSettingsStore((s) => s.setSelectedNetworks);
  const all = selected.length === 0;
  const toggle = (id: string) => {
    const base = all ? [...SUPPORTED_NETWORKS] : selected;
    const next = base.includes(id) ? base.filter((n) => n !== id) : [...base, id];
    // Every network on is stored as "all", so networks added later appear too.
    setSelected(next.length === SUPPORTED_NETWORKS.length ? [] : next);
  };
  return (
    <ul className="grid grid-cols-2 gap-2" data-testid="network-chooser">
      {SUPPORTED_NETWORKS.map((id) => {
        const on = all || selected.includes(id);
        const logo = networkLogo(id);
        return (
          <li key={id}>
            <label className="flex cursor-pointer items-center gap-3 rounded-xl border border-border px-3 py-2 text-[14px] text-text focus-within:outline-2 focus-within:outline-primary">
              <input type="checkbox" checked={on} onChange={() => toggle(id)} className="h-4 w-4 accent-primary" />
              {logo ? <img src={logo} alt="" className="h-5 w-5" /> : null}
              <span className="capitalize">{id}</span>
            </label>
          </li>
        );
      })}
    </ul>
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
