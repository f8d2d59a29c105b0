// The static boot screen of index.html, shared by every full-window loading view: a view that
// holds it adds one to the page-wide count, and the last one to let go hides it again, so the
// cashier sees one unbroken "Loading POS" screen from launch to the first real view.

declare global {
  interface Window {
    __POS_BOOT_SCREEN_ACTIVE_COUNT?: number;
  }
}

export function findBootScreen(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.querySelector<HTMLElement>('[data-pos-boot-screen]');
}

export function hideBootScreen(element: HTMLElement | null = findBootScreen()): void {
  if (!element) return;
  element.setAttribute('hidden', '');
  element.setAttribute('aria-hidden', 'true');
}

function activeCount(absentAs: number): number {
  const count = window.__POS_BOOT_SCREEN_ACTIVE_COUNT;
  return typeof count === 'number' && Number.isFinite(count) ? count : absentAs;
}

// Answers the release function, or null when the page has no boot screen (the caller then
// draws its own copy).
export function holdBootScreen(): (() => void) | null {
  const element = findBootScreen();
  if (!element) return null;
  window.__POS_BOOT_SCREEN_ACTIVE_COUNT = activeCount(0) + 1;
  element.removeAttribute('hidden');
  element.removeAttribute('aria-hidden');
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const remaining = Math.max(0, activeCount(1) - 1);
    window.__POS_BOOT_SCREEN_ACTIVE_COUNT = remaining;
    if (remaining === 0) hideBootScreen(element);
  };
}

// After a mount the boot screen goes unless a loading view of the new application holds it.
export function releaseBootScreenAfterMount(): void {
  if (activeCount(0) > 0) return;
  hideBootScreen();
}
