const LOCKED_SHIFT_KEYS = new Set(['I', 'J', 'C']);

function isDevToolsShortcut(event: KeyboardEvent): boolean {
  if (event.key === 'F12') return true;
  return event.ctrlKey && event.shiftKey && LOCKED_SHIFT_KEYS.has(event.key.toUpperCase());
}

// A till is a kiosk: the cashier must not reach the inspector or the browser's context menu.
// The lock holds in a plain browser too and is never lifted.
export function disableDevToolsInProduction(target: Document = document): void {
  target.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true });
  target.addEventListener(
    'keydown',
    (event) => {
      if (isDevToolsShortcut(event)) event.preventDefault();
    },
    { capture: true },
  );
}
