import { expect, it } from 'vitest';
import { render } from 'vitest-browser-svelte';
import { createRawSnippet } from 'svelte';
import ScaledArea from '../../src/core/display/ScaledArea.svelte';
import { DisplayScale } from '../../src/core/display/displayScale.svelte';

it('scales its content to its own size, designed at 1600 × 900', async () => {
  const scale = new DisplayScale();
  const screen = await render(ScaledArea, {
    scale,
    children: createRawSnippet(() => ({ render: () => '<div data-content style="width:100%;height:100%"></div>' })),
  });
  screen.container.style.cssText = 'position:fixed;left:0;top:0;width:1366px;height:768px';
  const area = screen.container.querySelector<HTMLElement>('[data-ui-viewport-scale]')!;
  await expect.poll(() => area.dataset.uiViewportScale).toBe('0.8');
  expect(area.dataset.uiViewportMode).toBe('auto');
  const content = screen.container.querySelector<HTMLElement>('[data-content]')!;
  // Laid out at 1366 / 0.8 wide, drawn back at the area's own width.
  expect(Math.abs(content.offsetWidth - 1366 / 0.8)).toBeLessThanOrEqual(1);
  expect(content.getBoundingClientRect().width).toBeCloseTo(1366, 0);

  screen.container.style.height = '400px';
  await expect.poll(() => area.dataset.uiViewportScale).toBe('0.5');
  scale.zoomIn();
  await expect.poll(() => area.dataset.uiViewportMode).toBe('manual');
  screen.container.style.height = '900px';
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  expect(area.dataset.uiViewportScale).toBe('0.6');
});
