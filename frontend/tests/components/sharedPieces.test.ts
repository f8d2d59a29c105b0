import { afterEach, expect, it } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { selectOnFocus } from '../../src/core/focus/selectOnFocus';
import HeaderBar from '../../src/core/layout/HeaderBar.svelte';

afterEach(() => {
  document.body.querySelectorAll('[data-test-input]').forEach((el) => el.remove());
});

it('selects the whole text of an input when it gains the focus', async () => {
  const input = document.createElement('input');
  input.dataset.testInput = '';
  input.value = '125.50';
  input.style.cssText = 'position:fixed;left:20px;top:20px;width:200px';
  document.body.appendChild(input);
  const stop = selectOnFocus(input);
  const selection = () => input.value.slice(input.selectionStart ?? 0, input.selectionEnd ?? 0);

  await userEvent.click(input);
  expect(selection()).toBe('125.50');
  // A second click inside the focused field places the caret as usual.
  await userEvent.click(input, { position: { x: 5, y: 5 } });
  expect(selection()).toBe('');
  input.blur();
  input.focus();
  expect(selection()).toBe('125.50');
  stop();
});

it('shows the header band\'s description and pills, the emphasised one green', async () => {
  const screen = await render(HeaderBar, {
    description: 'Open and close the till, record cash movements, and reconcile expected cash.',
    pills: [
      { label: 'Reg', value: 'R-1' },
      { label: 'Cash', value: '1,200.00', emphasis: true },
    ],
  });
  const band = screen.container.querySelector<HTMLElement>('[data-pos-header-bar]')!;
  expect(band.textContent).toContain('Open and close the till');
  const pills = [...band.querySelectorAll<HTMLElement>('.rounded-full')];
  expect(pills.map((pill) => pill.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['Reg R-1', 'Cash 1,200.00']);
  expect(pills[1].dataset.emphasis).toBe('true');
  expect(getComputedStyle(band.querySelector('p')!).textOverflow).toBe('ellipsis');
});
