import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ROLE_CODES, roleName, wizardChoicesFor } from '../../src/core/onboarding/wizardChoices';
import { PERMISSION_LABELS, PERMISSION_NEEDS, permissionNeed, ROLE_LABELS, roleLabel, useRoleNames } from '../../src/core/users/accessControl';

// The till answers a refused act with its own table of sentences; the page greys controls with this
// one. Both must say the same for every key.
const TILL_TABLE = readFileSync(resolve(import.meta.dirname, '../../../core/api_runtime/auth_settings/identity/permissions.h'), 'utf8');

function tillSentences(): Record<string, string> {
  const table = TILL_TABLE.slice(TILL_TABLE.indexOf('kPermissionNeeds'));
  const rows = [...table.matchAll(/\{"([a-z_.]+)",\s*"([^"]+)"\}/g)];
  return Object.fromEntries(rows.map(([, key, sentence]) => [key, sentence]));
}

describe('what each permission needs', () => {
  it('has one sentence per key, the same as the till answers', () => {
    expect(Object.keys(PERMISSION_NEEDS).sort()).toEqual(Object.keys(PERMISSION_LABELS).sort());
    expect(tillSentences()).toEqual(PERMISSION_NEEDS);
  });

  it('names what the act needs in words, never the key', () => {
    for (const [key, sentence] of Object.entries(PERMISSION_NEEDS)) {
      expect(sentence).toMatch(/^[A-Z][^.]*\.$/);
      expect(sentence).not.toContain(key);
      expect(sentence).toMatch(/needs? (a manager|the owner|a cashier or a manager)\.$/);
    }
    expect(permissionNeed('void.approve')).toBe('Voiding a sale needs a manager.');
    expect(permissionNeed('no.such.key')).toBe('This needs a permission you do not have.');
  });
});

describe('the role names', () => {
  it('are the ones the running industry gives them, as its wizard names them', () => {
    const restaurant = Object.fromEntries(ROLE_CODES.map((role) => [role, roleName(wizardChoicesFor(4), 4, role)]));
    useRoleNames(restaurant);
    expect([1, 2, 3, 4].map(roleLabel)).toEqual(['Owner', 'Restaurant Manager', 'Server', 'Kitchen / Bar Staff']);
    useRoleNames(ROLE_LABELS);
    expect(roleLabel(3)).toBe('Cashier');
  });
});
