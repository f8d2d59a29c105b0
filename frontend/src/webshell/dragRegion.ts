import { invoke } from './core';

export const DRAG_REGION_ATTRIBUTE = 'data-webshell-drag-region';

// Controls inside a title bar keep their own clicks: a press on them never moves the window.
const INTERACTIVE = 'button, a[href], input, select, textarea, [role="button"], [contenteditable=""], [contenteditable="true"]';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

function dragRegionOf(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  const region = target.closest(`[${DRAG_REGION_ATTRIBUTE}]`);
  if (!region || region.getAttribute(DRAG_REGION_ATTRIBUTE) === 'false') return null;
  const control = target.closest(INTERACTIVE);
  if (control && region.contains(control)) return null;
  return region;
}

// The frameless window's own title bar: a primary-button press on an element carrying the drag
// attribute moves the window, a double click maximizes or restores it. Returns the uninstaller.
export function installDragRegions(root: Document = document, call: Invoke = invoke): () => void {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || !dragRegionOf(event.target)) return;
    if (event.detail === 2) {
      void call('plugin:window|internal_toggle_maximize').catch(() => {});
    } else if (event.detail <= 1) {
      // Text selection would fight the window manager for the pointer.
      event.preventDefault();
      void call('plugin:window|start_dragging').catch(() => {});
    }
  };
  root.addEventListener('mousedown', onMouseDown);
  return () => root.removeEventListener('mousedown', onMouseDown);
}
