import { useMemo, useRef, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router';
import type { UnsignedTransaction } from '../chains/chainAdapter';
import { getContainer } from '../core/platform/container';
import { getAdapter } from '../chains/chainAdapterFactory';
import { useWalletStore } from '../core/stores/walletStore';
import { errorText } from '../core/shared/text';
import { formatRawAmount } from '../core/amount/amounts';
import { findNetwork, networkName, UTXO_NETWORK_IDS, isUtxoNetwork } from '../chains/registry';
import { tokenRegistry } from '../chains/tokens';
import type { UtxoBaseAdapter } from '../chains/utxo/utxoBaseAdapter';
import { Button } from '../core/ui/Button';
import { approvalRefusalMessage, useTransactionApproval } from '../signing/useTransactionApproval';
import { withSigningPermit } from '../signing/withSigningPermit';
import { activeWalletLabel } from '../signing/activeWalletLabel';
import { BATCH_MAX_FILE_BYTES, BATCH_MAX_ROWS, batchTotalRaw, parseBatchCsv, recipientKey, type BatchRow } from './batchCsv';
import { resendSigned, sendSignatureCount, signAndSend, type SendOutcome } from './sendFlow';
import { useSendStore } from './sendStore';
import { recordSend } from './recordSend';
import { Card, INPUT_CLASS, Rows, SendFrame } from './SendFrame';
import { useSendAccount } from './useSendAccount';

/*
 * Paying many recipients at once from a CSV file of "recipient,amount" rows.
 * On the Bitcoin family one transaction pays every row, so one permit and
 * one broadcast cover the batch, and every row shares its outcome. Every row
 * is checked before anything is built; nothing is signed while a row is
 * wrong.
 */

/** How many payments the permit summary names one by one. */
export const BATCH_SUMMARY_ROWS = 6;

export function batchPermitSummary({ networkId, symbol, rows, fee }: { networkId: string; symbol: string; rows: readonly BatchRow[]; fee: string }): string[] {
  const decimals = tokenRegistry.getNativeToken(networkId)?.decimals ?? 8;
  const lines = [
    `Wallet: ${activeWalletLabel()}`,
    `Batch send on ${networkName(networkId)}: ${rows.length} payments, ${formatRawAmount(batchTotalRaw(rows), decimals)} ${symbol} in all`,
  ];
  for (const r of rows.slice(0, BATCH_SUMMARY_ROWS)) lines.push(`${r.amount} ${symbol} to ${r.recipient}`);
  if (rows.length > BATCH_SUMMARY_ROWS) lines.push(`and ${rows.length - BATCH_SUMMARY_ROWS} more payments`);
  lines.push(`Network fee: up to ${fee} ${symbol}`);
  return lines;
}

/** The state of every row once the batch went out (they share one transaction). */
export function rowOutcomeText(o: SendOutcome | null): string {
  if (!o) return 'Not sent yet';
  switch (o.kind) {
    case 'sent':
      return o.unconfirmed ? 'May have been sent (not confirmed yet)' : 'Sent';
    case 'refused':
      return 'Not sent';
    case 'failed':
      return o.model.kind === 'unknown_outcome' ? 'May have been sent' : o.model.kind === 'rejected' ? 'Rejected' : 'Not sent';
  }
}

function NetworkPicker() {
  return (
    <SendFrame title="Batch transfer" testId="batch-page" back="/wallet/send">
      <p className="text-[15px] text-text-secondary">
        Pay up to {BATCH_MAX_ROWS} recipients in one transaction from a CSV file. Batch sends work on the networks where one transaction can pay many addresses:
      </p>
      <ul className="flex flex-col gap-2">
        {UTXO_NETWORK_IDS.map((id) => (
          <li key={id}>
            <Link to={`/wallet/batch-transfer/${id}`} className="text-[15px] font-medium text-primary-text hover:underline" data-testid={`batch-network-${id}`}>
              {networkName(id)}
            </Link>
          </li>
        ))}
      </ul>
    </SendFrame>
  );
}

export function BatchTransferPage() {
  const { networkId = '' } = useParams();
  if (networkId === '') return <NetworkPicker />;
  if (!isUtxoNetwork(networkId)) {
    return (
      <SendFrame title="Batch transfer" testId="batch-page" back="/wallet/batch-transfer">
        <p className="text-[15px] text-text-secondary" data-testid="batch-unsupported">
          Batch sends from a file are not available on {findNetwork(networkId)?.name ?? networkId}: one transaction there pays one recipient, and each would
          need its own confirmation. Use Bitcoin, Litecoin or Dogecoin, or send to each recipient in turn.
        </p>
      </SendFrame>
    );
  }
  return <BatchForm networkId={networkId} />;
}

function BatchForm({ networkId }: { networkId: string }) {
  const navigate = useNavigate();
  const token = tokenRegistry.getNativeToken(networkId) ?? null;
  const account = useSendAccount(networkId, token);
  const activeWalletId = useWalletStore((s) => s.activeWalletId);
  const approval = useTransactionApproval();
  const [text, setText] = useState('');
  const [fileProblem, setFileProblem] = useState<string | null>(null);
  const [built, setBuilt] = useState<{ unsigned: UnsignedTransaction; walletId: string; rows: BatchRow[] } | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<SendOutcome | null>(null);
  const [signedOnce, setSignedOnce] = useState(false);
  const running = useRef(false);
  const symbol = token?.symbol ?? '';
  const decimals = token?.decimals ?? 8;

  const parsed = useMemo(() => {
    if (!account.adapter || text.trim() === '') return null;
    const adapter = account.adapter;
    return parseBatchCsv(text, { decimals, symbol, validateAddress: (a) => adapter.validateAddress(a), sameKey: (a) => recipientKey(networkId, a) });
  }, [account.adapter, text, decimals, symbol, networkId]);
  const ready = parsed !== null && parsed.fileError === null && parsed.errors.length === 0 && parsed.rows.length > 0;
  const locked = built !== null || busy !== null;

  const onFile = async (file: File | undefined) => {
    setFileProblem(null);
    if (!file) return;
    if (file.size > BATCH_MAX_FILE_BYTES) {
      setFileProblem(`The file is larger than ${BATCH_MAX_FILE_BYTES / 1024} KiB; a batch file holds at most ${BATCH_MAX_ROWS} rows.`);
      return;
    }
    try {
      setText(await file.text());
    } catch (e) {
      setFileProblem(`Could not read the file: ${errorText(e)}`);
    }
  };

  const review = async () => {
    if (running.current || !ready || !parsed || !account.adapter || !account.address || !account.walletId) return;
    running.current = true;
    setBusy('Preparing…');
    setNote(null);
    try {
      const adapter = account.adapter as UtxoBaseAdapter;
      if (typeof adapter.buildBatchTransaction !== 'function') throw new Error('this network builds no batch transactions');
      const r = await adapter.buildBatchTransaction({ from: account.address, payments: parsed.rows.map((x) => ({ to: x.recipient, amount: x.amount })) });
      if (!r.ok) {
        setNote(r.error.details.userMessage);
        return;
      }
      setBuilt({ unsigned: r.value, walletId: account.walletId, rows: parsed.rows });
    } catch (e) {
      setNote(`The batch couldn't be prepared: ${errorText(e)}`);
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const settle = (o: SendOutcome, b: NonNullable<typeof built>) => {
    setOutcome(o);
    if (o.kind === 'refused') {
      setNote(o.message);
      return;
    }
    if (o.kind === 'failed') {
      if (o.error.details.outcome !== null) setSignedOnce(true);
      setNote(o.model.body);
      return;
    }
    setSignedOnce(true);
    const total = formatRawAmount(batchTotalRaw(b.rows), decimals);
    const result = {
      networkId,
      symbol,
      amount: total,
      to: '',
      txHash: o.txHash,
      explorerUrl: o.explorerUrl,
      unconfirmed: o.unconfirmed,
      payments: b.rows.length,
    };
    if (account.address) {
      // One transaction pays every row: the activity list shows it once, with the total.
      void recordSend(
        {
          networkId,
          address: account.address,
          txHash: o.txHash,
          to: b.rows.length === 1 ? b.rows[0]!.recipient : `${b.rows.length} recipients`,
          amount: total,
          amountRaw: batchTotalRaw(b.rows).toString(),
          symbol,
          fee: b.unsigned.estimatedFee,
          explorerUrl: o.explorerUrl,
        },
        // A batch of many rows names their count, which is no address to offer as a recent recipient.
        { recentRecipient: b.rows.length === 1 },
      );
    }
    useSendStore.getState().finish(result);
    navigate('/wallet/send/success', { state: result });
  };

  const confirm = async () => {
    if (running.current || !built || signedOnce) return;
    if (built.walletId !== activeWalletId) {
      setNote('This batch was prepared for another wallet. Start again.');
      return;
    }
    running.current = true;
    const b = built;
    setNote(null);
    try {
      setBusy('Waiting for your PIN…');
      const answer = await approval.approve('Confirm batch send');
      if (answer !== 'approved') {
        setNote(approvalRefusalMessage(answer));
        return;
      }
      setBusy('Confirm in the dialog…');
      const o = await signAndSend(
        {
          networkId,
          unsigned: b.unsigned,
          kind: 'batch',
          signatures: sendSignatureCount(networkId, b.unsigned),
          summary: batchPermitSummary({ networkId, symbol, rows: b.rows, fee: b.unsigned.estimatedFee }),
        },
        { adapter: getAdapter(networkId), signer: getContainer().signer, withPermit: (ask, step) => withSigningPermit(ask, step) },
      );
      settle(o, b);
    } catch (e) {
      setNote(`The batch stopped unexpectedly: ${errorText(e)}`);
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const resend = async () => {
    if (running.current || !built || outcome?.kind !== 'failed' || !outcome.resend) return;
    running.current = true;
    const b = built;
    try {
      setBusy('Sending again…');
      settle(await resendSigned(getAdapter(networkId), outcome.resend, outcome.error), b);
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const rows = built?.rows ?? parsed?.rows ?? [];
  const errors = parsed?.errors ?? [];
  const canResend = outcome?.kind === 'failed' && outcome.resend !== null;

  return (
    <SendFrame title={`Batch transfer · ${networkName(networkId)}`} testId="batch-page" back={locked ? null : '/wallet/batch-transfer'}>
      <p className="text-[14px] text-text-secondary">
        One line a payment: the recipient's address, a comma and the amount in {symbol} (for example <code>bc1q…,0.015</code>). A header line is optional; at
        most {BATCH_MAX_ROWS} lines.
        {account.spendableRaw !== null ? ` Available: ${formatRawAmount(account.spendableRaw, decimals)} ${symbol}.` : ''}
      </p>
      {account.error ? (
        <p role="alert" className="text-[14px] text-error">
          {account.error}
        </p>
      ) : null}
      <Card>
        <div className="flex flex-col gap-3">
          <input type="file" accept=".csv,text/csv,text/plain" disabled={locked} data-testid="batch-file" onChange={(e) => void onFile(e.target.files?.[0])} />
          <textarea
            data-testid="batch-csv"
            aria-label="Payments, one recipient,amount pair a line"
            rows={8}
            value={text}
            disabled={locked}
            spellCheck={false}
            onChange={(e) => setText(e.target.value)}
            className={`${INPUT_CLASS} font-mono text-[13px]`}
          />
          {fileProblem || parsed?.fileError ? (
            <p role="alert" className="text-[13px] text-error" data-testid="batch-file-problem">
              {fileProblem ?? parsed?.fileError}
            </p>
          ) : null}
        </div>
      </Card>
      {errors.length > 0 ? (
        <Card testId="batch-errors">
          <p className="mb-2 text-[14px] font-semibold text-error">Fix these lines; nothing is sent while any line is wrong.</p>
          <ul className="flex flex-col gap-1 text-[13px]">
            {errors.map((e) => (
              <li key={e.line} data-testid={`batch-error-${e.line}`}>
                Line {e.line}: {e.message}
              </li>
            ))}
          </ul>
        </Card>
      ) : null}
      {rows.length > 0 && errors.length === 0 ? (
        <Card testId="batch-rows">
          <table className="w-full text-[13px]">
            <thead>
              <tr className="text-left text-text-secondary">
                <th className="py-1">Line</th>
                <th>Recipient</th>
                <th className="text-right">Amount</th>
                {built ? <th className="text-right">Status</th> : null}
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.line} data-testid={`batch-row-${r.line}`}>
                  <td className="py-1 text-text-secondary">{r.line}</td>
                  <td className="break-all font-mono">{r.recipient}</td>
                  <td className="text-right">
                    {r.amount} {symbol}
                  </td>
                  {built ? (
                    <td className="text-right" data-testid={`batch-row-status-${r.line}`}>
                      {rowOutcomeText(outcome)}
                    </td>
                  ) : null}
                </tr>
              ))}
            </tbody>
          </table>
        </Card>
      ) : null}
      {built ? (
        <Card testId="batch-summary">
          <Rows
            rows={[
              ['Payments', String(built.rows.length)],
              ['Amount', `${formatRawAmount(batchTotalRaw(built.rows), decimals)} ${symbol}`],
              ['Network fee', `${built.unsigned.estimatedFee} ${symbol}`, 'batch-fee'],
              ['Total', `${formatRawAmount(batchTotalRaw(built.rows) + BigInt(built.unsigned.estimatedFeeRaw), decimals)} ${symbol}`, 'batch-total'],
            ]}
          />
        </Card>
      ) : null}
      {note ? (
        <p role="alert" className="text-[14px] text-error" data-testid="batch-note">
          {note}
        </p>
      ) : null}
      {!built ? (
        <Button size="lg" title={busy ?? 'Review batch'} disabled={!ready || busy !== null || !account.address} onPress={() => void review()} />
      ) : canResend ? (
        <Button size="lg" title={busy ?? 'Send the same transaction again'} disabled={busy !== null} onPress={() => void resend()} />
      ) : signedOnce ? null : (
        <div className="flex gap-3">
          <Button variant="outline" title="Edit" disabled={busy !== null} onPress={() => setBuilt(null)} />
          <Button size="lg" title={busy ?? 'Confirm and send'} disabled={busy !== null} onPress={() => void confirm()} />
        </div>
      )}
      {approval.pinDialog}
    </SendFrame>
  );
}

export default BatchTransferPage;
