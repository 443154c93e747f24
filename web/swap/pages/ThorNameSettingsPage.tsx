import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { loadAdapter } from '../../chains/lazyAdapter';
import { getExplorerTxUrl } from '../../chains/registry';
import { fetchLatestBlockHeight, fetchThorName, fetchTxMemo } from '../../chains/thorchain/thornode';
import type { ThorchainAdapter } from '../../chains/thorchain/thorchainAdapter';
import { getContainer } from '../../core/platform/container';
import { openUrl } from '../../core/platform/plugins';
import { errorText } from '../../core/shared/text';
import { Notice, SettingsCard, SettingsFrame } from '../../onboarding-settings/settings/SettingsFrame';
import { Button } from '../../core/ui/Button';
import { permitRefusalMessage } from '../../signing/permitRefusalMessage';
import { approvalRefusalMessage, useTransactionApproval } from '../../signing/useTransactionApproval';
import { withSigningPermit } from '../../signing/withSigningPermit';
import {
  discoverThorNames,
  loadOwnedThorNames,
  lookupThorName,
  registerThorName,
  rememberThorName,
  thorNameCandidateHashes,
  thorNameRegistrationCost,
  watchThorNameRegistered,
  type OwnedThorName,
  type ThorNameRegistration,
  type ThorNameStorage,
} from '../providers/thorname';
import {
  PENDING_NOTE,
  THORNAME_LOOKUP_DEBOUNCE_MS,
  THORNAME_MAX_PREPAID_YEARS,
  canRegisterThorName,
  describeBlocks,
  formatRune,
  runeText,
  isRegistering,
  shownThorNames,
  thorNameAvailabilityOf,
  thorNameFieldState,
  thorNameInputState,
  thorNamePermitSummary,
  trimRune,
  yearsLabel,
  type ThorNameFieldState,
} from './thornamePage';

const NETWORK = 'thorchain';
const ACCOUNT_INDEX = 0;

const storage: ThorNameStorage = {
  async get(key) {
    const r = await getContainer().storage.get(key);
    return r.ok ? r.value : null;
  },
  async set(key, value) {
    const r = await getContainer().storage.set(key, value);
    if (!r.ok) throw new Error(`could not store ${key}: ${r.error.kind}`);
  },
};

const lookup = (name: string) => lookupThorName(name, (n) => fetchThorName(n));
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const blockText = (n: number) => n.toLocaleString();

function NameRow({ entry, latest }: { entry: ReturnType<typeof shownThorNames>[number]; latest: number | null }) {
  let detail: React.ReactNode;
  switch (entry.status) {
    case 'pending':
      detail = `Registration sent — ${PENDING_NOTE}`;
      break;
    case 'owned': {
      const expiry = entry.record.expire_block_height;
      const validity =
        latest === null
          ? `Expires at block ${blockText(expiry)}`
          : `Valid for ${describeBlocks(Math.max(0, expiry - latest))} — expires at block ${blockText(expiry)}`;
      detail = (
        <>
          {validity}
          {(entry.record.aliases ?? []).map((a) => (
            <span key={`${a.chain}:${a.address}`} className="block select-text break-all">
              {a.chain}: {a.address}
            </span>
          ))}
        </>
      );
      break;
    }
    case 'lost':
      detail = `No longer this wallet's: ${entry.reason}`;
      break;
    case 'unknown':
      detail = `Could not check it on THORChain right now: ${entry.message}`;
      break;
  }
  return (
    <li className="border-b border-border py-3 last:border-b-0" data-testid="thorname-row">
      <p className="select-text text-[15px] font-semibold text-text">{entry.name}</p>
      <p className="text-[13px] text-text-secondary">{detail}</p>
    </li>
  );
}

function FieldStatus({ state, owner }: { state: ThorNameFieldState; owner: string | null }) {
  const cls = 'mt-2 text-[13px] text-text-secondary';
  switch (state.kind) {
    case 'idle':
      return null;
    case 'invalid':
      return (
        <p role="alert" className="mt-2 text-[13px] text-error">
          {state.message}
        </p>
      );
    case 'checking':
      return (
        <p className={`${cls} flex items-center gap-2`}>
          <Loader2 size={14} className="animate-spin" /> Checking {state.name}…
        </p>
      );
    case 'available':
      return <p className={cls}>{state.name} is available</p>;
    case 'pending':
      return (
        <p className={cls}>
          Registration of {state.name} sent — {PENDING_NOTE}
        </p>
      );
    case 'registered':
      return (
        <div className={cls} data-testid="thorname-registered">
          <p>{state.record.owner === owner ? `${state.name} is registered to this wallet` : `${state.name} is already taken`}</p>
          <p className="select-text break-all">Owner: {state.record.owner}</p>
          {(state.record.aliases ?? []).map((a) => (
            <p key={`${a.chain}:${a.address}`} className="select-text break-all">
              {a.chain}: {a.address}
            </p>
          ))}
          <p>Expires at block {blockText(state.record.expire_block_height)}</p>
        </div>
      );
    case 'error':
      return <p className="mt-2 text-[13px] text-error">Could not check the name: {state.message}</p>;
  }
}

export const THORNAME_BALANCE_FAILED = 'Could not read the RUNE balance from THORChain right now, so a registration cannot be checked against it.';
export const THORNAME_ACCOUNT_FAILED = 'Could not open the THORChain account of this wallet right now.';
export function ThorNameSettingsPage() {
  const approval = useTransactionApproval();
  const [adapter, setAdapter] = useState<ThorchainAdapter | null>(null);
  const [owner, setOwner] = useState<string | null>(null);
  const [balance, setBalance] = useState<{ balance: string; balanceRaw: string } | null>(null);
  // Why the account could not be read (then the address or balance reads as failed, not as loading).
  const [accountProblem, setAccountProblem] = useState<string | null>(null);
  const [accountAttempt, setAccountAttempt] = useState(0);
  const [nameText, setNameText] = useState('');
  const [alias, setAlias] = useState('');
  const [years, setYears] = useState(1);
  const [availability, setAvailability] = useState<ThorNameFieldState>({ kind: 'idle' });
  const [registration, setRegistration] = useState<ThorNameRegistration>({ status: 'idle' });
  const [owned, setOwned] = useState<OwnedThorName[]>([]);
  const [latest, setLatest] = useState<number | null>(null);
  const [pendingNames, setPendingNames] = useState<string[]>([]);
  const alive = useRef(true);
  const running = useRef(false);
  const typed = useRef('');

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The account: the THORChain adapter, the wallet's address and its RUNE balance.
  useEffect(() => {
    let cancelled = false;
    setAccountProblem(null);
    void (async () => {
      try {
        const a = await loadAdapter<ThorchainAdapter>(NETWORK);
        if (cancelled) return;
        setAdapter(a);
        const { publicKey } = await getContainer().signer.getPublicKey(NETWORK, ACCOUNT_INDEX);
        const address = a.deriveAddress(publicKey);
        if (cancelled) return;
        setOwner(address);
        setAlias((cur) => (cur === '' ? address : cur));
        const b = await a.getBalances(address);
        const native = b.ok ? b.value.find((e) => !e.contractAddress) : undefined;
        if (cancelled) return;
        if (native) setBalance({ balance: native.balance, balanceRaw: native.balanceRaw });
        else {
          console.warn('[thorname] could not read the RUNE balance:', b.ok ? 'no RUNE entry' : b.error.message);
          setAccountProblem(THORNAME_BALANCE_FAILED);
        }
      } catch (e) {
        console.warn('[thorname] could not read the THORChain account:', errorText(e));
        if (!cancelled) setAccountProblem(THORNAME_ACCOUNT_FAILED);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [accountAttempt]);

  const reloadOwned = useCallback(async (address: string) => {
    try {
      const list = await loadOwnedThorNames(storage, address, lookup);
      if (alive.current) setOwned(list);
    } catch (e) {
      console.warn("[thorname] could not list the wallet's names:", errorText(e));
    }
  }, []);

  useEffect(() => {
    if (!owner) return;
    let cancelled = false;
    void reloadOwned(owner);
    void (async () => {
      try {
        const { TransactionHistoryService } = await import('../../portfolio/transactionHistory');
        const history = await TransactionHistoryService.getInstance().getHistory(NETWORK, owner, { limit: 200 });
        if (!history.ok || cancelled) return;
        const candidates = thorNameCandidateHashes(history.value, owner);
        if (candidates.length === 0) return;
        const found = await discoverThorNames({ storage, owner, txHashes: candidates, fetchMemo: (h) => fetchTxMemo(h), lookup });
        if (found.length > 0 && !cancelled) await reloadOwned(owner);
      } catch {
        // Discovery is best effort; the next visit tries again.
      }
    })();
    void fetchLatestBlockHeight()
      .then((h) => !cancelled && setLatest(h))
      .catch(() => {});
    return () => {
      cancelled = true;
    };
  }, [owner, reloadOwned]);

  // The name field: its state at once, the lookup after a pause in typing.
  useEffect(() => {
    typed.current = nameText;
    const state = thorNameInputState(nameText);
    setAvailability(state);
    if (state.kind !== 'checking') return;
    const timer = setTimeout(() => {
      void lookup(state.name).then(async (r) => {
        if (!alive.current || typed.current !== nameText) return;
        setAvailability(thorNameAvailabilityOf(r));
        if ('status' in r && r.status === 'registered' && owner !== null && r.record.owner === owner) {
          try {
            await rememberThorName(storage, owner, r.name);
            await reloadOwned(owner);
          } catch (e) {
            console.warn('[thorname] could not remember the name:', errorText(e));
          }
        }
      });
    }, THORNAME_LOOKUP_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [nameText, owner, reloadOwned]);

  const cost = useMemo(() => thorNameRegistrationCost(years), [years]);
  const aliasValid = adapter !== null && adapter.validateAddress(alias.trim());
  const balanceBase = balance ? BigInt(balance.balanceRaw) : null;
  const field = thorNameFieldState(availability, pendingNames);
  const registering = isRegistering(registration);
  const canRegister = adapter !== null && canRegisterThorName({ availability: field, aliasValid, owner, balanceBase, cost, registration });

  const follow = useCallback(
    async (name: string, address: string) => {
      try {
        const r = await watchThorNameRegistered({ name, lookup, sleep, isCancelled: () => !alive.current });
        if (!r) return;
        if (typed.current.trim().toLowerCase() === name) setAvailability({ kind: 'registered', name, record: r.record });
        await reloadOwned(address);
      } catch (e) {
        console.warn('[thorname] could not follow the registration:', errorText(e));
      }
    },
    [reloadOwned],
  );

  const register = useCallback(async () => {
    if (running.current) return;
    if (field.kind !== 'available' || !owner || !adapter || !aliasValid) return;
    running.current = true;
    const name = field.name;
    const aliasAddress = alias.trim();
    try {
      const signer = getContainer().signer;
      setRegistration({ status: 'confirming' });
      const outcome = await approval.approve('Confirm THORName registration');
      if (outcome === 'declined') {
        setRegistration({ status: 'idle' });
        return;
      }
      if (outcome !== 'approved') {
        setRegistration({ status: 'error', message: approvalRefusalMessage(outcome) ?? 'Not approved' });
        return;
      }
      const permitted = await withSigningPermit(
        { kind: 'thorname', network: NETWORK, signatures: 1, summary: thorNamePermitSummary({ name, alias: aliasAddress, years }) },
        () =>
          registerThorName(
            {
              signer: () => signer,
              onProgress: (s) => alive.current && setRegistration(s),
              authorize: async () => ({ status: 'confirmed' }),
              adapter,
              accountIndex: ACCOUNT_INDEX,
            },
            { name, alias: aliasAddress, owner, years },
          ),
      );
      if (!permitted.ok) {
        setRegistration(permitted.error.kind === 'declined' ? { status: 'idle' } : { status: 'error', message: permitRefusalMessage(permitted.error) });
        return;
      }
      const final = permitted.value;
      if (alive.current) setRegistration(final);
      if (final.status === 'sent') {
        setPendingNames((p) => (p.includes(final.name) ? p : [...p, final.name]));
        try {
          await rememberThorName(storage, owner, final.name);
        } catch (e) {
          console.warn('[thorname] could not remember the name:', errorText(e));
        }
        void follow(final.name, owner);
      }
    } catch (e) {
      setRegistration({ status: 'error', message: e instanceof Error ? e.message : 'Registration failed' });
    } finally {
      running.current = false;
    }
  }, [adapter, alias, aliasValid, approval, field, follow, owner, years]);

  const shown = shownThorNames(owned, pendingNames);
  const short = owner !== null && balanceBase !== null && balanceBase < cost.totalBase;
  const buttonText =
    registration.status === 'confirming'
      ? 'Confirm in the dialog…'
      : registration.status === 'signing'
        ? 'Signing…'
        : registration.status === 'broadcasting'
          ? 'Broadcasting…'
          : 'Register THORName';

  return (
    <SettingsFrame title="THORChain Name" testId="thorname-settings-page">
      <SettingsCard
        title="Your THORChain account"
        description="A THORName is THORChain's on-chain name: one address per chain behind a short name, and where THORChain pays affiliate fees. Registering costs a one-time fee plus a small yearly maintenance, all paid in RUNE from this account."
      >
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-[14px]">
          <dt className="text-text-secondary">Address</dt>
          <dd className="select-text break-all text-text" data-testid="thorname-address">
            {owner ?? (accountProblem === THORNAME_ACCOUNT_FAILED ? 'Could not be read' : '…')}
          </dd>
          <dt className="text-text-secondary">RUNE balance</dt>
          <dd className="text-text" data-testid="thorname-balance">
            {balance ? `${trimRune(balance.balance)} RUNE` : accountProblem ? 'Could not be read' : '…'}
          </dd>
        </dl>
        {accountProblem ? (
          <div role="status" className="mt-3 flex flex-wrap items-center gap-3 text-[14px] text-warning" data-testid="thorname-account-problem">
            <span>{accountProblem}</span>
            <Button variant="outline" size="sm" onPress={() => setAccountAttempt((n) => n + 1)}>
              Try again
            </Button>
          </div>
        ) : null}
      </SettingsCard>

      {shown.length > 0 ? (
        <SettingsCard title="Your THORNames">
          <ul>
            {shown.map((e) => (
              <NameRow key={e.name} entry={e} latest={latest} />
            ))}
          </ul>
        </SettingsCard>
      ) : null}

      <SettingsCard title="Register a name">
        <label className="block text-[14px] font-medium text-text" htmlFor="thorname-name">
          Name
        </label>
        <input
          id="thorname-name"
          value={nameText}
          placeholder="yourname"
          maxLength={30}
          autoCapitalize="none"
          autoCorrect="off"
          spellCheck={false}
          disabled={registering}
          onChange={(e) => setNameText(e.target.value)}
          className="mt-1 w-full rounded-xl border border-border bg-surface-elevated px-3 py-2 text-[15px] text-text focus:border-primary focus:outline-none"
        />
        <FieldStatus state={field} owner={owner} />

        <label className="mt-4 block text-[14px] font-medium text-text" htmlFor="thorname-alias">
          THOR alias (where RUNE fees are paid)
        </label>
        <input
          id="thorname-alias"
          value={alias}
          placeholder="thor1…"
          autoCapitalize="none"
          autoCorrect="off"
          spellCheck={false}
          disabled={registering}
          onChange={(e) => setAlias(e.target.value)}
          className="mt-1 w-full rounded-xl border border-border bg-surface-elevated px-3 py-2 text-[15px] text-text focus:border-primary focus:outline-none"
        />
        {alias.trim() !== '' && adapter !== null && !aliasValid ? (
          <p role="alert" className="mt-2 text-[13px] text-error">
            Enter a valid thor1… address
          </p>
        ) : null}

        <label className="mt-4 block text-[14px] font-medium text-text" htmlFor="thorname-years">
          Prepay maintenance
        </label>
        <select
          id="thorname-years"
          value={years}
          disabled={registering}
          onChange={(e) => setYears(Number(e.target.value))}
          className="mt-1 rounded-xl border border-border bg-surface-elevated px-3 py-2 text-[15px] text-text"
        >
          {Array.from({ length: THORNAME_MAX_PREPAID_YEARS }, (_, i) => i + 1).map((y) => (
            <option key={y} value={y}>
              {yearsLabel(y)}
            </option>
          ))}
        </select>

        <dl className="mt-4 grid grid-cols-[1fr_auto] gap-y-1 text-[14px]" data-testid="thorname-cost">
          <dt className="text-text-secondary">Registration fee</dt>
          <dd className="text-text">{formatRune(cost.registerFeeBase)}</dd>
          <dt className="text-text-secondary">Maintenance ({yearsLabel(years)})</dt>
          <dd className="text-text">{formatRune(cost.prepaidFeeBase)}</dd>
          <dt className="text-text-secondary">Network fee</dt>
          <dd className="text-text">{formatRune(cost.networkFeeBase)}</dd>
          <dt className="font-bold text-text">Total</dt>
          <dd className="font-bold text-text">{formatRune(cost.totalBase)}</dd>
        </dl>
        {short && balance ? (
          <p className="mt-3 text-[13px] text-error" data-testid="thorname-short">
            Not enough RUNE: this account holds {trimRune(balance.balance)} RUNE and needs {runeText(cost.totalBase)} RUNE.
          </p>
        ) : null}

        <div className="mt-4">
          <Button disabled={!canRegister} onPress={() => void register()}>
            {registering ? <Loader2 size={16} className="animate-spin" /> : null}
            {buttonText}
          </Button>
        </div>
        <Notice text={registration.status === 'error' ? registration.message : null} />
        {registration.status === 'sent' ? (
          <div className="mt-3 text-[13px] text-text" role="status">
            <p>Registration sent. THORChain confirms in about a block.</p>
            <button
              type="button"
              className="mt-1 text-primary-text underline"
              onClick={() => void openUrl(getExplorerTxUrl(NETWORK, registration.txHash)).catch(() => {})}
            >
              View on Runescan
            </button>
          </div>
        ) : null}
      </SettingsCard>
      {approval.pinDialog}
    </SettingsFrame>
  );
}

export default ThorNameSettingsPage;
