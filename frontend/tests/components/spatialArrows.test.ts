import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { userEvent } from 'vitest/browser';
import { spatialArrows } from '../../src/core/focus/spatialArrows';

// A 3 × 3 grid of 80 × 40 buttons, 20 px apart; b01 is disabled and b21 has no size. Right of
// it, level with the top row, an input and a button under the opt-out attribute; further
// right, outside the container, one more button.
function layGrid(): HTMLElement {
  const at = (col: number, row: number) => `position:absolute;left:${col * 100}px;top:${row * 60}px;width:80px;height:40px`;
  const cells = [0, 1, 2].flatMap((row) =>
    [0, 1, 2].map((col) => {
      const id = `b${row}${col}`;
      if (id === 'b01') return `<button id="${id}" style="${at(col, row)}" disabled>${id}</button>`;
      if (id === 'b21') return `<button id="${id}" style="${at(col, row)};width:0;height:0;padding:0;border:0"></button>`;
      return `<button id="${id}" style="${at(col, row)}">${id}</button>`;
    }),
  );
  document.body.innerHTML = `
    <div id="grid" style="position:absolute;left:20px;top:20px;width:600px;height:200px">
      ${cells.join('')}
      <input id="text" value="abc" style="${at(4, 0)}" />
      <div data-pos-no-spatial-arrows><button id="opted-out" style="${at(5, 0)}">x</button></div>
    </div>
    <button id="outside" style="position:absolute;left:700px;top:20px;width:80px;height:40px">out</button>`;
  return document.getElementById('grid')!;
}

const focused = () => document.activeElement?.id;

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  stop = undefined;
  document.body.innerHTML = '';
});

describe('arrow-key focus movement', () => {
  beforeEach(() => {
    stop = spatialArrows(layGrid());
  });

  it('moves to the nearest control in the pressed direction', async () => {
    document.getElementById('b11')!.focus();
    await userEvent.keyboard('{ArrowRight}');
    expect(focused()).toBe('b12');
    await userEvent.keyboard('{ArrowLeft}{ArrowLeft}');
    expect(focused()).toBe('b10');
    await userEvent.keyboard('{ArrowDown}');
    expect(focused()).toBe('b20');
  });

  it('does nothing where no control lies in that direction', async () => {
    document.getElementById('b22')!.focus();
    await userEvent.keyboard('{ArrowDown}');
    expect(focused()).toBe('b22');
  });

  it('never lands on the disabled or the zero-size button', async () => {
    const reached = new Set<string>();
    for (const start of ['b00', 'b02', 'b10', 'b11', 'b12', 'b20', 'b22']) {
      for (const key of ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']) {
        document.getElementById(start)!.focus();
        await userEvent.keyboard(`{${key}}`);
        reached.add(focused()!);
      }
    }
    expect(reached.has('b01')).toBe(false);
    expect(reached.has('b21')).toBe(false);
    // From the centre, up and down go around the missing neighbours.
    document.getElementById('b11')!.focus();
    await userEvent.keyboard('{ArrowUp}');
    expect(['b00', 'b02']).toContain(focused());
  });

  it.each([
    { name: 'in a text field', start: 'text', keys: '{ArrowRight}' },
    { name: 'with Alt held', start: 'b11', keys: '{Alt>}{ArrowRight}{/Alt}' },
    { name: 'under the opt-out attribute', start: 'opted-out', keys: '{ArrowLeft}' },
    { name: 'from outside the container', start: 'outside', keys: '{ArrowLeft}' },
  ])('leaves the focus alone $name', async ({ start, keys }) => {
    document.getElementById(start)!.focus();
    await userEvent.keyboard(keys);
    expect(focused()).toBe(start);
  });
});

it('moves the focus in from outside when the container asks for it', async () => {
  stop = spatialArrows(layGrid(), { includeOutside: true });
  document.getElementById('outside')!.focus();
  await userEvent.keyboard('{ArrowRight}');
  // From the first candidate (b00): b11, a step right and down, scores below b02, two steps right.
  expect(focused()).toBe('b11');
});
