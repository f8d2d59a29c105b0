// What the window remembers about orders completed in it, and the event other screens follow.

export const COMPLETED_ORDER_IDS_KEY = 'pos-completed-order-ids';
export const CHECKOUT_RESUME_ORDER_KEY = 'pos-checkout-resume-order-id';
export const RESTAURANT_RESUME_ORDER_KEY = 'restaurant-order-pad-resume-order-id';
export const ACTIVE_CHECKOUT_ORDER_KEY = 'pos-active-checkout-order-id';
export const ORDER_PAD_STATE_PREFIX = 'restaurant-order-pad-state-v2:';
export const ORDER_COMPLETED_EVENT = 'pos:order-completed';
const KEPT_COMPLETED_IDS = 50;

export interface OrderCompletedDetail {
  orderId: string;
}

function attempt<T>(work: () => T, fallback: T): T {
  try {
    return work();
  } catch {
    return fallback;
  }
}

function storedIds(storage: Storage): string[] {
  return attempt(() => {
    const list = JSON.parse(storage.getItem(COMPLETED_ORDER_IDS_KEY) ?? '[]') as unknown;
    return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : [];
  }, []);
}

interface OrderPadState {
  activeOrderTabId?: unknown;
  orderTabs?: unknown;
  [key: string]: unknown;
}

// A saved order-pad state without the tabs that edit the order: the same text when none does,
// null when no tab is left.
function withoutTabsEditing(text: string | null, orderId: string): string | null | undefined {
  if (text === null) return undefined;
  const state = attempt(() => JSON.parse(text) as OrderPadState | null, null);
  if (!state || typeof state !== 'object' || !Array.isArray(state.orderTabs)) return undefined;
  const tabs = state.orderTabs as Array<Record<string, unknown> | null>;
  const kept = tabs.filter((tab) => tab?.editingOrderId !== orderId);
  if (kept.length === tabs.length) return undefined;
  if (kept.length === 0) return null;
  const activeKept = kept.some((tab) => tab?.id === state.activeOrderTabId);
  return JSON.stringify({ ...state, orderTabs: kept, activeOrderTabId: activeKept ? state.activeOrderTabId : kept[0]?.id });
}

// Run once an order is settled by any screen of this window: later screens must neither resume it
// nor keep editing it.
export function completeOrderHandoff(orderId: string, target: Window = window): void {
  if (orderId === '') return;
  const session = attempt(() => target.sessionStorage, null);
  const local = attempt(() => target.localStorage, null);
  if (session) {
    const ids = storedIds(session).filter((id) => id !== orderId);
    ids.push(orderId);
    attempt(() => session.setItem(COMPLETED_ORDER_IDS_KEY, JSON.stringify(ids.slice(-KEPT_COMPLETED_IDS))), undefined);
    for (const key of [CHECKOUT_RESUME_ORDER_KEY, RESTAURANT_RESUME_ORDER_KEY, ACTIVE_CHECKOUT_ORDER_KEY]) {
      if (attempt(() => session.getItem(key), null) === orderId) attempt(() => session.removeItem(key), undefined);
    }
  }
  if (local) {
    const keys = attempt(() => Array.from({ length: local.length }, (_, index) => local.key(index)), [] as Array<string | null>);
    for (const key of keys) {
      if (key === null || !key.startsWith(ORDER_PAD_STATE_PREFIX)) continue;
      const next = withoutTabsEditing(attempt(() => local.getItem(key), null), orderId);
      if (next === null) attempt(() => local.removeItem(key), undefined);
      else if (next !== undefined) attempt(() => local.setItem(key, next), undefined);
    }
  }
  target.dispatchEvent(new CustomEvent<OrderCompletedDetail>(ORDER_COMPLETED_EVENT, { detail: { orderId } }));
}
