export const CAMERA_SCAN_REQUEST_EVENT = 'camera:scan-request';
export const CAMERA_SCAN_RESULT_EVENT = 'camera:scan-result';

export type CameraScanResult = { ok: true; value: string } | { ok: false; error: unknown };

export interface CameraAdapter {
  isAvailable(): boolean;
  scanQR(): Promise<CameraScanResult>;
}

function isScanDetail(d: unknown): d is CameraScanResult {
  return typeof d === 'object' && d !== null && typeof (d as { ok?: unknown }).ok === 'boolean';
}

/**
 * QR scans through the scanner dialog: one scan at a time, each asking the
 * dialog with a window event and waiting for its result event.
 */
export class GetUserMediaCameraAdapter implements CameraAdapter {
  #queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly win: Window | undefined = typeof window === 'undefined' ? undefined : window) {}

  isAvailable(): boolean {
    return typeof this.win?.navigator?.mediaDevices?.getUserMedia === 'function';
  }

  scanQR(): Promise<CameraScanResult> {
    const win = this.win;
    if (!win || !this.isAvailable()) return Promise.resolve({ ok: false, error: { kind: 'no_device' } });
    const run = () =>
      new Promise<CameraScanResult>((resolve) => {
        const onResult = (ev: Event) => {
          const detail = (ev as CustomEvent<unknown>).detail;
          if (!isScanDetail(detail)) return;
          win.removeEventListener(CAMERA_SCAN_RESULT_EVENT, onResult);
          resolve(detail);
        };
        win.addEventListener(CAMERA_SCAN_RESULT_EVENT, onResult);
        win.dispatchEvent(new CustomEvent(CAMERA_SCAN_REQUEST_EVENT));
      });
    const next = this.#queue.then(run, run);
    this.#queue = next.catch(() => undefined);
    return next;
  }
}
