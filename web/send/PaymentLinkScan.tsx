import { useRef, useState } from 'react';
import { getContainer } from '../core/platform/container';
import { Button } from '../core/ui/Button';
import { readQrFromImage } from './paymentLinks/qrImage';

/*
 * The scan buttons of the send form: the camera, through the scanner dialog
 * (asked for only when the person presses scan, released when the dialog
 * closes), or a picture file. Whatever text a code holds goes to `onText`,
 * which reads it as a payment link or an address.
 */

export const NO_CAMERA = 'No camera was found on this computer. Choose a picture of the QR code instead.';
export const CAMERA_FAILED = 'The camera could not be opened. Choose a picture of the QR code instead.';

export function PaymentLinkScan({ disabled, onText }: { disabled: boolean; onText: (text: string) => void }) {
  const [note, setNote] = useState<string | null>(null);
  const file = useRef<HTMLInputElement | null>(null);

  const scan = async () => {
    setNote(null);
    const camera = getContainer().camera;
    if (!camera.isAvailable()) {
      setNote(NO_CAMERA);
      return;
    }
    const r = await camera.scanQR();
    if (r.ok) {
      onText(r.value);
      return;
    }
    const kind = (r.error as { kind?: unknown } | null)?.kind;
    if (kind === 'cancelled') return;
    setNote(kind === 'no_device' ? NO_CAMERA : CAMERA_FAILED);
  };

  const onFile = async (picked: File | undefined) => {
    if (!picked) return;
    setNote(null);
    const r = await readQrFromImage(picked);
    if (file.current) file.current.value = '';
    if (r.ok) onText(r.text);
    else setNote(r.problem);
  };

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap gap-2">
        <Button variant="outline" title="Scan QR code" disabled={disabled} onPress={() => void scan()} />
        <Button variant="outline" title="From a picture" disabled={disabled} onPress={() => file.current?.click()} />
        <input ref={file} type="file" accept="image/*" hidden data-testid="send-scan-file" onChange={(e) => void onFile(e.target.files?.[0])} />
      </div>
      {note ? (
        <p role="status" className="text-[14px] text-text-secondary" data-testid="send-scan-note">
          {note}
        </p>
      ) : null}
    </div>
  );
}
