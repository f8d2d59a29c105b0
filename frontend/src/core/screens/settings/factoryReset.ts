import type { Dialogs } from '../../dialogs/dialogService.svelte';
import { RESET_CONFIRMATION } from '../../api/resources/system';

export const RESET_FAILED = 'Factory reset failed.';

export interface FactoryResetDeps {
  dialogs: Pick<Dialogs, 'confirm' | 'prompt' | 'alert'>;
  reset(): Promise<unknown>;
  logout(): void;
  navigate(path: string): unknown;
  reload(): void;
}

function failureText(failure: unknown): string {
  const record = failure as { message?: unknown; response?: { data?: { message?: unknown } } } | null;
  const server = record?.response?.data?.message;
  if (typeof server === 'string' && server !== '') return server;
  if (typeof record?.message === 'string' && record.message !== '') return record.message;
  return RESET_FAILED;
}

// Two questions, then the wipe; the page then starts over at the set-up wizard. Answers whether
// the till was reset.
export async function runFactoryReset(deps: FactoryResetDeps): Promise<boolean> {
  const sure = await deps.dialogs.confirm(
    'This will permanently delete ALL data on this terminal — products, categories, orders, customers, staff accounts, and settings. The app will restart to the setup wizard.\n\nThis cannot be undone.',
    { title: 'Reset everything?', tone: 'danger' },
  );
  if (!sure) return false;
  const typed = await deps.dialogs.prompt('Type RESET to confirm you want to wipe all data.', '', {
    title: 'Type RESET to confirm',
  });
  if (typed === null || typed.trim().toUpperCase() !== RESET_CONFIRMATION) return false;
  try {
    await deps.reset();
  } catch (failure) {
    await deps.dialogs.alert(failureText(failure), { title: 'Reset failed', tone: 'danger' });
    return false;
  }
  deps.logout();
  await deps.navigate('/onboarding');
  deps.reload();
  return true;
}
