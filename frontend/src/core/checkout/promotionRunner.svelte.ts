import type { AppliedPromotion, PromotionAnswer, PromotionRequest, PromotionsApi } from '../api/resources/promotions';
import type { CustomerSummary } from '../api/resources/customers';
import type { CartStore } from './cartStore.svelte';
import { customerSegment } from './customerAttach.svelte';

// The retail promotions of the basket: asked for shortly after the basket stops changing, only the
// newest answer counts, and its amount becomes the cart's discount unless a percentage is set.

export const PROMOTION_DELAY_MS = 200;

export interface PromotionRunnerDeps {
  api: PromotionsApi;
  cart: CartStore;
  coupon(): string;
  customer(): CustomerSummary | null;
}

export function promotionRequest(cart: CartStore, coupon: string, customer: CustomerSummary | null): PromotionRequest {
  const code = coupon.trim().toUpperCase();
  const member = cart.customerId !== undefined;
  const segment = member ? customerSegment(customer) : undefined;
  return {
    ...(code !== '' ? { couponCode: code } : {}),
    subtotalAmount: cart.getSubtotal(),
    items: cart.items.map((line) => ({ productId: line.productId, unitPrice: line.unitPrice, quantity: line.quantity })),
    isMember: member,
    ...(segment !== undefined ? { customerSegment: segment } : {}),
  };
}

// The lines under "Promotion applied".
export function promotionExplanations(answer: PromotionAnswer): string[] {
  if (answer.explanationLines.length > 0) return answer.explanationLines;
  return answer.appliedPromotions
    .map((entry: AppliedPromotion) => entry.explanation)
    .filter((line): line is string => typeof line === 'string' && line !== '');
}

export class PromotionRunner {
  result = $state.raw<PromotionAnswer | null>(null);

  readonly #deps: PromotionRunnerDeps;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #generation = 0;

  constructor(deps: PromotionRunnerDeps) {
    this.#deps = deps;
  }

  // Called on every change of lines, coupon, discounts, customer or subtotal.
  schedule(): void {
    this.#cancel();
    const generation = this.#generation;
    const cart = this.#deps.cart;
    if (cart.items.length === 0) {
      this.result = null;
      this.#dropAmount();
      return;
    }
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#run(generation);
    }, PROMOTION_DELAY_MS);
  }

  reset(): void {
    this.#cancel();
    this.result = null;
  }

  dispose(): void {
    this.#cancel();
  }

  async #run(generation: number): Promise<void> {
    const cart = this.#deps.cart;
    const body = promotionRequest(cart, this.#deps.coupon(), this.#deps.customer());
    try {
      const answer = await this.#deps.api.calculate(body);
      if (generation !== this.#generation) return;
      this.result = answer;
      if (cart.discountPercent <= 0 && cart.discountAmount !== answer.discountAmount) cart.setDiscount(answer.discountAmount);
    } catch {
      if (generation !== this.#generation) return;
      this.result = null;
      this.#dropAmount();
    }
  }

  // A promotion's amount never outlives it; a percentage the cashier typed stays.
  #dropAmount(): void {
    const cart = this.#deps.cart;
    if (cart.discountPercent <= 0 && cart.discountAmount !== 0) cart.setDiscount(0);
  }

  #cancel(): void {
    this.#generation++;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
