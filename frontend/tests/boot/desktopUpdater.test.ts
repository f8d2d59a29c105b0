import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDesktopUpdater, type DesktopUpdaterDeps } from '../../src/boot/desktopUpdater';
import { NOTIFICATIONS_STORAGE_KEY } from '../../src/core/stores/notifications.svelte';

const FOUR_HOURS = 14_400_000;

function updater(answers: Array<unknown | { reject: unknown }>, isShell = true) {
  const stageUpdate = vi.fn(() => {
    const answer = answers.length > 1 ? answers.shift() : answers[0];
    if (answer && typeof answer === 'object' && 'reject' in answer) return Promise.reject(answer.reject);
    return Promise.resolve(answer);
  });
  const deps: DesktopUpdaterDeps = {
    isShell: () => isShell,
    stageUpdate,
    addNotification: vi.fn(),
    warn: vi.fn(),
  };
  return { start: createDesktopUpdater(deps), deps, stageUpdate };
}

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__WEBSHELL_INTERNALS__;
});

describe('update notice', () => {
  it('announces a staged version once, however often the shell answers it', async () => {
    const { start, deps, stageUpdate } = updater(['1.0.17']);
    start();
    start();
    await vi.advanceTimersByTimeAsync(11_999);
    expect(stageUpdate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(FOUR_HOURS - 12_000);
    expect(stageUpdate).toHaveBeenCalledTimes(2);
    expect(deps.addNotification).toHaveBeenCalledTimes(1);
    expect(deps.addNotification).toHaveBeenCalledWith({
      id: 'pos-update-1.0.17',
      title: 'Update ready',
      message: 'Version 1.0.17 has been downloaded and will be applied automatically the next time you restart the POS.',
      severity: 'info',
      category: 'system',
      actionable: false,
    });
  });

  it('checks every four hours from the start, and announces a newer version again', async () => {
    const { start, deps, stageUpdate } = updater([null, '', '1.0.17', '1.0.18']);
    start();
    await vi.advanceTimersByTimeAsync(3 * FOUR_HOURS);
    expect(stageUpdate).toHaveBeenCalledTimes(4);
    expect(vi.mocked(deps.addNotification).mock.calls.map(([notice]) => notice.id)).toEqual([
      'pos-update-1.0.17',
      'pos-update-1.0.18',
    ]);
  });

  it.each([null, '', 17, undefined])('announces nothing for the answer %j', async (answer) => {
    const { start, deps } = updater([answer]);
    start();
    await vi.advanceTimersByTimeAsync(FOUR_HOURS);
    expect(deps.addNotification).not.toHaveBeenCalled();
  });

  it('warns about a failed check and runs the next one on schedule', async () => {
    const { start, deps } = updater([{ reject: 'feed unreachable' }, '1.0.17']);
    start();
    await vi.advanceTimersByTimeAsync(12_000);
    expect(deps.warn).toHaveBeenCalledWith('[updater] background update staging failed', 'feed unreachable');
    expect(deps.addNotification).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(FOUR_HOURS);
    expect(deps.addNotification).toHaveBeenCalledTimes(1);
  });

  it('never asks outside the shell', async () => {
    const { start, stageUpdate } = updater(['1.0.17'], false);
    start();
    await vi.advanceTimersByTimeAsync(2 * FOUR_HOURS);
    expect(stageUpdate).not.toHaveBeenCalled();
  });
});

describe('the page\'s update check', () => {
  async function freshPage() {
    vi.resetModules();
    return import('../../src/boot/desktopUpdater');
  }

  it('calls desktop_stage_update through the bridge and stores the notice', async () => {
    const invoke = vi.fn(() => Promise.resolve('1.0.17'));
    window.__WEBSHELL_INTERNALS__ = { invoke };
    const { startDesktopUpdater } = await freshPage();
    startDesktopUpdater();
    await vi.advanceTimersByTimeAsync(12_000);
    expect(invoke).toHaveBeenCalledWith('desktop_stage_update', {});
    const saved = JSON.parse(window.localStorage.getItem(NOTIFICATIONS_STORAGE_KEY)!);
    expect(saved.state.notifications.map((notice: { id: string }) => notice.id)).toEqual(['pos-update-1.0.17']);
  });

  it('writes the warning when the bridge refuses', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    window.__WEBSHELL_INTERNALS__ = { invoke: vi.fn(() => Promise.reject(new Error('stage-failed'))) };
    const { startDesktopUpdater } = await freshPage();
    startDesktopUpdater();
    await vi.advanceTimersByTimeAsync(12_000);
    expect(warn).toHaveBeenCalledWith('[updater] background update staging failed', expect.any(Error));
  });

  it('does not touch the bridge outside the shell, even when one appears later', async () => {
    const { startDesktopUpdater } = await freshPage();
    startDesktopUpdater();
    const invoke = vi.fn(() => Promise.resolve('1.0.17'));
    window.__WEBSHELL_INTERNALS__ = { invoke };
    await vi.advanceTimersByTimeAsync(2 * FOUR_HOURS);
    expect(invoke).not.toHaveBeenCalled();
  });
});
