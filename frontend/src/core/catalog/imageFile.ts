// A product picture travels inside the product as a data: URL, in every save and every listing,
// and the till refuses request bodies over 2 MiB; pictures are therefore kept small.
export const MAX_IMAGE_BYTES = 512 * 1024;
export const IMAGE_TOO_LARGE = 'Product images must be 512 KB or smaller.';

// Why the file cannot be taken, or null when it can.
export function imageFileRefusal(file: Blob): string | null {
  return file.size > MAX_IMAGE_BYTES ? IMAGE_TOO_LARGE : null;
}

// The file as a data: URL; null when it cannot be read.
export function readImageFile(file: Blob): Promise<string | null> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
    reader.onerror = () => resolve(null);
    reader.onabort = () => resolve(null);
    try {
      reader.readAsDataURL(file);
    } catch {
      resolve(null);
    }
  });
}

// A chosen picture file: refused unread when too large, else its data: URL (null when it cannot
// be read).
export async function pickImageFile(file: Blob): Promise<{ ok: true; url: string | null } | { ok: false; error: string }> {
  const refusal = imageFileRefusal(file);
  if (refusal) return { ok: false, error: refusal };
  return { ok: true, url: await readImageFile(file) };
}
