import type { CustomersApi } from '../../api/resources/customers';
import { finiteOr0 } from '../../format/money';
import { randomBase36 } from '../../ids/randomBase36';
import { recordOf, type Entry } from './customerReaders';

// The loyalty rules, campaigns, message templates and the outbound queue of the programs tab,
// with the forms that add to them.

export type ProgramsApi = Pick<
  CustomersApi,
  | 'loyaltyTiers'
  | 'loyaltyRules'
  | 'saveLoyaltyRule'
  | 'campaigns'
  | 'saveCampaign'
  | 'templates'
  | 'saveTemplate'
  | 'outbound'
>;

// The prefix, "_" and a random UUID; a random base-36 text where the page has no UUID source.
export function newProgramId(prefix: string): string {
  const uuid = typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : randomBase36(32);
  return `${prefix}_${uuid}`;
}

const numberOr = (value: unknown, fallback: number) => {
  const text = typeof value === 'string' ? value.trim() : value;
  return text === '' || text === null || text === undefined || !Number.isFinite(Number(text)) ? fallback : finiteOr0(text);
};

const listOrEmpty = (answer: unknown): Entry[] => (Array.isArray(answer) ? answer.map(recordOf) : []);

export class ProgramsState {
  tiers = $state.raw<Entry[]>([]);
  rules = $state.raw<Entry[]>([]);
  campaigns = $state.raw<Entry[]>([]);
  templates = $state.raw<Entry[]>([]);
  outbound = $state.raw<Entry[]>([]);

  rule = $state({ name: 'Standard earn', earnRate: 1 as number | string, redeemRate: 1 as number | string, minimumSpend: 0 as number | string });
  campaign = $state({ name: 'Winback campaign', channel: 'in-app', status: 'draft' });
  // `body` is also the text of "Send notification" on the customers tab.
  template = $state({ name: 'Customer update', channel: 'in-app', subject: '', body: 'Thanks for shopping with us.' });

  readonly #api: ProgramsApi;
  #loadRun = 0;

  constructor(api: ProgramsApi) {
    this.#api = api;
  }

  // The five lists together: each answer that is a list replaces its own, any other empties it;
  // when one request fails, none changes. Only the newest load is applied.
  async load(): Promise<void> {
    const run = ++this.#loadRun;
    let answers: unknown[];
    try {
      answers = await Promise.all([
        this.#api.loyaltyTiers(),
        this.#api.loyaltyRules(),
        this.#api.campaigns(),
        this.#api.templates(),
        this.#api.outbound(),
      ]);
    } catch {
      return;
    }
    if (run !== this.#loadRun) return;
    [this.tiers, this.rules, this.campaigns, this.templates, this.outbound] = answers.map(listOrEmpty);
  }

  // The template a queued message names: the first one loaded.
  get firstTemplateId(): string | null {
    const id = this.templates[0]?.id;
    return typeof id === 'string' && id !== '' ? id : null;
  }

  // A failed save is not reported: the lists stay as they were.
  async saveRule(): Promise<void> {
    const body = {
      name: this.rule.name,
      earnRate: numberOr(this.rule.earnRate, 1),
      redeemRate: numberOr(this.rule.redeemRate, 1),
      minimumSpend: numberOr(this.rule.minimumSpend, 0),
      isActive: true,
      appliesTo: {},
    };
    await this.#save(() => this.#api.saveLoyaltyRule(newProgramId('loyalty_rule'), body));
  }

  async saveCampaign(): Promise<void> {
    const body = { ...this.campaign, audience: {}, reward: {} };
    await this.#save(() => this.#api.saveCampaign(newProgramId('campaign'), body));
  }

  async saveTemplate(): Promise<void> {
    const body = { ...this.template, variables: [], isActive: true };
    await this.#save(() => this.#api.saveTemplate(newProgramId('template'), body));
  }

  async #save(write: () => Promise<void>): Promise<void> {
    try {
      await write();
    } catch {
      return;
    }
    await this.load();
  }
}
