import { beforeEach, describe, expect, it } from 'vitest';
import { startBoot } from '../../src/boot/startBoot';
import { resetPage } from './fakes';

beforeEach(resetPage);

describe('start', () => {
  it('ends with "Missing #root" and keeps the boot screen when the page has no mount point', async () => {
    document.getElementById('root')!.remove();
    await expect(startBoot()).rejects.toThrow('Missing #root');
    expect(document.querySelector('[data-pos-boot-screen]')!.hasAttribute('hidden')).toBe(false);
  });
});
