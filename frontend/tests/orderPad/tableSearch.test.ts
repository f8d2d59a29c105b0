import { describe, expect, it } from 'vitest';
import { namesOne, tableNamed, tablesMatching } from '../../src/core/orderPad/tableSearch';

const tables = [{ name: 'T1' }, { name: 'T 2' }, { name: 'Patio 10' }];

describe('finding a table by what was typed', () => {
  it.each([
    ['T1', ['T1']],
    ['t 1', ['T1']],
    ['T2', ['T 2']],
    ['1', ['T1', 'Patio 10']],
    ['', ['T1', 'T 2', 'Patio 10']],
    ['T3', []],
  ])('"%s" lists %j', (typed, names) => {
    expect(tablesMatching(tables, typed).map((table) => table.name)).toEqual(names);
  });

  it('picks a table only by its whole name, and knows a listed name', () => {
    expect(tableNamed(tables, ' t1 ')?.name).toBe('T1');
    expect(tableNamed(tables, 'T2')?.name).toBe('T 2');
    expect(tableNamed(tables, 'T')).toBeUndefined();
    expect(tableNamed(tables, '  ')).toBeUndefined();
    expect([namesOne(['T 2'], 't2'), namesOne(['T 2'], 'T 22')]).toEqual([true, false]);
  });
});
