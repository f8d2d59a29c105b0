// The share of the width one panel of the checkout takes, bounded so that both panels stay
// usable at any window width, and kept in local storage per industry.

export interface RatioBounds {
  // The panel's own minimum width in pixels, capped by `lowerCap` as a share.
  minPixels: number;
  lowerCap: number;
  // What the other panel keeps in pixels, beside the splitter.
  otherPixels: number;
  upperCap: number;
  // The range when the width is not known.
  fallback: [number, number];
  initial: number;
}

export const SPLITTER_PIXELS = 8;
export const KEY_STEP = 0.015;
export const SHIFT_KEY_STEP = 0.05;

export type CheckoutSlug = 'retail' | 'pharmacy' | 'salon' | 'hotel' | 'invoicing';

export function catalogRatioBounds(slug: CheckoutSlug): RatioBounds {
  return slug === 'pharmacy'
    ? { minPixels: 440, lowerCap: 0.5, otherPixels: 620, upperCap: 0.55, fallback: [0.25, 0.55], initial: 0.36 }
    : { minPixels: 560, lowerCap: 0.5, otherPixels: 520, upperCap: 0.62, fallback: [0.3, 0.62], initial: 0.52 };
}

export function cartRatioBounds(slug: CheckoutSlug): RatioBounds {
  return {
    minPixels: 260,
    lowerCap: 0.6,
    otherPixels: 260,
    upperCap: 0.8,
    fallback: [0.2, 0.8],
    initial: slug === 'pharmacy' ? 0.64 : 0.56,
  };
}

// [lower, upper] for a width in pixels; the fallback range when the width is unknown.
export function ratioRange(bounds: RatioBounds, width: number | null | undefined): [number, number] {
  if (typeof width !== 'number' || !Number.isFinite(width) || width <= 0) return bounds.fallback;
  const lower = Math.min(bounds.lowerCap, bounds.minPixels / width);
  const upper = Math.max(lower, Math.min(bounds.upperCap, (width - bounds.otherPixels - SPLITTER_PIXELS) / width));
  return [lower, upper];
}

export function clampRatio(bounds: RatioBounds, width: number | null | undefined, ratio: number): number {
  const [lower, upper] = ratioRange(bounds, width);
  if (!Number.isFinite(ratio)) return Math.min(upper, Math.max(lower, bounds.initial));
  return Math.min(upper, Math.max(lower, ratio));
}

export function catalogRatioKey(slug: CheckoutSlug): string {
  return `${slug}.checkout.catalog-width-ratio`;
}

export function cartRatioKey(slug: CheckoutSlug): string {
  return `${slug}.checkout.cart-width-ratio`;
}

// The stored share when it lies strictly between 0 and 1.
export function readRatio(key: string, storage: Storage | undefined = pageStorage()): number | null {
  try {
    const text = storage?.getItem(key);
    if (text === null || text === undefined || text.trim() === '') return null;
    const value = Number(text);
    return Number.isFinite(value) && value > 0 && value < 1 ? value : null;
  } catch {
    return null;
  }
}

export function saveRatio(key: string, ratio: number, storage: Storage | undefined = pageStorage()): void {
  try {
    storage?.setItem(key, String(ratio));
  } catch {
    // The layout falls back to its default at the next start.
  }
}

function pageStorage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

// The key handling of a splitter: the new share, or null for a key it does not take.
export function ratioForKey(
  bounds: RatioBounds,
  width: number | null | undefined,
  ratio: number,
  key: string,
  shift: boolean,
): number | null {
  const step = shift ? SHIFT_KEY_STEP : KEY_STEP;
  const [lower, upper] = ratioRange(bounds, width);
  switch (key) {
    case 'ArrowLeft':
      return clampRatio(bounds, width, ratio - step);
    case 'ArrowRight':
      return clampRatio(bounds, width, ratio + step);
    case 'Home':
      return lower;
    case 'End':
      return upper;
    default:
      return null;
  }
}
