import axios from 'axios';
import type { AuthApi } from '../api/resources/auth';
import type { SessionStore } from './sessionStore.svelte';

// Neither the login nor "/auth/me" names the user's permissions, so they are read on their own
// and kept on the stored user. A 401 has already ended the session through the client; any other
// failure leaves the user without a list and does not stop the caller.
export async function loadUserPermissions(session: SessionStore, auth: AuthApi): Promise<void> {
  const token = session.token;
  if (!token) return;
  let permissions: string[] | null = null;
  try {
    const answer = await auth.permissions();
    if (Array.isArray(answer?.permissions)) {
      permissions = answer.permissions.filter((key): key is string => typeof key === 'string');
    }
  } catch (error) {
    if (axios.isAxiosError(error) && error.response?.status === 401) return;
  }
  const user = session.user;
  if (session.token !== token || !user) return;
  if (permissions) {
    session.setUser({ ...user, permissions });
  } else if ('permissions' in user) {
    const { permissions: _stale, ...rest } = user;
    session.setUser(rest);
  }
}
