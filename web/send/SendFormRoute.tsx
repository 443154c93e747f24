import { useEffect, useMemo, useRef, useState } from 'react';
import { Link, useLocation, useNavigate, useParams } from 'react-router';
import { readSendAmount, spendableOf, typedAmountProblemText } from '../core/amount/amountEntry';
import { isWalletError } from '../core/errors/walletError';
import { errorText } from '../core/shared/text';
import { formatRawAmount, tooPreciseText } from '../core/amount/amounts';
import { getNativeCurrency, getNetworkById, networkName } from '../chains/registry';
import { tokenRegistry } from '../chains/tokens';
import type { FeeEstimate, FeeLevel } from '../chains/chainAdapter';
import { Button } from '../core/ui/Button';
import { buildSend } from './buildSend';
import { checkMemo, checkRecipient, defaultStellarMemoType, memoFieldFor, type StellarMemoType } from './recipient';
import { maxSendableRaw, sendTotals, toRaw } from './sendMath';
import { newDraftId, useSendStore } from './sendStore';
import { Card, Field, INPUT_CLASS, Rows, SendFrame } from './SendFrame';
import { useSendAccount } from './useSendAccount';
import { UtxoReservationNotice } from './UtxoReservationNotice';
import { FeeLevelChoice, offersFeeLevels } from './FeeLevelChoice';
import { RecipientPicker } from './RecipientPicker';
import { TokenFlag, TokenWarningConfirm } from '../safety/TokenFlag';
import { tokenWarning } from '../safety/tokenSafety';
import { useExtraTokensStore } from '../portfolio/extraTokens';
import { looksLikePaymentLink, readPaymentLink } from './paymentLinks/readPaymentLink';
import { planLinkSend, type LinkNotes } from './paymentLinks/planLinkSend';
import { PaymentLinkScan } from './PaymentLinkScan';
import { visibleLine } from '../safety/visibleText';

/*
 * The send form: recipient, amount ("Max" leaves the network fee), a memo or
 * tag where the network carries one, the fee and the total. "Review" builds
 * the transaction and hands it to the confirmation page. A payment link,
 * scanned or pasted into the recipient, fills the fields, which are then
 * checked as if typed; a link for another coin offers that coin's form.
 */

/** What the last link read did: its refusal, the form it offers instead, or the payee's words. */
type LinkOutcome = { problem: string; offer?: { tokenId: string; label: string; text: string } } | { notes: LinkNotes };

const FEE_ESTIMATE_DELAY_MS = 400;

export function SendFormRoute() {
  const { tokenId = '' } = useParams();
  // A new token is a new form: nothing typed for one coin carries over to another.
  return <SendForm key={tokenId} tokenId={tokenId} />;
}

function SendForm({ tokenId }: { tokenId: string }) {
  const navigate = useNavigate();
  const location = useLocation();
  // An added or discovered token is found once the extras are laid over the registry.
  useExtraTokensStore((s) => s.shown);
  const token = tokenRegistry.getById(tokenId) ?? null;
  const warning = tokenWarning(token);
  const [warningConfirmed, setWarningConfirmed] = useState(false);
  const networkId = token?.networkId ?? null;
  const account = useSendAccount(networkId, token);
  const draft = useSendStore((s) => s.draft);
  const resumed = draft && draft.tokenId === tokenId ? draft : null;
  const [to, setTo] = useState(resumed?.to ?? '');
  const [typed, setTyped] = useState(resumed?.amount ?? '');
  // The memo field holds only a memo of the field; a link's memo on a network without one comes back with the link's extras.
  const [memo, setMemo] = useState(resumed && token && memoFieldFor(token.networkId) !== null ? resumed.memo : '');
  // Whether the memo field holds what the last link or picked contact put there (and so belongs to that recipient).
  const memoFromLink = useRef(false);
  const [memoType, setMemoType] = useState<StellarMemoType | null>(null);
  /**
   * A memo that comes with a recipient (a link's, a contact's) fills the field;
   * one that came with an earlier recipient goes when another comes without one.
   * A memo the person typed stays.
   */
  const takeRecipientMemo = (withRecipient: string | null) => {
    if (withRecipient !== null) {
      setMemo(withRecipient);
      setMemoType(null);
      memoFromLink.current = true;
    } else if (memoFromLink.current) {
      setMemo('');
      setMemoType(null);
      memoFromLink.current = false;
    }
  };
  const [programConfirmed, setProgramConfirmed] = useState(false);
  const [maxUsed, setMaxUsed] = useState(false);
  const [estimate, setEstimate] = useState<FeeEstimate | null>(null);
  const [feeLevel, setFeeLevel] = useState<FeeLevel>('medium');
  const [feeProblem, setFeeProblem] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [building, setBuilding] = useState(false);
  const building_ = useRef(false);
  const [linkOutcome, setLinkOutcome] = useState<LinkOutcome | null>(null);
  // What a link asks the transfer to carry beyond the fields (a Solana Pay memo and references), for its recipient only.
  const [linkExtras, setLinkExtras] = useState<{ to: string; memo: string | null; references: string[] } | null>(resumed?.linkExtras ?? null);

  const network = networkId ? getNetworkById(networkId) : null;
  // The fee coin of the current mode's chain (a testnet may count it in other units).
  const feeCoin = networkId ? getNativeCurrency(networkId) : null;
  const feeSymbol = feeCoin?.symbol ?? '';
  const feeDecimals = feeCoin?.decimals ?? 0;
  const decimals = token?.decimals ?? 0;
  const paysFee = token?.isNative === true;
  const memoField = networkId ? memoFieldFor(networkId) : null;

  const recipient = useMemo(
    () =>
      account.adapter && networkId && to.trim() !== ''
        ? checkRecipient(account.adapter, networkId, to, account.address, { programAccountConfirmed: programConfirmed })
        : null,
    [account.adapter, account.address, networkId, to, programConfirmed],
  );
  const memoCheck = networkId ? checkMemo(networkId, memo, { recipient: to, memoType }) : null;
  const extras = linkExtras && recipient?.ok && recipient.address === linkExtras.to ? linkExtras : null;
  const amount = readSendAmount({ typed, fiatMode: false, price: 0, decimals });
  const amountRaw = amount.sendable ? (toRaw(amount.amountToSend, decimals) ?? 0n) : 0n;

  const levelsOffered = estimate !== null && offersFeeLevels(estimate);
  const chosenLevel: FeeLevel = levelsOffered ? feeLevel : 'medium';
  const fee = estimate ? { raw: BigInt(estimate[chosenLevel].feeRaw), text: estimate[chosenLevel].fee } : null;

  // The fee estimate follows the recipient and the amount.
  useEffect(() => {
    setEstimate(null);
    setFeeProblem(null);
    if (!account.adapter || !account.address || !token || !recipient?.ok || !amount.sendable) return;
    const adapter = account.adapter;
    const params = {
      from: account.address,
      to: recipient.address,
      amount: amount.amountToSend,
      tokenId: token.id,
      ...(token.contractAddress ? { contractAddress: token.contractAddress } : {}),
    };
    let alive = true;
    const timer = setTimeout(() => {
      void adapter.estimateFee(params).then((r) => {
        if (!alive) return;
        if (r.ok) setEstimate(r.value);
        else setFeeProblem(r.error.details.userMessage);
      });
    }, FEE_ESTIMATE_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [account.adapter, account.address, token, recipient?.ok, recipient && recipient.ok ? recipient.address : '', amount.sendable, amount.amountToSend]);

  // A link fills the fields it carries; a refused link changes nothing.
  const applyLink = (text: string) => {
    if (!token) return;
    const r = readPaymentLink(text, token.networkId);
    if (!r.ok) return setLinkOutcome({ problem: r.problem });
    const plan = planLinkSend(r.link, token);
    if (plan.kind === 'refuse') return setLinkOutcome({ problem: plan.problem });
    if (plan.kind === 'switch') return setLinkOutcome({ problem: plan.problem, offer: { tokenId: plan.tokenId, label: plan.offer, text } });
    setTo(plan.to);
    setProgramConfirmed(false);
    if (plan.amount !== null) {
      setTyped(plan.amount);
      setMaxUsed(false);
    }
    const memoInField = plan.memo !== null && memoFieldFor(token.networkId) !== null;
    takeRecipientMemo(memoInField ? plan.memo : null);
    const extraMemo = memoInField ? null : plan.memo;
    setLinkExtras(extraMemo !== null || plan.references.length > 0 ? { to: plan.to.trim(), memo: extraMemo, references: plan.references } : null);
    setLinkOutcome({ notes: plan.notes });
  };

  // A link handed over from the form of another coin.
  const handed = (location.state as { paymentLink?: unknown } | null)?.paymentLink;
  const handedUsed = useRef(false);
  useEffect(() => {
    if (handedUsed.current || typeof handed !== 'string' || !token) return;
    handedUsed.current = true;
    applyLink(handed);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [handed, token]);

  if (!token || !network || !networkId) {
    return (
      <SendFrame title="Send" testId="send-form-page" back="/wallet/send">
        <p className="text-[15px] text-text-secondary">This token is not one Qarn knows. Choose another.</p>
      </SendFrame>
    );
  }

  const spendable = account.spendableRaw;
  // An amount above the balance is said at once, before any fee is known.
  const amountOverBalance = spendable !== null && amount.sendable && amountRaw > spendable;
  const totals = fee && spendable !== null ? sendTotals({ amountRaw, feeRaw: fee.raw, spendableRaw: spendable, paysFee }) : null;
  const amountProblem = amount.problem
    ? typedAmountProblemText(amount.problem)
    : amount.tooPrecise
      ? tooPreciseText(token.symbol, decimals)
      : amount.roundsToZero
        ? `The amount comes to zero in ${token.symbol}, which has ${decimals} decimal places.`
        : totals?.short || amountOverBalance
          ? paysFee
            ? `Your ${token.symbol} balance isn't enough for this amount plus the network fee.`
            : `Your ${token.symbol} balance isn't enough for this amount.`
          : null;

  const onMax = async () => {
    if (!account.adapter || !account.address || spendable === null) return;
    setProblem(null);
    let feeRaw = 0n;
    if (paysFee) {
      // The fee of a send of the smallest unit: the amount does not change it on account networks.
      const target = recipient?.ok ? recipient.address : account.address;
      const r = await account.adapter.estimateFee({ from: account.address, to: target, amount: formatRawAmount(1n, decimals), tokenId: token.id });
      if (!r.ok) {
        setProblem(r.error.details.userMessage);
        return;
      }
      feeRaw = BigInt(r.value[offersFeeLevels(r.value) ? feeLevel : 'medium'].feeRaw);
    }
    const max = maxSendableRaw({ spendableRaw: spendable, feeRaw, paysFee });
    if (max === 0n) {
      setProblem(paysFee ? `Your ${token.symbol} balance doesn't cover the network fee.` : `You have no ${token.symbol} to send.`);
      return;
    }
    setTyped(formatRawAmount(max, decimals));
    setMaxUsed(true);
  };

  // A token send whose fee coin is missing: the confirmation may still offer a
  // gas-less send, so Review stays open and the note says where to get the coin.
  const nativeSpendable = account.nativeEntry ? toRaw(spendableOf(account.nativeEntry), feeDecimals) : null;
  const feeCoinShort = !paysFee && fee !== null && nativeSpendable !== null && nativeSpendable < fee.raw;

  const formReady =
    !building &&
    (warning === null || warningConfirmed) &&
    account.adapter !== null &&
    account.address !== null &&
    recipient?.ok === true &&
    amount.sendable &&
    memoCheck?.ok === true &&
    !totals?.short &&
    !amountOverBalance;
  // The confirmation shows the fee that will be paid: without an estimate there is nothing to review.
  const canReview = formReady && fee !== null;
  const reviewReason =
    formReady && fee === null
      ? feeProblem !== null
        ? 'Review opens once the network fee can be estimated.'
        : 'Review opens once the network fee is known.'
      : null;
  // Each failure is said once: the fee row and the form's line leave out what the account line already says.
  const shownFeeProblem = feeProblem !== null && feeProblem !== account.error ? feeProblem : null;
  const shownProblem = problem !== null && problem !== account.error && problem !== feeProblem ? problem : null;
  const available =
    spendable !== null
      ? `Available: ${formatRawAmount(spendable, decimals)} ${token.symbol}`
      : account.error
        ? null
        : `Available: reading the ${token.symbol} balance…`;

  const onReview = async () => {
    if (building_.current || !canReview || !account.adapter || !account.address || !recipient?.ok || !memoCheck?.ok || !account.walletId) return;
    building_.current = true;
    setBuilding(true);
    setProblem(null);
    try {
      const params = {
        from: account.address,
        to: recipient.address,
        amount: amount.amountToSend,
        tokenId: token.id,
        ...(token.contractAddress ? { contractAddress: token.contractAddress } : {}),
        ...memoCheck.fields,
        ...(extras?.memo ? { memo: extras.memo } : {}),
        ...(extras && extras.references.length > 0 ? { references: extras.references } : {}),
        ...(levelsOffered ? { feeLevel: chosenLevel } : {}),
      };
      const built = await buildSend(account.adapter, params, { decimals, max: maxUsed });
      if (!built.ok) {
        setProblem(built.error.details.userMessage);
        return;
      }
      // The draft's base units (a gas-less send signs them) are counted in the decimals the chain gave, which the build has just read.
      const counted = tokenRegistry.withChainDecimals(token);
      if (!counted || counted.decimals !== decimals) {
        setProblem(
          counted
            ? `${token.symbol} has ${counted.decimals} decimal places on ${networkName(networkId)}, not ${decimals}. Check the amount and review again.`
            : `Qarn has not yet read how many decimals ${token.symbol} has on ${networkName(networkId)}. Refresh your balances and try again.`,
        );
        return;
      }
      const feeRaw = BigInt(built.value.feeRaw);
      const sentRaw = toRaw(built.value.amount, decimals) ?? 0n;
      useSendStore.getState().setDraft({
        id: newDraftId(),
        walletId: account.walletId,
        networkId,
        tokenId: token.id,
        symbol: token.symbol,
        decimals,
        ...(token.contractAddress ? { contractAddress: token.contractAddress } : {}),
        from: account.address,
        to: recipient.address,
        amount: built.value.amount,
        memo: extras?.memo ?? memoCheck.memo,
        ...(extras ? { linkExtras: extras } : {}),
        unsigned: built.value.unsigned,
        ...(built.value.feeCoinShort ? { feeCoinShort: built.value.feeCoinShort } : {}),
        fee: formatRawAmount(feeRaw, feeDecimals),
        feeSymbol,
        total: paysFee ? formatRawAmount(sentRaw + feeRaw, decimals) : null,
      });
      navigate('/wallet/send/confirm');
    } catch (e) {
      setProblem(isWalletError(e) ? e.details.userMessage : `The transaction couldn't be prepared: ${errorText(e)}`);
    } finally {
      building_.current = false;
      setBuilding(false);
    }
  };

  // Enter in a field submits the form when Review is enabled.
  const submitOnEnter = (e: { key: string; preventDefault(): void }) => {
    if (e.key !== 'Enter' || !canReview) return;
    e.preventDefault();
    void onReview();
  };

  return (
    <SendFrame title={`Send ${token.symbol}`} testId="send-form-page" back="/wallet/send">
      <p className="text-[14px] text-text-secondary">
        <TokenFlag token={token} />
        {token.origin ? ' ' : ''}On {networkName(networkId)}
      </p>
      {account.error ? (
        <p role="alert" className="text-[14px] text-error">
          {account.error}
        </p>
      ) : null}
      <UtxoReservationNotice networkId={networkId} address={account.address} adapter={account.adapter} symbol={token.symbol} decimals={decimals} />
      <Card>
        <div className="flex flex-col gap-4">
          <Field label="Recipient" htmlFor="send-recipient" problem={recipient && !recipient.ok ? recipient.problem : null} hint={network.addressFormat}>
            <input
              id="send-recipient"
              data-testid="send-recipient"
              value={to}
              autoCapitalize="none"
              autoCorrect="off"
              spellCheck={false}
              disabled={building}
              onChange={(e) => {
                // A payment link pasted or dropped here is read, never kept as the address;
                // one typed key by key is read when the field is left.
                const text = e.target.value;
                if (looksLikePaymentLink(text) && text.length - to.length > 1) {
                  // The field keeps its address until the link fills it.
                  e.target.value = to;
                  return applyLink(text);
                }
                setTo(text);
                setProgramConfirmed(false);
              }}
              onBlur={() => {
                if (looksLikePaymentLink(to)) applyLink(to);
              }}
              onKeyDown={submitOnEnter}
              className={INPUT_CLASS}
            />
          </Field>
          <PaymentLinkScan disabled={building} onText={applyLink} />
          {linkOutcome && 'problem' in linkOutcome ? (
            <div role="alert" className="flex flex-col gap-2 text-[14px] text-error" data-testid="send-link-problem">
              <p>{linkOutcome.problem}</p>
              {linkOutcome.offer ? (
                <Button
                  variant="outline"
                  title={linkOutcome.offer.label}
                  onPress={() => navigate(`/wallet/send/${linkOutcome.offer!.tokenId}`, { replace: true, state: { paymentLink: linkOutcome.offer!.text } })}
                />
              ) : null}
            </div>
          ) : null}
          {linkOutcome && 'notes' in linkOutcome && (linkOutcome.notes.lines.length > 0 || linkOutcome.notes.warning || extras) ? (
            <div className="flex flex-col gap-1 text-[14px] text-text-secondary" data-testid="send-link-notes">
              {linkOutcome.notes.lines.map((l) => (
                <p key={l} className="break-all">
                  {l}
                </p>
              ))}
              {extras?.memo && !linkOutcome.notes.lines.some((l) => l.startsWith('Memo: ')) ? (
                <p data-testid="send-link-memo">{`Memo from the link: ${visibleLine(extras.memo)}`}</p>
              ) : null}
              {extras && extras.references.length > 0 ? (
                <p>{`The payment names ${extras.references.length === 1 ? 'one reference key' : `${extras.references.length} reference keys`} the payee uses to find it.`}</p>
              ) : null}
              {linkOutcome.notes.warning ? <p className="text-warning">{linkOutcome.notes.warning}</p> : null}
            </div>
          ) : null}
          <RecipientPicker
            networkId={networkId}
            current={to}
            disabled={building}
            onPick={(picked, savedMemo) => {
              setTo(picked);
              setProgramConfirmed(false);
              // A contact's saved tag or memo goes with its address.
              takeRecipientMemo(memoField !== null ? savedMemo : null);
            }}
          />
          {(recipient && !recipient.ok && recipient.confirmable) || programConfirmed ? (
            <label className="flex items-start gap-2 text-[14px] text-text-secondary">
              <input
                type="checkbox"
                data-testid="send-program-account"
                checked={programConfirmed}
                disabled={building}
                onChange={(e) => setProgramConfirmed(e.target.checked)}
              />
              This account belongs to a program I mean to pay, and I know the program decides whether the coins can leave it.
            </label>
          ) : null}
          {memoField ? (
            <Field
              label={`${memoField.label} (if the recipient asks for one)`}
              htmlFor="send-memo"
              problem={memoCheck && !memoCheck.ok ? memoCheck.problem : null}
              hint={memoField.hint}
            >
              <div className="flex gap-2">
                <input
                  id="send-memo"
                  data-testid="send-memo"
                  value={memo}
                  disabled={building}
                  inputMode={networkId === 'xrp' ? 'numeric' : undefined}
                  onChange={(e) => {
                    memoFromLink.current = false;
                    setMemo(e.target.value);
                  }}
                  className={INPUT_CLASS}
                />
                {networkId === 'stellar' ? (
                  <select
                    aria-label="Memo type"
                    data-testid="send-memo-type"
                    value={memoType ?? defaultStellarMemoType(memo)}
                    disabled={building}
                    onChange={(e) => setMemoType(e.target.value === 'id' ? 'id' : 'text')}
                    className={INPUT_CLASS}
                  >
                    <option value="id">ID (a number)</option>
                    <option value="text">Text</option>
                  </select>
                ) : null}
              </div>
            </Field>
          ) : null}
          <Field
            label={`Amount (${token.symbol})`}
            htmlFor="send-amount"
            problem={amountProblem}
            aside={
              available ? (
                <span className="text-[13px] text-text-secondary" data-testid="send-available">
                  {available}
                </span>
              ) : null
            }
          >
            <div className="flex gap-2">
              <input
                id="send-amount"
                data-testid="send-amount"
                inputMode="decimal"
                value={typed}
                disabled={building}
                onChange={(e) => {
                  setTyped(e.target.value);
                  setMaxUsed(false);
                }}
                onKeyDown={submitOnEnter}
                className={INPUT_CLASS}
              />
              <Button variant="outline" title="Max" disabled={building || spendable === null || !account.adapter} onPress={() => void onMax()} />
            </div>
          </Field>
        </div>
      </Card>
      <Card testId="send-fee">
        {levelsOffered && estimate ? (
          <div className="mb-4">
            <FeeLevelChoice estimate={estimate} level={chosenLevel} symbol={feeSymbol} disabled={building} onChange={setFeeLevel} />
          </div>
        ) : null}
        <Rows
          rows={[
            [
              'Network fee',
              fee
                ? `${fee.text} ${feeSymbol}`
                : (shownFeeProblem ?? (feeProblem !== null ? 'Unknown' : recipient?.ok && amount.sendable ? 'Estimating…' : '—')),
              'send-fee-value',
            ],
            [
              'Total',
              fee && totals?.totalRaw != null
                ? `${formatRawAmount(totals.totalRaw, decimals)} ${token.symbol}`
                : fee && !paysFee && amount.sendable
                  ? `${amount.amountToSend} ${token.symbol} + ${fee.text} ${feeSymbol}`
                  : '—',
              'send-total',
            ],
          ]}
        />
      </Card>
      <TokenWarningConfirm warning={warning} confirmed={warningConfirmed} onChange={setWarningConfirmed} />
      {feeCoinShort ? (
        <p role="status" className="text-[14px] text-text-secondary" data-testid="send-fee-coin-short">
          {`This wallet has not enough ${feeSymbol} on ${networkName(networkId)} for the network fee. `}
          <Link
            to="/wallet/gas-needed"
            state={{ networkId, from: 'send', tokenId: token.id, fee: fee.text }}
            className="font-semibold text-primary-text underline"
          >
            How to get {feeSymbol}
          </Link>
        </p>
      ) : null}
      {shownProblem ? (
        <p role="alert" className="text-[14px] text-error" data-testid="send-form-problem">
          {shownProblem}
        </p>
      ) : null}
      <Button size="lg" title={building ? 'Preparing…' : 'Review'} disabled={!canReview} onPress={() => void onReview()} />
      {/* Always there, so the button does not move when the reason comes and goes. */}
      <p className="-mt-3 min-h-[18px] text-[13px] leading-[18px] text-text-secondary" data-testid="send-review-reason">
        {reviewReason}
      </p>
    </SendFrame>
  );
}

export default SendFormRoute;
