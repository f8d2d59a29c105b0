import { describe, expect, it } from 'vitest';
import { logPageRecovered, takePageRecovered } from '../../src/core/shell/pageRecovery';

describe('a page the window reloaded after a crash', () => {
  it('says so once, and only when the window marked it', () => {
    const page: Record<string, unknown> = { __POS_PAGE_RECOVERED__: true };
    expect(takePageRecovered(page)).toBe(true);
    expect(takePageRecovered(page)).toBe(false);
    expect(takePageRecovered({ __POS_PAGE_RECOVERED__: 'yes' })).toBe(false);
    expect(takePageRecovered({})).toBe(false);
  });

  it('tells the till\'s log the sentence it showed', () => {
    const lines: string[] = [];
    logPageRecovered({ __POS_DEBUG_LOG__: (line) => lines.push(line) });
    expect(lines).toEqual(['page reloaded after a crash: The window stopped unexpectedly and was reloaded. Everything saved before is kept.']);
    expect(() => logPageRecovered({})).not.toThrow();
  });
});
