/*
 * The text of a QR code in a picture the person chose (a screenshot of an
 * invoice, a photo of a shop's code). The picture is drawn at most
 * MAX_SIDE pixels on its longer side, which keeps a phone photo's decoding
 * quick, and read with jsQR, as the camera scanner reads its frames.
 */

const MAX_SIDE = 1600;

type Decode = (data: Uint8ClampedArray, width: number, height: number) => { data: string } | null;
let jsQR: Decode | null = null;

async function drawable(file: Blob): Promise<{ source: CanvasImageSource; width: number; height: number }> {
  if (typeof createImageBitmap === 'function') {
    const bitmap = await createImageBitmap(file);
    return { source: bitmap, width: bitmap.width, height: bitmap.height };
  }
  // Without image bitmaps: an image element loading the picture as a data address.
  const url = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    reader.readAsDataURL(file);
  });
  const img = new Image();
  await new Promise<void>((resolve, reject) => {
    img.onload = () => resolve();
    img.onerror = () => reject(new Error('not a picture'));
    img.src = url;
  });
  return { source: img, width: img.naturalWidth, height: img.naturalHeight };
}

export const NO_CODE_IN_PICTURE = 'No QR code could be read in this picture. Choose a sharper picture with the whole code in it.';
export const NOT_A_PICTURE = 'This file could not be opened as a picture.';

/** The QR code's text, or the sentence saying why none was read. */
export async function readQrFromImage(file: Blob): Promise<{ ok: true; text: string } | { ok: false; problem: string }> {
  let picture: Awaited<ReturnType<typeof drawable>>;
  try {
    picture = await drawable(file);
  } catch {
    return { ok: false, problem: NOT_A_PICTURE };
  }
  if (!picture.width || !picture.height) return { ok: false, problem: NOT_A_PICTURE };
  const scale = Math.min(1, MAX_SIDE / Math.max(picture.width, picture.height));
  const width = Math.max(1, Math.round(picture.width * scale));
  const height = Math.max(1, Math.round(picture.height * scale));
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return { ok: false, problem: NOT_A_PICTURE };
  // A transparent picture reads as dark on black: lay it on white.
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, width, height);
  ctx.drawImage(picture.source, 0, 0, width, height);
  const data = ctx.getImageData(0, 0, width, height);
  const read = (jsQR ??= (await import('jsqr')).default);
  const found = read(data.data, width, height);
  return found && found.data !== '' ? { ok: true, text: found.data } : { ok: false, problem: NO_CODE_IN_PICTURE };
}
