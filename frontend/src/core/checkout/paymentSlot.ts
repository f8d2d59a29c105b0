// What the checkout's keys and sections reach of the payment section once it is mounted: the cart
// panel's keys (F8, F10, Alt+1 … Alt+7, Ctrl+Enter) call these and do nothing before it is.
export interface PaymentSectionHandle {
  focusMethodSelector(): void;
  focusCompleteButton(): void;
  selectMethod(method: number): void;
  complete(): void;
}

export class PaymentSlot {
  handle: PaymentSectionHandle | undefined = undefined;

  focusMethodSelector(): void {
    this.handle?.focusMethodSelector();
  }
  focusCompleteButton(): void {
    this.handle?.focusCompleteButton();
  }
  selectMethod(method: number): void {
    this.handle?.selectMethod(method);
  }
  complete(): void {
    this.handle?.complete();
  }
}
