import { push } from 'svelte-spa-router';
import type { AuthApi } from '../api/resources/auth';
import type { SessionStore } from './sessionStore.svelte';

// Tells the till without waiting (its failure changes nothing here), then forgets the session.
export function signOut(session: SessionStore, auth: AuthApi, navigate: (path: string) => unknown = push): void {
  const refreshToken = session.refreshToken;
  if (refreshToken) {
    const tenantId = session.user?.tenantId;
    const request = typeof tenantId === 'string' ? { refreshToken, tenantId } : { refreshToken };
    auth.logout(request, session.token).catch(() => undefined);
  }
  session.logout();
  void navigate('/login');
}
