import { TransactionHistoryService, type OwnSend } from '../portfolio/transactionHistory';

/** Puts a send that left the wallet into the activity list as pending; a failure there is only logged. */
export async function recordSend(send: OwnSend): Promise<void> {
  try {
    await TransactionHistoryService.getInstance().recordOwnSend(send);
  } catch (e) {
    console.warn('[send] the send could not be added to the activity list:', e instanceof Error ? e.message : e);
  }
}
