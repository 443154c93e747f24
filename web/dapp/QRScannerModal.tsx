import { useEffect, useState } from 'react';
import { CAMERA_SCAN_REQUEST_EVENT, CAMERA_SCAN_RESULT_EVENT } from '../core/platform/adapters/camera';
import { Modal } from '../core/ui/Modal';
import { Button } from '../signing/Button';

/**
 * Answers every camera scan request. Scanning itself arrives with the dApp
 * connection tools; until then the dialog says so and answers "cancelled",
 * so a scan never waits for ever.
 */
export function QRScannerModal() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onRequest = () => setOpen(true);
    window.addEventListener(CAMERA_SCAN_REQUEST_EVENT, onRequest);
    return () => window.removeEventListener(CAMERA_SCAN_REQUEST_EVENT, onRequest);
  }, []);
  const close = () => {
    setOpen(false);
    window.dispatchEvent(new CustomEvent(CAMERA_SCAN_RESULT_EVENT, { detail: { ok: false, error: { kind: 'cancelled' } } }));
  };
  return (
    <Modal open={open} onOpenChange={(o) => (o ? setOpen(true) : close())} title="Scan a QR code" description="Camera scanning is not available in this build of Qarn.">
      <Button variant="secondary" size="lg" onPress={close}>
        Close
      </Button>
    </Modal>
  );
}
