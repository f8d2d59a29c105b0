import { requireInternals } from './internals';

// Calls one command of the shell or of a plug-in ("plugin:<name>|<command>"). A missing bridge
// rejects like a refused command, so callers need only one failure path.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await requireInternals().invoke(cmd, args)) as T;
}
