// The wizard's shared looks beside the page's own button and field classes.
export const SECONDARY_BUTTON =
  'inline-flex items-center justify-center gap-2 rounded-md border border-slate-300 bg-white px-4 py-2 text-sm font-semibold text-slate-800 hover:bg-slate-50 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-blue-700 disabled:cursor-not-allowed disabled:opacity-60';
export const SMALL_BUTTON =
  'inline-flex items-center justify-center rounded-md border border-slate-300 bg-white px-2.5 py-1 text-xs font-semibold text-slate-800 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-60';
export const SMALL_DANGER_BUTTON =
  'inline-flex items-center justify-center rounded-md border border-rose-300 bg-white px-2.5 py-1 text-xs font-semibold text-rose-700 hover:bg-rose-50 disabled:cursor-not-allowed disabled:opacity-60';
// A step's button row: it stays at the bottom of the window while the step is taller than the
// screen, so the step's buttons are always in sight (a caller adds the row's alignment).
export const STEP_ACTIONS = 'sticky bottom-0 z-10 -mx-6 mt-6 flex gap-2 border-t border-slate-200 bg-white px-6 py-4';
export const LABEL = 'flex flex-col gap-1 text-sm font-medium text-slate-700';
export const CHECK_LABEL = 'flex items-center gap-2 text-sm text-slate-700';

// Gives the field the focus when it appears.
export function focusOnMount(node: HTMLElement): void {
  node.focus();
}
