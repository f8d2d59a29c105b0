import { version } from '../../../package.json';
import { isWebshell } from '../../webshell/webshell';
import { apiBase } from '../api/apiBase';
import { coreApi } from '../api/coreApi';
import { createSettingsApi } from '../api/resources/settings';
import { featureConfig } from '../navigation/featureConfig.svelte';
import { session } from '../session/sessionStore.svelte';
import { terminalStore } from '../terminal/terminalStore.svelte';
import { liveRevision } from './liveRevision.svelte';
import { LiveSocket, type LiveSocketEnv, type SocketLike } from './liveSocket';

// Starts the page's own announcement socket for the signed-in user's store and register, outside
// the desktop shell only. Answers the stop; a change of user, store or register stops and starts
// again through the caller.

export const BROWSER_PLATFORM = 'web';

function pageEnv(): LiveSocketEnv {
  return {
    async fetchToken() {
      const answer = await coreApi.http.get('/sync/credential', {
        headers: { authorization: `Bearer ${session.token ?? ''}` },
      });
      const token = (answer.data as { token?: unknown } | null)?.token;
      if (typeof token !== 'string' || token === '') throw new Error('The sync credential answer had no token');
      return token;
    },
    open: (url) => new WebSocket(url) as unknown as SocketLike,
    setTimeout: (handler, ms) => setTimeout(handler, ms),
    clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    setInterval: (handler, ms) => setInterval(handler, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
    tenantSettingsChanged() {
      const registerId = terminalStore.selectedRegisterId;
      if (registerId) void createSettingsApi(coreApi).forRegister(registerId).catch(() => undefined);
      void featureConfig.load(true);
    },
  };
}

let socket: LiveSocket | null = null;

export function followLiveUpdates(
  user: unknown,
  branchId: string,
  registerId: string,
  inShell: () => boolean = isWebshell,
): () => void {
  if (inShell() || !user || !branchId) return () => {};
  socket ??= new LiveSocket(liveRevision, pageEnv());
  const own = socket;
  own.start({ base: apiBase.current(), branchId, registerId, platform: BROWSER_PLATFORM, appVersion: version });
  return () => own.stop();
}
