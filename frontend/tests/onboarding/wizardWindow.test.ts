import { describe, expect, it, vi } from 'vitest';
import { growWizardWindow, WIZARD_HEIGHT, WIZARD_WIDTH } from '../../src/core/onboarding/wizardWindow';

describe('the wizard window', () => {
  it('grows by what the step lacks, at least 960 wide, and is centred again; a step that fits changes nothing', async () => {
    const cases: Array<[number, { width: number; height: number }, [number, number] | null]> = [
      [0, { width: 960, height: 720 }, null],
      [-30, { width: 960, height: 720 }, null],
      [118.4, { width: 960, height: 720 }, [960, 839]],
      [40, { width: 1100, height: 740 }, [1100, 780]],
      // Measured in the boot window before the wizard's own size landed: the window keeps that size.
      [110, { width: 560, height: 360 }, [960, 720]],
    ];
    for (const [overflow, viewport, size] of cases) {
      const calls: string[] = [];
      const shellWindow = {
        setSize: vi.fn(async (next: { width: number; height: number }) => void calls.push(`size ${next.width}x${next.height}`)),
        center: vi.fn(async () => void calls.push('center')),
      };
      const asked = { width: WIZARD_WIDTH, height: WIZARD_HEIGHT };
      const grew = await growWizardWindow({ overflow: () => overflow, viewport: () => viewport, asked, window: () => shellWindow });
      expect(grew).toBe(size !== null);
      expect(calls).toEqual(size ? [`size ${size[0]}x${size[1]}`, 'center'] : []);
    }
  });

  it('never asks for less than it asked before', async () => {
    const sizes: string[] = [];
    const shellWindow = { setSize: async (next: { width: number; height: number }) => void sizes.push(`${next.width}x${next.height}`), center: async () => {} };
    const asked = { width: WIZARD_WIDTH, height: WIZARD_HEIGHT };
    const grow = (overflow: number, height: number) =>
      growWizardWindow({ overflow: () => overflow, viewport: () => ({ width: 960, height }), asked, window: () => shellWindow });
    await grow(200, 720);
    // A later measurement taken while the window was still at its first size.
    await grow(50, 720);
    expect(sizes).toEqual(['960x920', '960x920']);
  });
});
