import { useAddressBookStore } from '../portfolio/addressBookStore';
import { TransactionHistoryService, type OwnSend } from '../portfolio/transactionHistory';

/**
 * Puts a send that left the wallet into the activity list as pending and, when
 * `to` is one address (`recentRecipient`, not a batch's count of recipients),
 * that address at the front of the address book's recent recipients; a failure
 * there is only logged.
 */
export async function recordSend(send: OwnSend, { recentRecipient = true }: { recentRecipient?: boolean } = {}): Promise<void> {
  try {
    if (recentRecipient) useAddressBookStore.getState().recordRecipient(send.networkId, send.to);
  } catch (e) {
    console.warn('[send] the recipient could not be kept among the recent ones:', e instanceof Error ? e.message : e);
  }
  try {
    await TransactionHistoryService.getInstance().recordOwnSend(send);
  } catch (e) {
    console.warn('[send] the send could not be added to the activity list:', e instanceof Error ? e.message : e);
  }
}
