import { LogicalSize, type WebshellWindow } from '../../webshell/window';

// The set-up wizard's window grows with the step on screen, so its buttons stay in sight: when a
// step needs more height than the window has, the window asks for that height (the shell keeps it
// within the monitor's work area) and is centred again. It never asks for less than it asked
// before: a step measured before an earlier resize landed (the page still at the boot window's
// size) must not shrink the window again.

// The window the wizard opens in.
export const WIZARD_WIDTH = 960;
export const WIZARD_HEIGHT = 720;

export interface WizardFit {
  // How many more pixels the wizard needs than the window shows (0 when it fits).
  overflow(): number;
  viewport(): { width: number; height: number };
  // The largest size asked for so far (the wizard's first window at the start); raised here.
  asked: { width: number; height: number };
  window(): Pick<WebshellWindow, 'setSize' | 'center'>;
}

// True when the window was asked to grow.
export async function growWizardWindow(fit: WizardFit): Promise<boolean> {
  const missing = Math.ceil(fit.overflow());
  if (missing <= 0) return false;
  const { width, height } = fit.viewport();
  const asked = fit.asked;
  asked.width = Math.max(width, asked.width, WIZARD_WIDTH);
  asked.height = Math.max(height + missing, asked.height);
  const shellWindow = fit.window();
  await shellWindow.setSize(new LogicalSize(asked.width, asked.height));
  await shellWindow.center();
  return true;
}

// The nearest ancestor that scrolls the wizard, else the document.
export function scrollerOf(element: HTMLElement): HTMLElement {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && at.scrollHeight > at.clientHeight) return at;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}
