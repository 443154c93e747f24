import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { CAMERA_SCAN_REQUEST_EVENT, CAMERA_SCAN_RESULT_EVENT } from '../core/platform/adapters/camera';
import { QRScannerModal, type ScannerDeps } from './QRScannerModal';

afterEach(() => cleanup());

function fakeCamera(frames: Array<string | null>, fail?: Error) {
  const stopped: string[] = [];
  const pending: Array<() => void> = [];
  const deps: ScannerDeps = {
    openCamera: async () => {
      if (fail) throw fail;
      const stream = new MediaStream();
      Object.defineProperty(stream, 'getTracks', { value: () => [{ stop: () => stopped.push('video') }] });
      return stream;
    },
    readFrame: async () => (frames.length ? (frames.shift() ?? null) : null),
    nextFrame: (fn) => {
      pending.push(fn);
      return () => {};
    },
  };
  const results: unknown[] = [];
  // A frame has been handled once the scanner asked for the next one or answered.
  const handled = () => waitFor(() => expect(pending.length + results.length).toBeGreaterThan(0));
  const step = async () => {
    const next = pending.shift();
    act(() => next?.());
    await handled();
  };
  return { deps, stopped, results, handled, step };
}

async function scan(cam: ReturnType<typeof fakeCamera>) {
  window.addEventListener(CAMERA_SCAN_RESULT_EVENT, (e) => cam.results.push((e as CustomEvent).detail));
  render(<QRScannerModal deps={cam.deps} />);
  act(() => void window.dispatchEvent(new CustomEvent(CAMERA_SCAN_REQUEST_EVENT)));
  // The dialog's code loads on its first opening; frames are read once its video is in.
  await screen.findByTestId('qr-scanner');
  await cam.handled();
  return cam.results;
}

describe('QRScannerModal', () => {
  it('answers the code of the first frame that holds one and releases the camera', async () => {
    const frames = [null, null, 'wc:abc@2?relay-protocol=irn'];
    const cam = fakeCamera(frames);
    const results = await scan(cam);
    for (let i = 0; i < 6 && results.length === 0; i++) {
      expect(frames.length).toBeGreaterThan(0);
      await cam.step();
    }
    expect(frames).toEqual([]);
    expect(results).toEqual([{ ok: true, value: 'wc:abc@2?relay-protocol=irn' }]);
    expect(cam.stopped).toEqual(['video']);
  });

  it('answers a result on cancel too, exactly once', async () => {
    const cam = fakeCamera([]);
    const results = await scan(cam);
    const cancel = await screen.findByText('Cancel');
    await act(async () => fireEvent.click(cancel));
    expect(results).toEqual([{ ok: false, error: { kind: 'cancelled' } }]);
    expect(cam.stopped).toEqual(['video']);
    cleanup();
    expect(results).toHaveLength(1);
  });

  it('drops a frame read after its scan was cancelled, even when another scan has begun', async () => {
    const held: Array<(text: string | null) => void> = [];
    const cam = fakeCamera([]);
    cam.deps.readFrame = () => new Promise((resolve) => held.push(resolve));
    const results = cam.results;
    window.addEventListener(CAMERA_SCAN_RESULT_EVENT, (e) => results.push((e as CustomEvent).detail));
    render(<QRScannerModal deps={cam.deps} />);
    act(() => void window.dispatchEvent(new CustomEvent(CAMERA_SCAN_REQUEST_EVENT)));
    await screen.findByTestId('qr-scanner');
    await waitFor(() => expect(held).toHaveLength(1));
    await act(async () => fireEvent.click(await screen.findByText('Cancel')));
    act(() => void window.dispatchEvent(new CustomEvent(CAMERA_SCAN_REQUEST_EVENT)));
    await waitFor(() => expect(held).toHaveLength(2));
    await act(async () => held[0]?.('wc:old@2?relay-protocol=irn'));
    expect(results).toEqual([{ ok: false, error: { kind: 'cancelled' } }]);
    await act(async () => held[1]?.('wc:new@2?relay-protocol=irn'));
    expect(results).toEqual([
      { ok: false, error: { kind: 'cancelled' } },
      { ok: true, value: 'wc:new@2?relay-protocol=irn' },
    ]);
  });

  it('answers an error when the camera cannot be opened', async () => {
    const results = await scan(fakeCamera([], new Error('Permission denied')));
    expect(results).toEqual([{ ok: false, error: { kind: 'camera_unavailable', message: 'Permission denied' } }]);
  });
});
