import { describe, expect, it } from 'vitest';
import { tierName } from '../../src/core/format/tierName';

describe("a customer's tier on screen", () => {
  it.each([
    ['Gold', 'Gold'],
    [' Bronze ', 'Bronze'],
    ['1', ''],
    [1, ''],
    ['', ''],
    [null, ''],
  ])('%j reads %j', (value, name) => {
    expect(tierName(value)).toBe(name);
  });
});
