import { invoke } from '../webshell/core';
import { isWebshell } from '../webshell/webshell';
import { addNotification, type NewNotification } from '../core/stores/notifications.svelte';

// The background update check: the shell downloads, verifies and stages a newer version; the
// page only tells the cashier that it will be applied at the next start.

export const FIRST_CHECK_MS = 12_000;
export const CHECK_INTERVAL_MS = 14_400_000;

export interface DesktopUpdaterDeps {
  isShell(): boolean;
  stageUpdate(): Promise<unknown>;
  addNotification(notification: NewNotification): unknown;
  warn(message: string, error: unknown): void;
}

export function updateReadyNotice(version: string): NewNotification {
  return {
    id: `pos-update-${version}`,
    title: 'Update ready',
    message: `Version ${version} has been downloaded and will be applied automatically the next time you restart the POS.`,
    severity: 'info',
    category: 'system',
    actionable: false,
  };
}

// Answers the page's start function: it runs the checks once, however often it is called.
export function createDesktopUpdater(deps: DesktopUpdaterDeps): () => void {
  let started = false;
  let announced: string | null = null;

  async function check(): Promise<void> {
    let version: unknown;
    try {
      version = await deps.stageUpdate();
    } catch (error) {
      deps.warn('[updater] background update staging failed', error);
      return;
    }
    if (typeof version !== 'string' || version === '' || version === announced) return;
    announced = version;
    deps.addNotification(updateReadyNotice(version));
  }

  return () => {
    if (started || !deps.isShell()) return;
    started = true;
    // Two independent timers: a slow first check does not delay the four-hourly ones.
    setTimeout(() => void check(), FIRST_CHECK_MS);
    setInterval(() => void check(), CHECK_INTERVAL_MS);
  };
}

export const startDesktopUpdater: () => void = createDesktopUpdater({
  isShell: isWebshell,
  stageUpdate: () => invoke('desktop_stage_update'),
  addNotification,
  warn: (message, error) => console.warn(message, error),
});
