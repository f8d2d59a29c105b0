// The display scale of the work area: the screens are designed for 1600 × 900 and drawn scaled
// to the room the window has. "auto" follows the room (never enlarging); "manual" is the
// cashier's own zoom and survives a restart.

export type ScaleMode = 'auto' | 'manual';

export const SCALE_STORAGE_KEY = 'pos.uiViewportScale.v2';
export const MIN_SCALE = 0.5;
export const MAX_SCALE = 1.25;
export const SCALE_STEP = 0.1;
export const DESIGN_WIDTH = 1600;
export const DESIGN_HEIGHT = 900;
// The zoom buttons compare with a little slack so that a clamped 1.25 or 0.5 counts as the end.
export const ZOOM_OUT_LIMIT = 0.501;
export const ZOOM_IN_LIMIT = 1.249;

function clamp(scale: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

function twoDecimals(value: number): number {
  return Number(value.toFixed(2));
}

// Counted in tenths, with the float noise of a sum such as 1.25 − 0.1 taken off first, so
// that a value halfway between two steps rounds up as written and one "−" from 125% is 120%.
function tenths(scale: number): number {
  return Number((scale * 10).toFixed(6));
}

// Nearest step of 0.1, two decimals, within 0.5 … 1.25.
export function normalizeScale(scale: number): number {
  return clamp(twoDecimals(Math.round(tenths(scale)) / 10));
}

// The largest step of 0.1 at which the design fits the room, never above 1. The tolerance keeps
// a ratio such as 0.7999999999 (a float's view of 0.8) from falling a whole step.
export function autoScaleFor(
  width: number,
  height: number,
  designWidth = DESIGN_WIDTH,
  designHeight = DESIGN_HEIGHT,
): number {
  if (!(width > 0) || !(height > 0)) return 1;
  const fit = Math.min(1, width / designWidth, height / designHeight);
  const steps = Math.floor(fit * 10 + 1e-9);
  return clamp(twoDecimals(steps / 10));
}

export interface StoredScale {
  mode: ScaleMode;
  scale: number;
}

// A stored value counts only when both fields make sense; anything else means the defaults.
export function parseStoredScale(raw: string | null): StoredScale | null {
  if (raw === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { mode, scale } = value as { mode?: unknown; scale?: unknown };
  if (mode !== 'auto' && mode !== 'manual') return null;
  if (typeof scale !== 'number' || !Number.isFinite(scale)) return null;
  return { mode, scale: normalizeScale(scale) };
}

function storage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

function windowSize(): { width: number; height: number } {
  return typeof window === 'undefined' ? { width: 0, height: 0 } : { width: window.innerWidth, height: window.innerHeight };
}

export class DisplayScale {
  mode = $state<ScaleMode>('auto');
  scale = $state(1);
  designWidth = $state(DESIGN_WIDTH);
  designHeight = $state(DESIGN_HEIGHT);

  constructor(stored: StoredScale | null = null) {
    if (stored) {
      this.mode = stored.mode;
      this.scale = stored.scale;
    }
  }

  get canZoomOut(): boolean {
    return this.scale > ZOOM_OUT_LIMIT;
  }

  get canZoomIn(): boolean {
    return this.scale < ZOOM_IN_LIMIT;
  }

  zoomIn(): void {
    this.#setManual(this.scale + SCALE_STEP);
  }

  zoomOut(): void {
    this.#setManual(this.scale - SCALE_STEP);
  }

  resetToAutoFit(): void {
    this.mode = 'auto';
    const { width, height } = windowSize();
    this.#apply(autoScaleFor(width, height, this.designWidth, this.designHeight));
    this.#store();
  }

  // Follows the room the work area has; a manual zoom is left alone.
  recompute(width = windowSize().width, height = windowSize().height): void {
    if (this.mode !== 'auto') return;
    this.#apply(autoScaleFor(width, height, this.designWidth, this.designHeight));
  }

  #setManual(scale: number): void {
    this.mode = 'manual';
    this.#apply(normalizeScale(scale));
    this.#store();
  }

  // Every reader of the scale re-lays out on a write: only a changed value is written.
  #apply(scale: number): void {
    if (this.scale !== scale) this.scale = scale;
  }

  #store(): void {
    try {
      storage()?.setItem(SCALE_STORAGE_KEY, JSON.stringify({ mode: this.mode, scale: this.scale }));
    } catch {
      // A full or refused storage only loses the choice at the next start.
    }
  }
}

function readStoredScale(): StoredScale | null {
  try {
    return parseStoredScale(storage()?.getItem(SCALE_STORAGE_KEY) ?? null);
  } catch {
    return null;
  }
}

// The page's one display scale, read from storage when the page loads.
export const displayScale = new DisplayScale(readStoredScale());
