// The order pad keeps each location's menu in memory; a change made on the menu screen tells it
// to read that menu again, through the window event (other windows' code and late listeners) and
// straight to the page's own listeners.

export const MENU_PAD_INVALIDATED = 'quorvel:menu-pad-invalidated';

export interface MenuInvalidation {
  // Absent: every location's menu.
  locationId?: string;
}

type Listener = (notice: MenuInvalidation) => void;

const listeners = new Set<Listener>();

export function onMenuInvalidated(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function raiseMenuInvalidation(locationId?: string): void {
  const detail: MenuInvalidation = locationId ? { locationId } : {};
  for (const listener of [...listeners]) listener(detail);
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(MENU_PAD_INVALIDATED, { detail }));
}

// Whether a notice concerns the menu of `locationId`.
export function invalidates(notice: MenuInvalidation | null | undefined, locationId: string): boolean {
  return !notice?.locationId || notice.locationId === locationId;
}
