import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  autoScaleFor,
  DisplayScale,
  parseStoredScale,
  SCALE_STORAGE_KEY,
} from '../../src/core/display/displayScale.svelte';

beforeEach(() => window.localStorage.clear());

describe('display scale', () => {
  it.each([
    { width: 1366, height: 768, scale: 0.8 },
    { width: 1920, height: 1080, scale: 1 },
    { width: 3200, height: 1800, scale: 1 },
    { width: 700, height: 400, scale: 0.5 },
    { width: 0, height: 0, scale: 1 },
    { width: 1600, height: -5, scale: 1 },
    // 1280 / 1600 is 0.8 exactly, which a float holds as 7.999… steps: the tolerance keeps it.
    { width: 1280, height: 720, scale: 0.8 },
  ])('auto-fits $width × $height at $scale', ({ width, height, scale }) => {
    expect(autoScaleFor(width, height)).toBe(scale);
    const display = new DisplayScale();
    display.recompute(width, height);
    expect(display.scale).toBe(scale);
  });

  it.each([
    { stored: '{"mode":"manual","scale":1.17}', mode: 'manual', scale: 1.2 },
    { stored: '{"mode":"auto","scale":0.64}', mode: 'auto', scale: 0.6 },
    { stored: '{"mode":"manual","scale":3}', mode: 'manual', scale: 1.25 },
    { stored: '{"mode":"zoom","scale":1}', mode: 'auto', scale: 1 },
    { stored: '{"mode":"manual","scale":"1.1"}', mode: 'auto', scale: 1 },
    { stored: 'not json', mode: 'auto', scale: 1 },
  ])('reads the stored $stored as $mode $scale', ({ stored, mode, scale }) => {
    const display = new DisplayScale(parseStoredScale(stored));
    expect([display.mode, display.scale]).toEqual([mode, scale]);
  });

  it('reads the stored choice when the page loads', async () => {
    window.localStorage.setItem(SCALE_STORAGE_KEY, '{"mode":"manual","scale":0.9}');
    vi.resetModules();
    const { displayScale } = await import('../../src/core/display/displayScale.svelte');
    expect([displayScale.mode, displayScale.scale]).toEqual(['manual', 0.9]);
  });

  it('zooms in by steps to 1.25, then no further, storing each choice', () => {
    const display = new DisplayScale();
    const steps: number[] = [];
    for (let i = 0; i < 3; i++) {
      display.zoomIn();
      steps.push(display.scale);
    }
    expect(steps).toEqual([1.1, 1.2, 1.25]);
    expect(display.canZoomIn).toBe(false);
    expect(JSON.parse(window.localStorage.getItem(SCALE_STORAGE_KEY)!)).toEqual({ mode: 'manual', scale: 1.25 });
  });

  it('zooms out one step from 1.25, halfway between two steps', () => {
    const display = new DisplayScale({ mode: 'manual', scale: 1.25 });
    display.zoomOut();
    expect(display.scale).toBe(1.2);
  });

  it('zooms out from 0.6 to 0.5, then no further', () => {
    const display = new DisplayScale({ mode: 'manual', scale: 0.6 });
    expect(display.canZoomOut).toBe(true);
    display.zoomOut();
    expect(display.scale).toBe(0.5);
    expect(display.canZoomOut).toBe(false);
  });

  it('keeps a manual zoom through recomputes and resets to the window\'s fit', () => {
    const display = new DisplayScale({ mode: 'manual', scale: 1.2 });
    display.recompute(700, 400);
    expect(display.scale).toBe(1.2);
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(1366);
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(768);
    display.resetToAutoFit();
    expect([display.mode, display.scale]).toEqual(['auto', 0.8]);
    expect(JSON.parse(window.localStorage.getItem(SCALE_STORAGE_KEY)!)).toEqual({ mode: 'auto', scale: 0.8 });
  });
});
