// The profile picture: the largest centred square of a photo, as a PNG at the first of the
// sizes that fits the server's 1 MiB limit.
import { PROFILE_LIMITS } from './cloud';

export const AVATAR_SIZES = [512, 384, 256, 192, 128, 96, 64] as const;

/** The sizes to try for a square of `side` pixels: none above the larger of 64 and the side. */
export function avatarSizes(side: number): number[] {
  const limit = Math.max(64, side);
  return AVATAR_SIZES.filter((s) => s <= limit);
}

export interface AvatarCodec {
  decode(file: Blob): Promise<{ source: CanvasImageSource; width: number; height: number; close?: () => void }>;
  encode(source: CanvasImageSource, sx: number, sy: number, side: number, size: number): Promise<Blob>;
}

export class AvatarError extends Error {
  constructor(
    readonly code: 'bad_image' | 'too_large',
    message: string,
  ) {
    super(message);
    this.name = 'AvatarError';
  }
}

const pageCodec: AvatarCodec = {
  async decode(file) {
    try {
      const bmp = await createImageBitmap(file);
      return { source: bmp, width: bmp.width, height: bmp.height, close: () => bmp.close() };
    } catch {
      throw new AvatarError('bad_image', 'the picture cannot be decoded');
    }
  },
  async encode(source, sx, sy, side, size) {
    const canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new AvatarError('bad_image', 'no 2D canvas');
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(source, sx, sy, side, side, 0, 0, size, size);
    return new Promise((resolve, reject) =>
      canvas.toBlob((b) => (b ? resolve(b) : reject(new AvatarError('bad_image', 'PNG encoding failed'))), 'image/png'),
    );
  },
};

export async function makeAvatar(file: Blob, codec: AvatarCodec = pageCodec): Promise<Blob> {
  const img = await codec.decode(file);
  try {
    const side = Math.min(img.width, img.height);
    const sx = Math.floor((img.width - side) / 2);
    const sy = Math.floor((img.height - side) / 2);
    for (const size of avatarSizes(side)) {
      const png = await codec.encode(img.source, sx, sy, side, size);
      if (png.size <= PROFILE_LIMITS.avatarBytes) return png;
    }
    throw new AvatarError('too_large', 'avatar too large');
  } finally {
    img.close?.();
  }
}
