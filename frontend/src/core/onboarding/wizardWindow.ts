import { LogicalSize, type WebshellWindow } from '../../webshell/window';

// The set-up wizard's window grows with the step on screen, so its buttons stay in sight: when a
// step needs more height than the window has, the window asks for that height (the shell keeps it
// within the monitor's work area) and is centred again.

export const WIZARD_WIDTH = 960;

export interface WizardFit {
  // How many more pixels the wizard needs than the window shows (0 when it fits).
  overflow(): number;
  viewport(): { width: number; height: number };
  window(): Pick<WebshellWindow, 'setSize' | 'center'>;
}

// True when the window was asked to grow.
export async function growWizardWindow(fit: WizardFit): Promise<boolean> {
  const missing = Math.ceil(fit.overflow());
  if (missing <= 0) return false;
  const { width, height } = fit.viewport();
  const shellWindow = fit.window();
  await shellWindow.setSize(new LogicalSize(Math.max(width, WIZARD_WIDTH), height + missing));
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
