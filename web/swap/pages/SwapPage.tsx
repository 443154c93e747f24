import { useEffect, useMemo, useRef, useState } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { ArrowDown, ArrowUpDown, History, Loader2 } from 'lucide-react';
import { Link, useNavigate } from 'react-router';
import { toast } from 'sonner';
import { getEnabledNetworks, getNetworkById, networkName } from '../../chains/registry';
import { tokenRegistry, type TokenRecord } from '../../chains/tokens';
import { TokenWarningConfirm } from '../../safety/TokenFlag';
import { tokenWarning } from '../../safety/tokenSafety';
import { errorTextForm } from '../../core/platform/hostBridge';
import { APP_VERSION } from '../../core/shared/text';
import { useBalanceStore } from '../../chains/balanceStore';
import { isTestnetMode } from '../../core/stores/networkMode';
import { useSettingsStore } from '../../core/stores/settingsStore';
import { useWalletStore } from '../../core/stores/walletStore';
import { Modal } from '../../core/ui/Modal';
import { getWalletEpoch } from '../../core/stores/walletScope';
import { walletChangeInProgress } from '../../onboarding-settings/walletSwitch';
import { useConnectivityStore } from '../../relay/connectivity';
import { swapReach, swapReachText } from '../quoting/swapAvailability';
import { activeWalletLabel } from '../../signing/activeWalletLabel';
import { Button } from '../../core/ui/Button';
import { approvalRefusalMessage, useTransactionApproval } from '../../signing/useTransactionApproval';
import {
  SWAP_AMOUNT_HINT,
  SWAP_BALANCE_RECHECK_MS,
  SWAP_MAINNET_ONLY_NOTICE,
  SWAP_PROVIDER_LABELS,
  crossChainNotice,
  swapFormView,
} from '../providers/providerModel';
import {
  TWO_STEP_KEEP_OPEN_NOTE,
  quoteProviderLabel,
  swapErrorPresentation,
  swapFeeCoinShort,
  twoStepOutcomeNotice,
  twoStepProgressLine,
} from '../swapBroadcast';
import {
  SWAP_QUOTE_EXPIRED_AT_CONFIRM,
  SigningPermitRefusedError,
  confirmRefusalNote,
  confirmSwap,
  friendlyExecutionError,
  permitSwapExecutor,
  quoteExpired,
  swapRequote,
  type ConfirmContext,
  type SwapNotification,
  type SwapRunner,
} from '../safety/swapConfirm';
import { swapExecutor } from '../execution/swapExecution';
import { buildQuickSwapPairs, knownSpendableForSwap, pickToken, quickSwapPairFor, spendableForSwap } from './swapInputRules';
import { QuickSwapDialog, SwapTokenSelector, TokenPickerModal } from './SwapInputs';
import { confirmSheetInteraction, estimatedTimeText, priceImpactView, providerColor, rateText } from './swapPageModel';
import { canSwap } from '../quoting/swapRouting';
import { swapService } from '../quoting/swapService';
import { useSwapStore } from '../swapStore';
import type { SwapQuote } from '../types';
import { useSwapQuote } from './useSwapQuote';

/*
 * The swap screen: the pair and amount, the live quote with its route and
 * fees, the confirmation sheet and what happened. The store, the refresher
 * and the confirmation flow do the work; this page shows them.
 */

export function notifyToast(n: SwapNotification): void {
  switch (n.kind) {
    case 'both_sent':
      toast.success(n.title);
      return;
    case 'two_step_outcome':
      if (n.notice.tone === 'error') toast.error(n.notice.title);
      else toast.warning(n.notice.title);
      return;
    case 'execution_failed':
      toast.error(n.message);
      return;
    case 'result_display_failed':
      toast.warning(n.title, { description: n.message });
  }
}

export function holdQuoteForApproval(flag: boolean): void {
  try {
    useSwapStore.getState().setApproving(flag);
  } catch {
    console.warn('[swap] the approval hold was set, but the swap store could not be saved');
  }
}

function SwapRouteInfo({ quote }: { quote: SwapQuote }) {
  const impact = priceImpactView(quote.priceImpact);
  const color = providerColor(quote.provider);
  return (
    <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 rounded-2xl border border-border bg-surface p-4 text-[14px]" data-testid="swap-route-card">
      <dt className="text-text-secondary">Provider</dt>
      <dd className="text-right">
        <span className="rounded-md px-2 py-0.5 font-medium" style={{ color, backgroundColor: `${color}22` }} data-testid="swap-provider">
          {quoteProviderLabel(quote, SWAP_PROVIDER_LABELS)}
        </span>
      </dd>
      <dt className="text-text-secondary">Rate</dt>
      <dd className="text-right text-text">{rateText(quote)}</dd>
      <dt className="text-text-secondary">Price Impact</dt>
      <dd className={`text-right ${impact.tone === 'error' ? 'text-error' : impact.tone === 'warning' ? 'text-warning' : 'text-text'}`}>{impact.text}</dd>
      <dt className="text-text-secondary">Est. Time</dt>
      <dd className="text-right text-text">{estimatedTimeText(quote.estimatedTimeSeconds)}</dd>
    </dl>
  );
}

function SwapFeeBreakdown({ quote }: { quote: SwapQuote }) {
  const [open, setOpen] = useState(false);
  return (
    <button
      type="button"
      onClick={() => setOpen((o) => !o)}
      aria-expanded={open}
      className="flex flex-col gap-2 rounded-2xl border border-border bg-surface p-4 text-left text-[14px]"
      data-testid="swap-fee-card"
    >
      <span className="flex w-full justify-between">
        <span className="font-medium text-text">Fee Details</span>
        <span className="text-text-secondary">
          Min. received: {quote.minimumReceived} {quote.toToken.symbol}
        </span>
      </span>
      {open ? (
        <span className="grid w-full grid-cols-[auto_1fr] gap-x-4 gap-y-1">
          <span className="text-text-secondary">Network Fee</span>
          <span className="text-right text-text">{quote.networkFee}</span>
          <span className="text-text-secondary">Platform Fee</span>
          <span className="text-right text-text">{quote.platformFee}</span>
          <span className="text-text-secondary">Slippage</span>
          <span className="text-right text-text">
            {quote.toToken.symbol} min: {quote.minimumReceived}
          </span>
          {quote.estimatedTimeSeconds > 60 ? (
            <>
              <span className="text-text-secondary">Est. Time</span>
              <span className="text-right text-text">~{Math.ceil(quote.estimatedTimeSeconds / 60)} min</span>
            </>
          ) : null}
        </span>
      ) : null}
    </button>
  );
}

function SwapConfirmSheet({
  open,
  quote,
  executing,
  note,
  progress,
  onConfirm,
  onCancel,
}: {
  open: boolean;
  quote: SwapQuote | null;
  executing: boolean;
  note: string | null;
  progress: string | null;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const ui = confirmSheetInteraction(executing);
  const keep = (e: Event) => {
    if (!ui.dismissible) e.preventDefault();
  };
  const twoStep = quote?.providerData.type === 'twostep' ? quote.providerData : null;
  return (
    <Dialog.Root open={open && quote !== null} onOpenChange={(o) => (!o && ui.dismissible ? onCancel() : null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/60" />
        <Dialog.Content
          onEscapeKeyDown={keep}
          onPointerDownOutside={keep}
          onInteractOutside={keep}
          className="fixed inset-x-0 bottom-0 z-50 mx-auto max-w-[560px] rounded-t-[1.25rem] bg-surface p-6 shadow-2xl focus:outline-none"
          data-testid="swap-confirm-sheet"
        >
          <Dialog.Title className="text-[20px] font-semibold text-text">Confirm Swap</Dialog.Title>
          <Dialog.Description className="sr-only">Review the swap details before executing the transaction.</Dialog.Description>
          {quote ? (
            <div className="mt-4 flex flex-col gap-3 text-[14px]">
              <div className="flex flex-col items-center gap-1">
                <span className="text-text-secondary">From</span>
                <span className="text-[20px] font-semibold text-text">
                  {quote.fromAmount} {quote.fromToken.symbol}
                </span>
                <ArrowDown size={18} className="text-text-secondary" />
                <span className="text-text-secondary">To</span>
                <span className="text-[20px] font-semibold text-text">
                  {quote.toAmount} {quote.toToken.symbol}
                </span>
              </div>
              <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
                <dt className="text-text-secondary">Rate</dt>
                <dd className="text-right text-text">{rateText(quote)}</dd>
                <dt className="text-text-secondary">Network Fee</dt>
                <dd className="text-right text-text">{quote.networkFee}</dd>
                <dt className="text-text-secondary">Platform Fee</dt>
                <dd className="text-right text-text">{quote.platformFee}</dd>
                <dt className="text-text-secondary">Min. Received</dt>
                <dd className="text-right text-text">
                  {quote.minimumReceived} {quote.toToken.symbol}
                </dd>
                <dt className="text-text-secondary">Provider</dt>
                <dd className="text-right text-text">{quoteProviderLabel(quote, SWAP_PROVIDER_LABELS)}</dd>
                {twoStep ? (
                  <>
                    <dt className="text-text-secondary">Slippage</dt>
                    <dd className="text-right text-text">{twoStep.slippageBps / 100}% per step</dd>
                  </>
                ) : null}
              </dl>
              {twoStep ? <p className="text-[13px] text-text-secondary">{TWO_STEP_KEEP_OPEN_NOTE}</p> : null}
              {progress ? <p className="text-[13px] text-text">{progress}</p> : null}
              {note ? (
                <p className="text-[13px] text-warning" data-testid="swap-sheet-note">
                  {note}
                </p>
              ) : null}
              <div className="mt-2 flex gap-3">
                <Button variant="outline" className="flex-1" disabled={ui.buttonsDisabled} onPress={onCancel}>
                  Cancel
                </Button>
                <Button className="flex-1" disabled={ui.buttonsDisabled} onPress={onConfirm}>
                  {ui.spinner ? <Loader2 size={16} className="animate-spin" /> : null}
                  Confirm Swap
                </Button>
              </div>
            </div>
          ) : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function StatusModal({
  open,
  title,
  message,
  dismissLabel,
  primary,
  onDismiss,
}: {
  open: boolean;
  title: string;
  message: string;
  dismissLabel?: string;
  primary?: { label: string; onPress: () => void };
  onDismiss: () => void;
}) {
  return (
    <Modal open={open} onOpenChange={(o) => (o ? null : onDismiss())} title={title}>
      <p className="select-text text-[15px] text-text-secondary" data-testid="swap-status-message">
        {message}
      </p>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant={primary ? 'outline' : 'primary'} onPress={onDismiss}>
          {dismissLabel ?? (primary ? 'Cancel' : 'OK')}
        </Button>
        {primary ? <Button onPress={primary.onPress}>{primary.label}</Button> : null}
      </div>
    </Modal>
  );
}

function inChainDecimals(t: TokenRecord | null): TokenRecord | null {
  return t && (tokenRegistry.withChainDecimals(t) ?? t);
}

function currentNetworkIds(selected: readonly string[]): string[] {
  return selected.length > 0 ? [...selected] : getEnabledNetworks().map((n) => n.id);
}

export function SwapPage() {
  const navigate = useNavigate();
  useSwapQuote();
  // A token outside the registry is shown (balance, Max, the amount's cut) in the decimals its chain gave, once they are read.
  const fromToken = inChainDecimals(useSwapStore((s) => s.fromToken));
  const toToken = inChainDecimals(useSwapStore((s) => s.toToken));
  // A flagged token (possible imitation, suspicious) is swapped only after the person confirms; a new pair asks again.
  const [flaggedConfirmed, setFlaggedConfirmed] = useState(false);
  useEffect(() => setFlaggedConfirmed(false), [fromToken?.id, toToken?.id]);
  const fromAmount = useSwapStore((s) => s.fromAmount);
  const status = useSwapStore((s) => s.status);
  const storeQuote = useSwapStore((s) => s.quote);
  const executingQuote = useSwapStore((s) => s.executingQuote);
  const executing = useSwapStore((s) => s.executing);
  const error = useSwapStore((s) => s.error);
  const errorOrigin = useSwapStore((s) => s.errorOrigin);
  const progress = useSwapStore((s) => s.twoStepProgress);
  const twoStepOutcome = useSwapStore((s) => s.twoStepOutcome);
  const testnet = useSettingsStore((s) => s.isTestnet);
  const selectedNetworkIds = useSettingsStore((s) => s.selectedNetworkIds);
  const activeWalletId = useWalletStore((s) => s.activeWalletId);
  const byChain = useBalanceStore((s) => s.byChain);
  const approval = useTransactionApproval();
  // Re-read whenever the relay's availability is published.
  useConnectivityStore((s) => s.relayUnavailable);

  const [picker, setPicker] = useState<'sell' | 'buy' | null>(null);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [permitRefusal, setPermitRefusal] = useState<string | null>(null);
  const [quickOpen, setQuickOpen] = useState(false);
  const [flips, setFlips] = useState(0);
  const [focusAmount] = useState(() => useSwapStore.getState().fromAmount === '');

  const running = useRef(false);
  const sheetGeneration = useRef(0);
  const sheetOpenRef = useRef(false);
  const mounted = useRef(true);
  sheetOpenRef.current = sheetOpen;
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      // Leaving the screen clears its error.
      if (useSwapStore.getState().error !== null) useSwapStore.getState().setError(null);
    };
  }, []);

  const quote = executingQuote ?? storeQuote;
  const chain = fromToken ? byChain[fromToken.networkId] : undefined;
  const balance = fromToken ? spendableForSwap(chain, fromToken) : null;
  const known = fromToken ? knownSpendableForSwap(chain, fromToken) : null;
  // A pair that no provider can quote says so once: it is not asked for, and opens no dialog.
  const unreachableText = testnet || storeQuote !== null || executingQuote !== null ? null : swapReachText(swapReach(fromToken, toToken));
  const relayBlocked = unreachableText !== null;
  const view = swapFormView({ fromToken, toToken, fromAmount, spendable: known, quote: storeQuote, status, executing, testnet: testnet || isTestnetMode() });

  const closeSheet = () => {
    sheetGeneration.current++;
    approval.cancel();
    setSheetOpen(false);
    setNote(null);
  };
  const closeRef = useRef(closeSheet);
  closeRef.current = closeSheet;

  const ctx = useMemo<ConfirmContext>(() => {
    const runner: SwapRunner = {
      executeSwap: (q, meta) => swapExecutor.executeSwap(q, meta),
      ...(typeof (swapExecutor as Partial<SwapRunner>).executeTwoStepSwap === 'function'
        ? { executeTwoStepSwap: (q, meta, onProgress) => (swapExecutor as unknown as Required<SwapRunner>).executeTwoStepSwap(q, meta, onProgress) }
        : {}),
    };
    return {
      store: useSwapStore as unknown as ConfirmContext['store'],
      swap: permitSwapExecutor(runner, SWAP_PROVIDER_LABELS, {
        requote: swapRequote(swapService, () => useSwapStore.getState().slippageBps),
        now: Date.now,
        isTestnet: isTestnetMode,
        walletLabel: activeWalletLabel,
      }),
      meta: { app: 'desktop', appVersion: APP_VERSION },
      labels: SWAP_PROVIDER_LABELS,
      walletIdentity: getWalletEpoch,
      walletChangeInProgress,
      now: Date.now,
      friendlyExecutionError: (e) => {
        const text = friendlyExecutionError(e);
        if (e instanceof SigningPermitRefusedError) setPermitRefusal(text);
        return text;
      },
      closeSheet: () => closeRef.current(),
      showSuccess: (summary) => navigate('/wallet/swap/success', { state: summary }),
      notify: notifyToast,
    };
  }, [navigate]);

  // The sheet closes itself on a wallet switch and when its quote disappears.
  const walletAtOpen = useRef(activeWalletId);
  useEffect(() => {
    if (sheetOpenRef.current && walletAtOpen.current !== activeWalletId) closeRef.current();
    walletAtOpen.current = activeWalletId;
  }, [activeWalletId]);
  useEffect(() => {
    if (sheetOpenRef.current && quote === null) closeRef.current();
  }, [quote]);

  // An amount above the balance asks for a fresh balance when the one shown is old.
  const updatedAt = chain?.updatedAt ?? 0;
  useEffect(() => {
    if (!view.insufficient || !fromToken) return;
    if (Date.now() - updatedAt > SWAP_BALANCE_RECHECK_MS) void useBalanceStore.getState().fetchChains([fromToken.networkId], true);
  }, [view.insufficient, fromToken, updatedAt]);

  // A swap that failed for want of the network's coin for its fee says where to get it, until the pay side changes.
  const [feeCoinShortOn, setFeeCoinShortOn] = useState<string | null>(null);
  useEffect(() => setFeeCoinShortOn(null), [fromToken?.id]);
  useEffect(() => {
    if (error !== null && fromToken && swapFeeCoinShort(error, errorOrigin, fromToken)) setFeeCoinShortOn(fromToken.networkId);
  }, [error, errorOrigin, fromToken]);
  const feeCoinSymbol = feeCoinShortOn ? (getNetworkById(feeCoinShortOn)?.nativeCurrency.symbol ?? '') : '';

  const pairs = useMemo(
    () => buildQuickSwapPairs(currentNetworkIds(selectedNetworkIds), { tokens: tokenRegistry, canSwap, networkName }),
    [selectedNetworkIds],
  );
  const currentPair = quickSwapPairFor(pairs, fromToken?.id, toToken?.id);
  const reverseBlocked = fromToken !== null && toToken !== null && !canSwap(toToken, fromToken);

  async function onConfirm(shown: SwapQuote) {
    if (running.current) return;
    if (quoteExpired(shown, Date.now())) {
      setNote(SWAP_QUOTE_EXPIRED_AT_CONFIRM);
      return;
    }
    running.current = true;
    setNote(null);
    const generation = sheetGeneration.current;
    const stillCurrent = () => mounted.current && sheetOpenRef.current && sheetGeneration.current === generation;
    holdQuoteForApproval(true);
    try {
      const answer = await approval.approve('Confirm swap', stillCurrent);
      if (answer !== 'approved') {
        const text = approvalRefusalMessage(answer);
        if (text && stillCurrent()) setNote(text);
        return;
      }
      if (!stillCurrent()) return;
      const result = await confirmSwap(ctx, shown);
      const refusal = confirmRefusalNote(result);
      if (refusal && mounted.current) setNote(refusal);
    } catch (e) {
      console.warn(`[swap] the confirm failed unexpectedly: ${errorTextForm(e)}`);
    } finally {
      running.current = false;
      holdQuoteForApproval(false);
    }
  }

  const notice = twoStepOutcomeNotice(twoStepOutcome);
  const presentation = error ? swapErrorPresentation(error, errorOrigin) : null;
  const refusedPermit = error !== null && error === permitRefusal;
  const errorTitle = refusedPermit ? 'Swap not sent' : (presentation?.title ?? '');
  const errorTryAgain = refusedPermit || presentation?.tryAgain === true;
  const progressLine = executing && quote ? (twoStepProgressLine(quote, progress, SWAP_PROVIDER_LABELS) ?? 'Swapping…') : null;
  const s = useSwapStore.getState;

  return (
    <section className="mx-auto flex max-w-[560px] flex-col gap-4 px-6 py-8" data-testid="swap-page">
      <div className="flex items-center justify-between">
        <h1 className="text-[28px] leading-[34px] font-bold text-text">Swap</h1>
        <Link to="/wallet/swap/history" className="flex items-center gap-1 text-[14px] font-medium text-primary-text hover:underline">
          <History size={16} />
          Swap history
        </Link>
      </div>

      {pairs.length > 0 ? (
        <button
          type="button"
          onClick={() => setQuickOpen(true)}
          className="rounded-xl border border-border bg-surface px-3 py-2 text-left text-[14px] text-text"
          data-testid="swap-quick"
        >
          <span className="text-text-secondary">Quick Swap </span>
          {currentPair?.label ?? 'Select a pair...'}
        </button>
      ) : null}

      <SwapTokenSelector
        label="You pay"
        token={fromToken}
        balance={fromToken ? (known ?? 'unknown') : null}
        amount={fromAmount}
        autoFocus={focusAmount}
        onAmount={(text) => s().setFromAmount(text)}
        onPick={() => setPicker('sell')}
      />
      <div className="flex items-center justify-center gap-3">
        <Button variant="outline" size="sm" disabled={!fromToken || known === null || balance === '0'} onPress={() => balance && s().setFromAmount(balance)}>
          Max
        </Button>
        <button
          type="button"
          aria-label="Flip tokens"
          title={reverseBlocked ? "This pair can't be swapped the other way" : undefined}
          disabled={reverseBlocked || executing}
          onClick={() => {
            setFlips((n) => n + 1);
            s().flipTokens();
          }}
          className="rounded-full border border-border bg-surface p-2 text-text-secondary hover:text-text disabled:opacity-40"
          data-testid="swap-flip"
        >
          <ArrowUpDown size={18} style={{ transform: `rotate(${flips * 180}deg)`, transition: 'transform 0.2s' }} />
        </button>
      </div>
      <SwapTokenSelector label="You receive" token={toToken} amount={storeQuote?.toAmount ?? ''} readOnly onPick={() => setPicker('buy')} />

      {view.mainnetOnly ? (
        <p role="status" className="rounded-xl bg-warning/10 p-3 text-[14px] text-warning" data-testid="swap-mainnet-only">
          {SWAP_MAINNET_ONLY_NOTICE}
        </p>
      ) : null}
      {view.crossChain && fromToken && toToken ? (
        <p className="rounded-xl bg-primary/10 p-3 text-[14px] text-text">
          {crossChainNotice(networkName(fromToken.networkId), networkName(toToken.networkId))}
        </p>
      ) : null}
      {relayBlocked ? (
        <p role="status" className="rounded-xl border border-border bg-surface p-3 text-[14px] leading-[20px] text-text-secondary" data-testid="swap-no-relay">
          {unreachableText}
        </p>
      ) : status === 'quoting' ? (
        <p className="flex items-center gap-2 text-[14px] text-text-secondary" data-testid="swap-quoting">
          <Loader2 size={14} className="animate-spin" /> Getting best price...
        </p>
      ) : view.needsAmount ? (
        <p className="text-[14px] text-text-secondary">{SWAP_AMOUNT_HINT}</p>
      ) : null}
      {quote && !view.mainnetOnly ? (
        <>
          <SwapRouteInfo quote={quote} />
          <SwapFeeBreakdown quote={quote} />
        </>
      ) : null}

      <TokenWarningConfirm warning={tokenWarning(fromToken) ?? tokenWarning(toToken)} confirmed={flaggedConfirmed} onChange={setFlaggedConfirmed} />
      <Button
        size="lg"
        disabled={!view.canSwap || ((tokenWarning(fromToken) ?? tokenWarning(toToken)) !== null && !flaggedConfirmed)}
        onPress={() => setSheetOpen(true)}
      >
        <span data-testid="swap-button">{view.confirmLabel}</span>
      </Button>
      {feeCoinShortOn ? (
        <p role="status" className="text-[14px] text-text-secondary" data-testid="swap-fee-coin-short">
          {`This wallet has not enough ${feeCoinSymbol} on ${networkName(feeCoinShortOn)} for the network fee. `}
          <Link to="/wallet/gas-needed" state={{ networkId: feeCoinShortOn, from: 'swap' }} className="font-semibold text-primary-text underline">
            How to get {feeCoinSymbol}
          </Link>
        </p>
      ) : null}
      {progressLine ? (
        <p className="text-center text-[14px] text-text-secondary" data-testid="swap-progress">
          {progressLine}
        </p>
      ) : null}

      <SwapConfirmSheet
        open={sheetOpen}
        quote={quote}
        executing={executing}
        note={note}
        progress={progressLine}
        onConfirm={() => quote && void onConfirm(quote)}
        onCancel={closeSheet}
      />
      <TokenPickerModal
        open={picker !== null}
        side={picker ?? 'sell'}
        sellToken={fromToken}
        exclude={picker === 'sell' ? toToken : picker === 'buy' ? fromToken : null}
        onClose={() => setPicker(null)}
        onSelect={(token) => {
          const r = pickToken(picker ?? 'sell', token, { fromToken, toToken }, canSwap);
          if (r.action === 'flip') s().flipTokens();
          else {
            if (r.fromToken !== fromToken) s().setFromToken(r.fromToken);
            if (r.toToken !== toToken) s().setToToken(r.toToken);
          }
        }}
      />
      <QuickSwapDialog
        open={quickOpen}
        pairs={pairs}
        current={currentPair}
        onClose={() => setQuickOpen(false)}
        onSelect={(p) => {
          const a = tokenRegistry.getById(p.fromId);
          const b = tokenRegistry.getById(p.toId);
          if (a && b) {
            s().setFromToken(a);
            s().setToToken(b);
          }
        }}
      />
      <StatusModal
        open={error !== null && notice === null && !relayBlocked}
        title={errorTitle}
        message={error ?? ''}
        dismissLabel="OK"
        onDismiss={() => s().setError(null)}
        {...(errorTryAgain ? { primary: { label: 'Try Again', onPress: () => s().resetSwap() } } : {})}
      />
      {notice ? <StatusModal open title={notice.title} message={notice.message} onDismiss={() => s().dismissTwoStepOutcome()} /> : null}
      {approval.pinDialog}
    </section>
  );
}

export default SwapPage;
