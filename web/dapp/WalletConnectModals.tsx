/** Proposal and request dialogs of WalletConnect sessions; there are none without WalletConnect in this build. */
export function WalletConnectModals() {
  return null;
}
