// Arrow keys move the keyboard focus to the nearest control in the pressed direction, so a
// till without a mouse can reach every button of a screen.

export const DEFAULT_FOCUSABLE_SELECTOR = [
  'button:not([disabled])',
  '[role="button"]:not([aria-disabled="true"]):not([disabled])',
  'a[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

export const NO_SPATIAL_ARROWS_ATTRIBUTE = 'data-pos-no-spatial-arrows';

export interface SpatialArrowOptions {
  selector?: string;
  // Whether presses made while the focus is outside the container move it in.
  includeOutside?: boolean;
}

type Direction = { x: number; y: number };

const DIRECTIONS: Record<string, Direction> = {
  ArrowLeft: { x: -1, y: 0 },
  ArrowRight: { x: 1, y: 0 },
  ArrowUp: { x: 0, y: -1 },
  ArrowDown: { x: 0, y: 1 },
};

const MIN_OFFSET_PX = 0.5;
const ACROSS_WEIGHT = 0.35;
const DISTANCE_WEIGHT = 0.05;

// Text entry keeps its arrows for the caret and the select's own list.
function editsText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

function isCandidate(element: Element): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  if (element.hidden || element.closest('[hidden]')) return false;
  const style = getComputedStyle(element);
  if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse') return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
}

function centre(element: Element): { x: number; y: number } {
  const box = element.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

// The candidate the focus moves to from `from`, or null when none lies in that direction.
export function nextInDirection(from: Element, candidates: HTMLElement[], direction: Direction): HTMLElement | null {
  const origin = centre(from);
  let best: HTMLElement | null = null;
  let bestScore = Infinity;
  for (const candidate of candidates) {
    if (candidate === from) continue;
    const point = centre(candidate);
    const dx = point.x - origin.x;
    const dy = point.y - origin.y;
    const along = dx * direction.x + dy * direction.y;
    if (along <= MIN_OFFSET_PX) continue;
    const across = Math.abs(dx * direction.y + dy * direction.x);
    const score = along + ACROSS_WEIGHT * across + DISTANCE_WEIGHT * Math.hypot(dx, dy);
    if (score < bestScore) {
      bestScore = score;
      best = candidate;
    }
  }
  return best;
}

// Listens on the whole window in the capture phase, so the container's own key handlers see a
// press that already moved the focus as handled. Answers the function that stops listening.
export function spatialArrows(container: HTMLElement, options: SpatialArrowOptions = {}): () => void {
  const selector = options.selector ?? DEFAULT_FOCUSABLE_SELECTOR;
  const onKeydown = (event: KeyboardEvent) => {
    const direction = DIRECTIONS[event.key];
    if (!direction || event.defaultPrevented) return;
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (editsText(event.target)) return;
    const active = document.activeElement;
    const inside = active instanceof Element && container.contains(active);
    if (!inside && !options.includeOutside) return;
    if (active instanceof Element && active.closest(`[${NO_SPATIAL_ARROWS_ATTRIBUTE}]`)) return;
    const candidates = Array.from(container.querySelectorAll(selector)).filter(isCandidate);
    if (candidates.length === 0) return;
    const from = inside && active !== container ? active : candidates[0];
    const next = nextInDirection(from, candidates, direction);
    if (!next) return;
    event.preventDefault();
    next.focus();
  };
  window.addEventListener('keydown', onKeydown, true);
  return () => window.removeEventListener('keydown', onKeydown, true);
}
