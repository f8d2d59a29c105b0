import { describe, expect, it, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import SelectField from '../../src/core/forms/SelectField.svelte';

const OPTIONS = [
  { value: 'a', label: 'Apple' },
  { value: 'b', label: 'Banana', disabled: true },
  { value: 'c', label: 'Cherry' },
  { value: 'd', label: 'Date' },
];

const list = () => document.querySelector<HTMLElement>('[data-pos-select-list]');
const highlighted = () => list()?.querySelector('[data-highlighted="true"]')?.textContent?.trim();

async function openField(props: Record<string, unknown> = {}) {
  const onChange = vi.fn();
  const screen = await render(SelectField, { options: OPTIONS, onChange, 'aria-label': 'Fruit', ...props });
  const field = screen.getByRole('combobox', { name: 'Fruit' });
  (field.element() as HTMLElement).focus();
  return { screen, field: field.element() as HTMLElement, onChange };
}

describe('select field', () => {
  it('opens with ArrowDown and cycles over the enabled options only', async () => {
    const { field } = await openField();
    await userEvent.keyboard('{ArrowDown}');
    expect(list()).not.toBeNull();
    // The list hangs on the body, outside whatever holds the field.
    expect(list()!.parentElement).toBe(document.body);
    expect(highlighted()).toBe('Apple');
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      await userEvent.keyboard('{ArrowDown}');
      seen.push(highlighted()!);
    }
    expect(seen).toEqual(['Cherry', 'Date', 'Apple']);
    await userEvent.keyboard('{ArrowUp}');
    expect(highlighted()).toBe('Date');
    await userEvent.keyboard('{Home}');
    expect(highlighted()).toBe('Apple');
    await userEvent.keyboard('{End}');
    expect(highlighted()).toBe('Date');
    expect(document.activeElement).toBe(field);
  });

  it('picks with Enter, closes, and gives the focus back to the field', async () => {
    const { field, onChange } = await openField({ value: 'c' });
    await userEvent.keyboard('{Enter}');
    expect(highlighted()).toBe('Cherry');
    await userEvent.keyboard('{ArrowDown}{Enter}');
    expect(onChange).toHaveBeenCalledWith('d');
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(field);
  });

  it('closes with Escape without picking, and on a press outside', async () => {
    const { field, onChange } = await openField();
    await userEvent.keyboard('{ArrowDown}{ArrowDown}{Escape}');
    expect(list()).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(field);
    await userEvent.click(field);
    expect(list()).not.toBeNull();
    await userEvent.click(document.body, { position: { x: 5, y: 700 } });
    expect(list()).toBeNull();
  });

  it('picks with a click and marks the chosen option', async () => {
    const { screen, onChange } = await openField({ value: 'a' });
    await userEvent.keyboard('{ArrowDown}');
    expect(list()!.querySelector('[aria-selected="true"]')?.textContent?.trim()).toBe('Apple');
    await userEvent.click(screen.getByRole('option', { name: 'Cherry' }));
    expect(onChange).toHaveBeenCalledWith('c');
    await userEvent.keyboard('{ArrowDown}');
    await userEvent.click(screen.getByRole('option', { name: 'Banana' }), { force: true });
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('searches, and offers to create what matches no option', async () => {
    const onCreateOption = vi.fn(() => Promise.resolve());
    const onQueryChange = vi.fn();
    const { screen, field } = await openField({ searchable: true, onCreateOption, onQueryChange });
    await userEvent.keyboard('{ArrowDown}');
    const search = screen.getByPlaceholder('Search...');
    expect(document.activeElement).toBe(search.element());
    await userEvent.keyboard('an');
    expect([...list()!.querySelectorAll('[role="option"]')].map((el) => el.textContent?.trim())).toEqual(['Banana']);
    expect(onQueryChange).toHaveBeenLastCalledWith('an');
    await userEvent.fill(search, 'XY');
    await expect.element(screen.getByText('No matches.')).toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: 'Add "XY"' }));
    expect(onCreateOption).toHaveBeenCalledWith('XY');
    expect(list()).toBeNull();
    expect(document.activeElement).toBe(field);
  });

  it('creates with Enter when nothing is highlighted', async () => {
    const onCreateOption = vi.fn();
    await openField({ searchable: true, onCreateOption, createOptionLabel: 'New fruit' });
    await userEvent.keyboard('{ArrowDown}');
    await userEvent.keyboard(' Kiwi ');
    expect(list()!.textContent).toContain('New fruit "Kiwi"');
    await userEvent.keyboard('{Enter}');
    expect(onCreateOption).toHaveBeenCalledWith('Kiwi');
  });

  it('opens its list above when the field sits 100 px above the window\'s bottom', async () => {
    const screen = await render(SelectField, { options: OPTIONS, onChange: () => {}, 'aria-label': 'Fruit' });
    screen.container.style.cssText = 'position:fixed;left:40px;bottom:100px;width:240px';
    const field = screen.getByRole('combobox').element() as HTMLElement;
    field.focus();
    await userEvent.keyboard('{ArrowDown}');
    const fieldBox = field.getBoundingClientRect();
    const listBox = list()!.getBoundingClientRect();
    expect(list()!.dataset.placement).toBe('above');
    expect(listBox.bottom).toBeCloseTo(fieldBox.top - 4, 0);
    expect(listBox.width).toBeGreaterThanOrEqual(fieldBox.width - 0.5);
  });
});
