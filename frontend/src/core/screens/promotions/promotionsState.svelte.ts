import type { PromotionRecord, PromotionsApi } from '../../api/resources/promotions';
import { emptyPromotionForm, promotionBody, promotionText, type PromotionForm } from './promotionForm';

export const LOAD_FAILED = 'Failed to load promotions';

export interface PromotionsDeps {
  api: PromotionsApi;
  readError: (error: unknown, fallback: string) => string;
  highlight: (id: string) => void;
}

// The promotions screen: every stored rule, active or not, and the form for a new one.
export class PromotionsState {
  promotions = $state.raw<PromotionRecord[]>([]);
  form = $state<PromotionForm>(emptyPromotionForm());
  // A loading failure, in the red box.
  error = $state('');
  // What the last create could not do.
  notice = $state('');
  busy = $state(false);

  readonly #deps: PromotionsDeps;
  #run = 0;

  constructor(deps: PromotionsDeps) {
    this.#deps = deps;
  }

  async load(): Promise<void> {
    const run = ++this.#run;
    try {
      const promotions = await this.#deps.api.list({ includeInactive: true });
      if (run !== this.#run) return;
      this.promotions = promotions;
      this.error = '';
    } catch (error) {
      if (run === this.#run) this.error = this.#deps.readError(error, LOAD_FAILED);
    }
  }

  // A refusal keeps the form as typed and says why.
  async create(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.notice = '';
    let id = '';
    try {
      id = promotionText((await this.#deps.api.create(promotionBody(this.form))).id);
    } catch (error) {
      this.notice = this.#deps.readError(error, 'Failed to create promotion');
      return;
    } finally {
      this.busy = false;
    }
    this.form = emptyPromotionForm();
    await this.load();
    if (id !== '') this.#deps.highlight(id);
  }
}
