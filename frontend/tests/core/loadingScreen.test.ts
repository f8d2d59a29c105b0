import { flushSync, mount, unmount } from 'svelte';
import { beforeEach, describe, expect, it } from 'vitest';
import LoadingScreen from '../../src/core/loading/LoadingScreen.svelte';
import { resetPage } from '../boot/fakes';

beforeEach(resetPage);

const bootScreen = () => document.querySelector<HTMLElement>('[data-pos-boot-screen]');
const hidden = () => bootScreen()!.hasAttribute('hidden');

function showLoading() {
  const target = document.createElement('div');
  document.body.append(target);
  const view = mount(LoadingScreen, { target, props: { title: 'Loading settings' } });
  flushSync();
  return { view, target };
}

describe('loading screen', () => {
  it('keeps the boot screen while any of two loading views lives, and hides it with the last', async () => {
    bootScreen()!.setAttribute('hidden', '');
    bootScreen()!.setAttribute('aria-hidden', 'true');
    const first = showLoading();
    const second = showLoading();
    expect(hidden()).toBe(false);
    expect(bootScreen()!.hasAttribute('aria-hidden')).toBe(false);
    expect(window.__POS_BOOT_SCREEN_ACTIVE_COUNT).toBe(2);
    expect(first.target.textContent).toBe('');

    await unmount(first.view);
    expect(hidden()).toBe(false);
    await unmount(second.view);
    expect(hidden()).toBe(true);
    expect(bootScreen()!.getAttribute('aria-hidden')).toBe('true');
    expect(window.__POS_BOOT_SCREEN_ACTIVE_COUNT).toBe(0);
  });

  it('draws its own copy of the boot screen, with its own texts, where the page has none', async () => {
    bootScreen()!.remove();
    const { view, target } = showLoading();
    expect(target.textContent).toContain('Loading POS');
    expect(target.textContent).toContain('Starting POS services...');
    expect(target.textContent).not.toContain('Loading settings');
    expect(window.__POS_BOOT_SCREEN_ACTIVE_COUNT).toBeUndefined();
    await unmount(view);
  });
});
