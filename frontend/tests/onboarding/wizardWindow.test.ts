import { describe, expect, it, vi } from 'vitest';
import { growWizardWindow } from '../../src/core/onboarding/wizardWindow';

describe('the wizard window', () => {
  it('grows by what the step lacks, at least 960 wide, and is centred again; a step that fits changes nothing', async () => {
    const cases: Array<[number, { width: number; height: number }, [number, number] | null]> = [
      [0, { width: 960, height: 720 }, null],
      [-30, { width: 960, height: 720 }, null],
      [118.4, { width: 960, height: 720 }, [960, 839]],
      [40, { width: 800, height: 600 }, [960, 640]],
    ];
    for (const [overflow, viewport, size] of cases) {
      const calls: string[] = [];
      const shellWindow = {
        setSize: vi.fn(async (next: { width: number; height: number }) => void calls.push(`size ${next.width}x${next.height}`)),
        center: vi.fn(async () => void calls.push('center')),
      };
      const grew = await growWizardWindow({ overflow: () => overflow, viewport: () => viewport, window: () => shellWindow });
      expect(grew).toBe(size !== null);
      expect(calls).toEqual(size ? [`size ${size[0]}x${size[1]}`, 'center'] : []);
    }
  });
});
