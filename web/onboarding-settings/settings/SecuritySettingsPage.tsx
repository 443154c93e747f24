import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '../../core/ui/Button';
import { PINEntry } from '../../core/ui/PINEntry';
import { callCommand } from '../../core/platform/commands';
import { describeThrown } from '../../core/shared/text';
import { requestWalletLock } from '../../core/stores/activeWallet';
import { wipeAllLocalSecrets, WipeNotConfirmedError } from '../authGuard';
import { pinRefusalText } from '../../core/errors/refusals';
import { Notice, SettingsCard, SettingsFrame } from './SettingsFrame';

type PinStep = { step: 'idle' } | { step: 'current' } | { step: 'new'; current: string };

function ChangePin() {
  const [state, setState] = useState<PinStep>({ step: 'idle' });
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  if (state.step === 'idle') {
    return (
      <>
        <Button variant="outline" onPress={() => (setDone(null), setError(null), setState({ step: 'current' }))}>
          Change PIN
        </Button>
        <Notice text={done} tone="ok" testId="pin-changed" />
        <Notice text={error} />
      </>
    );
  }
  if (state.step === 'current') {
    return (
      <>
        <p className="mb-3 text-[14px] text-text-secondary">First your current PIN.</p>
        <PINEntry mode="verify" error={null} onSuccess={(current) => setState({ step: 'new', current })} onCancel={() => setState({ step: 'idle' })} />
      </>
    );
  }
  return (
    <>
      <p className="mb-3 text-[14px] text-text-secondary">Now the new PIN.</p>
      <PINEntry
        mode="set-confirmed"
        onCancel={() => setState({ step: 'idle' })}
        onSuccess={async (newPin) => {
          try {
            await callCommand('vault_change_pin', { currentPin: state.current, newPin });
            setDone('Your PIN was changed.');
          } catch (e) {
            setError(pinRefusalText(e) ?? describeThrown(e, 'Could not change the PIN.', 'settings.change_pin'));
          }
          setState({ step: 'idle' });
        }}
      />
    </>
  );
}

function EraseAll() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const onErase = async () => {
    setBusy(true);
    setError(null);
    try {
      await wipeAllLocalSecrets();
      window.location.assign('/');
    } catch (e) {
      setError(e instanceof WipeNotConfirmedError ? e.message : describeThrown(e, 'Could not erase the wallets.', 'settings.erase_all'));
      setBusy(false);
    }
  };
  return (
    <>
      <Button variant="danger" disabled={busy} onPress={() => void onErase()}>
        {busy ? 'Waiting for your confirmation…' : 'Erase all wallets'}
      </Button>
      <Notice text={error} testId="erase-error" />
    </>
  );
}

export function SecuritySettingsPage() {
  const navigate = useNavigate();
  return (
    <SettingsFrame title="Security" testId="security-settings-page">
      <SettingsCard title="Lock now" description="Locks the wallet at once; your PIN opens it again.">
        <Button variant="outline" onPress={() => void requestWalletLock()}>
          Lock wallet
        </Button>
      </SettingsCard>
      <SettingsCard title="PIN" description="The 6-digit PIN that encrypts your keys on this computer.">
        <ChangePin />
      </SettingsCard>
      <SettingsCard title="Recovery phrase" description="See the words of the active wallet again, to make a new paper copy.">
        <Button variant="outline" onPress={() => void navigate('/auth/backup')}>
          Show recovery phrase
        </Button>
      </SettingsCard>
      <SettingsCard
        title="Erase all wallets"
        description="Deletes every wallet, key and setting from this computer. Only the recovery phrases bring the wallets back. Qarn asks you to confirm in a separate window."
      >
        <EraseAll />
      </SettingsCard>
    </SettingsFrame>
  );
}
