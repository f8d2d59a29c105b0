import { invoke } from './core';
import { requireInternals } from './internals';

export type UnlistenFn = () => void;

// Subscribes to a shell event; the handler receives the event's payload. The answer stops the
// subscription. The shell's event plug-in keeps the callback under the id the bridge gives it.
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<UnlistenFn> {
  const internals = requireInternals();
  if (!internals.transformCallback) throw new Error('The desktop shell cannot deliver events.');
  const callbackId = internals.transformCallback((message) => {
    const payload = (message as { payload?: T } | null)?.payload as T;
    handler(payload);
  });
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callbackId });
  } catch (error) {
    internals.unregisterCallback?.(callbackId);
    throw error;
  }
  return () => {
    internals.unregisterCallback?.(callbackId);
    void invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}
