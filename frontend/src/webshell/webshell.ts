import { webshellInternals } from './internals';
import { getCurrentWindow, type WebshellWindow } from './window';

export function isWebshell(): boolean {
  return webshellInternals() !== undefined;
}

// Outside the shell there is no window to drive; callers treat that as "nothing to do".
export function currentWindowIfWebshell(): WebshellWindow | null {
  return isWebshell() ? getCurrentWindow() : null;
}
