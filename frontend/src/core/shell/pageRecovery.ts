// The window reloads the page by itself when the page's web process crashed, and marks the
// reloaded page so; the page then says what happened, once.

export const PAGE_RECOVERED_TEXT = 'The window stopped unexpectedly and was reloaded. Everything saved before is kept.';

interface RecoveryMark {
  __POS_PAGE_RECOVERED__?: unknown;
  __POS_DEBUG_LOG__?: (message: string) => void;
}

// True once for a page the window reloaded after a crash; the mark is used up.
export function takePageRecovered(target: RecoveryMark = globalThis as RecoveryMark): boolean {
  const marked = target.__POS_PAGE_RECOVERED__ === true;
  delete target.__POS_PAGE_RECOVERED__;
  return marked;
}

// The till's log learns that the reloaded page is back and what it told the cashier.
export function logPageRecovered(target: RecoveryMark = globalThis as RecoveryMark): void {
  target.__POS_DEBUG_LOG__?.(`page reloaded after a crash: ${PAGE_RECOVERED_TEXT}`);
}
