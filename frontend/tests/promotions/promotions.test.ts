import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createPromotionsApi } from '../../src/core/api/resources/promotions';
import {
  emptyPromotionForm,
  hasRuleConfig,
  promotionBody,
  promotionLine,
  promotionTypeLabel,
  type PromotionForm,
} from '../../src/core/screens/promotions/promotionForm';
import PromotionsScreen from '../../src/core/screens/promotions/PromotionsScreen.svelte';

const form = (changes: Partial<PromotionForm>): PromotionForm => ({ ...emptyPromotionForm(), ...changes });

describe('the create body', () => {
  it.each([
    ['type 2, no product ids', { type: 2 }, { type: 2, value: 10, minimumSubtotal: 0, isActive: true }],
    [
      'type 3, ids with a blank one',
      { type: 3, productIds: 'a, ,b' },
      { productId: 'a', ruleConfig: { eligibleProductIds: ['a', 'b'] } },
    ],
    [
      'type 6 with empty quantities',
      { type: 6, productIds: 'a', buyQuantity: '', getQuantity: '' },
      { productId: 'a', ruleConfig: { buyQuantity: 1, getQuantity: 1, eligibleProductIds: ['a'] } },
    ],
    ['type 7 with an empty bundle', { type: 7, bundleQuantity: '' }, { ruleConfig: { bundleQuantity: 2 } }],
    [
      'type 8',
      { type: 8, value: '50', minimumSubtotal: '1000' },
      { ruleConfig: { thresholdTiers: [{ minimumSubtotal: 1000, discountAmount: 50 }] } },
    ],
    [
      'type 9',
      { type: 9, value: '15', minimumSubtotal: '200' },
      { ruleConfig: { thresholdTiers: [{ minimumSubtotal: 200, discountPercent: 15 }] } },
    ],
    ['type 10 without a segment', { type: 10, value: '5' }, { ruleConfig: { memberDiscountPercent: 5 } }],
    [
      'type 10 with a segment',
      { type: 10, value: '5', customerSegment: 'gold' },
      { ruleConfig: { memberDiscountPercent: 5, customerSegment: 'gold' } },
    ],
    ['no coupon, empty value', { couponCode: '', value: '' }, { value: 0, isActive: true }],
  ])('%s', (_name, changes, expected) => {
    const body = promotionBody(form(changes));
    expect(body).toMatchObject(expected);
    if (!('productId' in expected)) expect(body).not.toHaveProperty('productId');
    if (!('ruleConfig' in expected)) expect(body).not.toHaveProperty('ruleConfig');
    expect(body).not.toHaveProperty('couponCode');
    // The whole configuration, so a key that should be left out fails here.
    if ('ruleConfig' in expected) expect(body.ruleConfig).toEqual(expected.ruleConfig);
  });

  it('sends a typed coupon trimmed', () => {
    expect(promotionBody(form({ couponCode: ' SAVE10 ', type: 1 })).couponCode).toBe('SAVE10');
  });
});

describe('the list lines', () => {
  it('labels the ten types and names any other by its number', () => {
    expect(promotionTypeLabel(1)).toBe('Order amount off');
    expect(promotionTypeLabel(10)).toBe('Member pricing');
    expect(promotionTypeLabel(42)).toBe('Type 42');
  });

  it('reads the coupon, type, value and state, and notes a stored rule configuration', () => {
    expect(promotionLine({ couponCode: 'SAVE10', type: 1, value: 10, isActive: true })).toBe('SAVE10 · Order amount off · Value 10 · Active');
    expect(promotionLine({ type: 8, value: 5, isActive: 0 })).toBe('No coupon · Threshold amount off · Value 5 · Inactive');
    expect(hasRuleConfig({ ruleConfig: '{"thresholdTiers":[]}' })).toBe(true);
    expect(hasRuleConfig({ ruleConfig: '' })).toBe(false);
    expect(hasRuleConfig({ ruleConfig: null })).toBe(false);
  });
});

describe('the promotions screen', () => {
  let view: ReturnType<typeof mount> | null = null;
  beforeEach(() => vi.useFakeTimers());
  afterEach(async () => {
    if (view) await unmount(view);
    view = null;
    document.body.innerHTML = '';
    vi.useRealTimers();
  });

  async function settle() {
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(0);
      flushSync();
    }
  }

  function open(canManage: boolean) {
    const http = axios.create();
    const mock = new MockAdapter(http);
    const target = document.createElement('div');
    document.body.append(target);
    view = mount(PromotionsScreen, {
      target,
      props: { api: createPromotionsApi({ http } as unknown as ApiClient), readError: screenMessage, canManage },
    });
    return { mock, target };
  }
  const button = (root: ParentNode, name: string) =>
    [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === name) as HTMLButtonElement;
  const input = (root: ParentNode, label: string) => root.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
  function type(field: HTMLInputElement, value: string) {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  }

  it('asks for inactive rules too and disables creating without promotions.manage', async () => {
    const { mock, target } = open(false);
    mock.onGet('/promotions').reply(200, []);
    await settle();
    expect(mock.history.get[0].params).toEqual({ includeInactive: true });
    expect(button(target, 'Create promotion').disabled).toBe(true);
  });

  it('keeps the typed form and shows the till\'s sentence when a create is refused', async () => {
    const { mock, target } = open(true);
    mock.onGet('/promotions').reply(200, []);
    mock.onPost('/promotions').reply(400, { error: 'invalid_promotion', message: 'Name is required' });
    await settle();
    type(input(target, 'Coupon code'), 'SAVE10');
    button(target, 'Create promotion').click();
    await settle();
    expect(target.querySelector('[data-pos-promotions-notice]')?.textContent?.trim()).toBe('Name is required');
    expect(input(target, 'Coupon code').value).toBe('SAVE10');
  });

  it('shows the loading failure in the red box', async () => {
    const { mock, target } = open(true);
    mock.onGet('/promotions').reply(501, { error: 'native_api_endpoint_not_ported' });
    await settle();
    expect(target.querySelector('[data-pos-promotions-error]')?.textContent?.trim()).not.toBe('');
  });
});
