import { getContext } from 'svelte';
import type { SessionRestore } from './restoreSession';

// What the root hands the sign-in, hand-off and guard screens.
export interface SessionContext {
  restore: SessionRestore;
  // Outside the shell: true when the signed-in user's industry is not the mounted one and the
  // boot loader was asked to switch.
  industryCheck(): boolean;
}

export const SESSION_CONTEXT = Symbol('pos.session');

export function getSessionContext(): SessionContext {
  return getContext<SessionContext>(SESSION_CONTEXT);
}
