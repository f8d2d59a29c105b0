import { dropSide, type DropSide } from '../../menu/menuOrder';

// Follows the pointer from a press until it is released: after `threshold` px of movement the
// drag starts, then every move and the release report where the pointer is. Escape cancels.
export interface PointerDragHandlers {
  threshold?: number;
  onStart?(): void;
  onMove(x: number, y: number): void;
  onDrop(x: number, y: number): void;
  onEnd(): void;
}

export function followPointer(press: PointerEvent, handlers: PointerDragHandlers): void {
  const threshold = handlers.threshold ?? 0;
  const startX = press.clientX;
  const startY = press.clientY;
  let started = threshold === 0;
  if (started) handlers.onStart?.();

  const finish = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', cancel);
    window.removeEventListener('keydown', key);
    handlers.onEnd();
  };
  const move = (event: PointerEvent) => {
    if (!started) {
      if (Math.hypot(event.clientX - startX, event.clientY - startY) < threshold) return;
      started = true;
      handlers.onStart?.();
    }
    event.preventDefault();
    handlers.onMove(event.clientX, event.clientY);
  };
  const up = (event: PointerEvent) => {
    if (started) handlers.onDrop(event.clientX, event.clientY);
    finish();
  };
  const cancel = () => finish();
  const key = (event: KeyboardEvent) => {
    if (event.key === 'Escape') finish();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', cancel);
  window.addEventListener('keydown', key);
}

// The element carrying `attribute` under the point, with its value.
export function targetAt(x: number, y: number, attribute: string): { element: HTMLElement; value: string } | null {
  const element = document.elementFromPoint(x, y)?.closest<HTMLElement>(`[${attribute}]`) ?? null;
  if (!element) return null;
  return { element, value: element.getAttribute(attribute) ?? '' };
}

export interface DropLine {
  id: string;
  side: DropSide;
}

// The drop line for a pointer over the rows marked with `attribute`; the line's side sticks
// while the pointer stays near the middle of its row.
export function dropLineAt(x: number, y: number, attribute: string, current: DropLine | null): DropLine | null {
  const found = targetAt(x, y, attribute);
  if (!found) return current;
  const box = found.element.getBoundingClientRect();
  const fraction = box.height > 0 ? (y - box.top) / box.height : 0.5;
  const previous = current?.id === found.value ? current.side : null;
  return { id: found.value, side: dropSide(previous, fraction) };
}
