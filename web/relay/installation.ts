/**
 * Enrols the installation's relay signing credential. The relay client is not
 * part of this build yet, so there is nothing to enrol with.
 */
export async function initInstallationCredential(): Promise<void> {
  console.info('[installation] no relay client in this build — enrollment skipped');
}
