import { useCallback, useEffect, useRef, useState } from 'react';
import { CAMERA_SCAN_REQUEST_EVENT, CAMERA_SCAN_RESULT_EVENT, type CameraScanResult } from '../core/platform/adapters/camera';
import { LazyModal } from '../core/ui/LazyModal';
import { Button } from '../core/ui/Button';

/*
 * The camera scanner behind every QR scan: it opens on a scan request, shows
 * the camera, reads frames until one holds a QR code and always answers one
 * result event, whether a code was read, the person cancelled or the camera
 * failed. The camera is released whenever the dialog closes.
 */

export interface ScannerDeps {
  openCamera(): Promise<MediaStream>;
  /** The text of a QR code in the video's current frame, or null. */
  readFrame(video: HTMLVideoElement): Promise<string | null>;
  /** Runs `fn` at the next frame; answers a function that cancels it. */
  nextFrame(fn: () => void): () => void;
}

let jsQR: ((data: Uint8ClampedArray, width: number, height: number) => { data: string } | null) | null = null;

const defaultDeps: ScannerDeps = {
  openCamera: () => navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false }),
  readFrame: async (video) => {
    const w = video.videoWidth;
    const h = video.videoHeight;
    if (!w || !h) return null;
    jsQR ??= (await import('jsqr')).default;
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return null;
    ctx.drawImage(video, 0, 0, w, h);
    const img = ctx.getImageData(0, 0, w, h);
    return jsQR(img.data, w, h)?.data ?? null;
  },
  nextFrame: (fn) => {
    const id = requestAnimationFrame(fn);
    return () => cancelAnimationFrame(id);
  },
};

function answer(detail: CameraScanResult): void {
  window.dispatchEvent(new CustomEvent(CAMERA_SCAN_RESULT_EVENT, { detail }));
}

export function QRScannerModal({ deps = defaultDeps }: { deps?: ScannerDeps } = {}) {
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const video = useRef<HTMLVideoElement | null>(null);
  const session = useRef<{ stream: MediaStream | null; cancel: () => void; answered: boolean } | null>(null);

  // Ends the current scan with `detail` (once) and releases the camera.
  const finish = useCallback((detail: CameraScanResult) => {
    const s = session.current;
    session.current = null;
    if (!s || s.answered) return;
    s.answered = true;
    s.cancel();
    for (const t of s.stream?.getTracks() ?? []) t.stop();
    setOpen(false);
    setError(null);
    answer(detail);
  }, []);

  useEffect(() => {
    const onRequest = () => {
      if (session.current) return;
      const s = { stream: null as MediaStream | null, cancel: () => {}, answered: false };
      session.current = s;
      setError(null);
      setOpen(true);
      void (async () => {
        try {
          const stream = await deps.openCamera();
          if (session.current !== s) {
            for (const t of stream.getTracks()) t.stop();
            return;
          }
          s.stream = stream;
          const loop = async () => {
            if (session.current !== s) return;
            // The video element appears once the dialog has rendered.
            const v = video.current;
            if (v && v.srcObject !== stream) {
              v.srcObject = stream;
              void Promise.resolve()
                .then(() => v.play())
                .catch(() => {});
            }
            const text = v ? await deps.readFrame(v).catch(() => null) : null;
            // A frame read after this scan ended (cancelled, then perhaps another
            // begun) is dropped: its code belongs to no scan.
            if (session.current !== s) return;
            if (text !== null && text !== '') return finish({ ok: true, value: text });
            s.cancel = deps.nextFrame(() => void loop());
          };
          void loop();
        } catch (e) {
          if (session.current !== s) return;
          setError('The camera could not be opened.');
          const message = e instanceof Error ? e.message : String(e);
          finish({ ok: false, error: { kind: 'camera_unavailable', message } });
        }
      })();
    };
    window.addEventListener(CAMERA_SCAN_REQUEST_EVENT, onRequest);
    return () => {
      window.removeEventListener(CAMERA_SCAN_REQUEST_EVENT, onRequest);
      finish({ ok: false, error: { kind: 'cancelled' } });
    };
  }, [deps, finish]);

  const cancel = () => finish({ ok: false, error: { kind: 'cancelled' } });

  return (
    <LazyModal open={open} onOpenChange={(o) => !o && cancel()} title="Scan a QR code" description="Hold the code in front of the camera.">
      <div className="flex flex-col gap-4" data-testid="qr-scanner">
        <video ref={video} muted playsInline className="aspect-square w-full rounded-xl bg-black object-cover" />
        {error ? (
          <p role="alert" className="text-[14px] text-error">
            {error}
          </p>
        ) : null}
        <Button variant="secondary" size="lg" onPress={cancel}>
          Cancel
        </Button>
      </div>
    </LazyModal>
  );
}
