import { describe, expect, it, vi } from 'vitest';
import { CloudReachability } from '../../src/core/status/cloudReachability';
import { PRINTER_DETECT_MS, PrinterDetection, printerCount } from '../../src/core/status/printerDetection.svelte';

function fakeWindow() {
  const listeners = new Map<string, Set<() => void>>();
  return {
    addEventListener: (type: string, listener: () => void) => {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type)!.add(listener);
    },
    removeEventListener: (type: string, listener: () => void) => listeners.get(type)?.delete(listener),
    fire: (type: string) => listeners.get(type)?.forEach((listener) => listener()),
    navigator: { onLine: true },
  };
}

describe('the printer chip’s detection', () => {
  function detection(list: () => Promise<unknown>, focused = true, chosenReady = async (listed: unknown) => Array.isArray(listed) && listed.length > 0) {
    vi.useFakeTimers();
    const win = fakeWindow();
    const notify = vi.fn();
    const warn = vi.fn();
    const listed = vi.fn(list);
    const printer = new PrinterDetection({
      window: win as unknown as Window,
      hasFocus: () => focused,
      setInterval: (handler, ms) => setInterval(handler, ms),
      clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
      list: listed,
      chosenReady,
      notify,
      warn,
    });
    return { printer, win, notify, warn, listed };
  }

  it('detects at once and every 45 s while the window is focused, and stops while it is blurred', async () => {
    const { printer, win, listed } = detection(async () => [{ name: 'TM-T20' }]);
    expect(printer.state).toBe('checking');
    const stop = printer.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(printer.state).toBe('ready');
    await vi.advanceTimersByTimeAsync(PRINTER_DETECT_MS);
    expect(listed).toHaveBeenCalledTimes(2);
    win.fire('blur');
    await vi.advanceTimersByTimeAsync(PRINTER_DETECT_MS * 3);
    expect(listed).toHaveBeenCalledTimes(2);
    win.fire('focus');
    expect(listed).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(PRINTER_DETECT_MS);
    expect(listed).toHaveBeenCalledTimes(4);
    stop();
    await vi.advanceTimersByTimeAsync(PRINTER_DETECT_MS * 2);
    expect(listed).toHaveBeenCalledTimes(4);
    vi.useRealTimers();
  });

  it('starts no timer when the window opens without the focus', async () => {
    const { printer, listed } = detection(async () => [], false);
    printer.start();
    await vi.advanceTimersByTimeAsync(PRINTER_DETECT_MS * 2);
    expect(listed).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });

  it('raises one notice on a failed detection and none for an empty list', async () => {
    const failing = detection(async () => {
      throw new Error('The thermal printer plug-in is not available yet');
    });
    await failing.printer.detect();
    expect(failing.printer.state).toBe('missing');
    expect(failing.warn).toHaveBeenCalledWith('Printer detection failed');
    expect(failing.notify).toHaveBeenCalledTimes(1);
    expect(failing.notify.mock.calls[0][0]).toMatchObject({
      id: 'system-printer-detection-failed',
      title: 'Printer detection failed',
      severity: 'warning',
      category: 'fiscal-printer',
      actionLabel: 'Open settings',
      actionPath: '/dashboard/settings',
    });
    const empty = detection(async () => ({ printers: [] }));
    await empty.printer.detect();
    expect(empty.printer.state).toBe('missing');
    expect(empty.notify).not.toHaveBeenCalled();
    vi.useRealTimers();
  });

  it('counts a list, or the printers or ports of an object', () => {
    expect([printerCount([1, 2]), printerCount({ printers: [1] }), printerCount({ ports: [1, 2, 3] }), printerCount(null), printerCount({})]).toEqual([
      2, 1, 3, 0, 0,
    ]);
  });
});

describe('the cloud reachability flag', () => {
  it('takes only booleans, turns false on the offline event, and stays false when the network returns', () => {
    const win = fakeWindow();
    const cloud = new CloudReachability(() => win);
    expect(cloud.value).toBeNull();
    cloud.set('true');
    cloud.set(1);
    expect(cloud.value).toBeNull();
    expect(cloud.shouldWaitForCloud(true)).toBe(true);
    cloud.set(true);
    win.fire('offline');
    expect([cloud.value, cloud.isOffline(), cloud.shouldWaitForCloud(true)]).toEqual([false, true, false]);
    win.fire('online');
    expect(cloud.value).toBe(false);
    cloud.set(true);
    expect(cloud.isOffline()).toBe(false);
    expect(cloud.shouldWaitForCloud(false)).toBe(false);
  });

  it('is offline while the page reports no network, whatever the flag says', () => {
    const win = fakeWindow();
    const cloud = new CloudReachability(() => win);
    cloud.set(true);
    win.navigator.onLine = false;
    expect(cloud.isOffline()).toBe(true);
  });
});
