import { useNavigate } from 'react-router';
import { Button } from '../../core/ui/Button';
import { OnboardingFrame } from './OnboardingFrame';

export function WelcomePage() {
  const navigate = useNavigate();
  return (
    <OnboardingFrame
      testId="welcome-page"
      title="Welcome to Qarn"
      lead="Send, receive and swap on 22 networks. Your keys stay encrypted on this computer, under a PIN only you know."
    >
      <div className="flex flex-col gap-3">
        <Button size="lg" onPress={() => void navigate('/auth/create')}>
          Create a new wallet
        </Button>
        <Button size="lg" variant="outline" onPress={() => void navigate('/auth/import')}>
          I already have a recovery phrase
        </Button>
        <button
          type="button"
          className="mt-2 text-[14px] font-medium text-text-secondary hover:text-text hover:underline"
          onClick={() => void navigate('/auth/recover')}
        >
          Lost access to a wallet? Recover it
        </button>
      </div>
    </OnboardingFrame>
  );
}
