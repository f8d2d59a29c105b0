import { repeatingTimer } from '../timers/repeatingTimer';

export const FEATURE_REFRESH_MS = 45_000;

export interface RefreshTarget {
  readonly loaded: boolean;
  load(): Promise<void>;
}

export interface RefreshEnvironment {
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  document: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

function pageEnvironment(): RefreshEnvironment {
  return {
    window,
    document,
    setInterval: (handler, ms) => window.setInterval(handler, ms),
    clearInterval: (id) => window.clearInterval(id as number),
  };
}

// Keeps the feature configuration fresh while the signed-in shell is up: every 45 s while the
// page is visible, at once when the cashier comes back to the window. Answers the stop.
export function startFeatureRefresh(target: RefreshTarget, env: RefreshEnvironment = pageEnvironment()): () => void {
  const timer = repeatingTimer(env, () => void target.load(), FEATURE_REFRESH_MS);
  const stopTimer = timer.stop;
  const startTimer = timer.restart;
  const visible = () => env.document.visibilityState !== 'hidden';
  const reloadNow = () => {
    void target.load();
    startTimer();
  };
  const onVisibility = () => {
    if (visible()) reloadNow();
    else stopTimer();
  };
  if (!target.loaded) void target.load();
  if (visible()) startTimer();
  env.window.addEventListener('focus', reloadNow);
  env.document.addEventListener('visibilitychange', onVisibility);
  return () => {
    stopTimer();
    env.window.removeEventListener('focus', reloadNow);
    env.document.removeEventListener('visibilitychange', onVisibility);
  };
}
