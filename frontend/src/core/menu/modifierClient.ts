import type { ApiClient } from '../api/createApiClient';
import { finiteOr0 } from '../format/money';
import { isWebshell } from '../../webshell/webshell';

// Every read and write of add-on groups (modifier groups) and their options goes through this
// client, the menu screen's and the order pad's alike. A till whose local API cannot delete them
// yet (501 inside the shell) has the delete kept on this terminal instead: the ids are remembered
// and left out of every later read.

export interface ModifierOption {
  id: string;
  name: string;
  priceDelta: number;
}

export interface ModifierGroup {
  id: string;
  name: string;
  minSelect: number;
  maxSelect: number;
  modifiers: ModifierOption[];
}

export const DELETED_MODIFIERS_KEY = 'quorvel.restaurant.desktop.deletedModifiers.v1';
const NOT_IMPLEMENTED = 501;

function idText(value: unknown): string {
  if (typeof value === 'string') return value.trim();
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

function nameOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;
}

function wholeOr(value: unknown, fallback: number): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? Math.trunc(number) : fallback;
}

function optionFrom(raw: unknown): ModifierOption | null {
  if (raw === null || typeof raw !== 'object') return null;
  const record = raw as Record<string, unknown>;
  const id = idText(record.id);
  if (id === '') return null;
  return { id, name: nameOr(record.name, 'Option'), priceDelta: finiteOr0(record.priceDelta) };
}

// One entry of a modifier answer: the group itself, or `group` with its `modifiers` beside it.
export function groupFrom(raw: unknown): ModifierGroup | null {
  if (raw === null || typeof raw !== 'object') return null;
  const entry = raw as Record<string, unknown>;
  const nested = entry.group !== null && typeof entry.group === 'object' ? (entry.group as Record<string, unknown>) : null;
  const group = nested ?? entry;
  const id = idText(group.id);
  if (id === '') return null;
  const options = Array.isArray(entry.modifiers) ? entry.modifiers : Array.isArray(group.modifiers) ? group.modifiers : [];
  return {
    id,
    name: nameOr(group.name, 'Add-on group'),
    minSelect: Math.max(0, wholeOr(group.minSelect, 0)),
    maxSelect: Math.max(1, wholeOr(group.maxSelect, 1)),
    modifiers: options.map(optionFrom).filter((option): option is ModifierOption => option !== null),
  };
}

export function groupsFrom(data: unknown): ModifierGroup[] {
  return Array.isArray(data) ? data.map(groupFrom).filter((group): group is ModifierGroup => group !== null) : [];
}

export interface NewModifierGroup {
  name: string;
  minSelect: number;
  maxSelect: number;
}

export interface ModifierClient {
  listGroups(): Promise<ModifierGroup[]>;
  forProduct(productId: string): Promise<ModifierGroup[]>;
  // Each asked product with its groups; a product the answer leaves out has none.
  forProducts(productIds: readonly string[]): Promise<Record<string, ModifierGroup[]>>;
  // The new group, with its id.
  createGroup(group: NewModifierGroup): Promise<ModifierGroup>;
  attach(groupId: string, productId: string): Promise<void>;
  addOption(groupId: string, option: { name: string; priceDelta: number }): Promise<void>;
  deleteGroup(groupId: string): Promise<void>;
  deleteOption(groupId: string, modifierId: string): Promise<void>;
}

interface HiddenIds {
  groupIds: string[];
  modifierIds: string[];
}

export interface ModifierClientOptions {
  inShell?: () => boolean;
  storage?: () => Storage;
}

function statusOf(error: unknown): unknown {
  return (error as { response?: { status?: unknown } } | null)?.response?.status;
}

export function createModifierClient(api: Pick<ApiClient, 'http'>, options: ModifierClientOptions = {}): ModifierClient {
  const inShell = options.inShell ?? isWebshell;
  const storage = options.storage ?? (() => window.localStorage);

  function hidden(): HiddenIds {
    if (!inShell()) return { groupIds: [], modifierIds: [] };
    try {
      const stored = JSON.parse(storage().getItem(DELETED_MODIFIERS_KEY) ?? '{}') as Partial<HiddenIds> | null;
      const list = (value: unknown) => (Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : []);
      return { groupIds: list(stored?.groupIds), modifierIds: list(stored?.modifierIds) };
    } catch {
      return { groupIds: [], modifierIds: [] };
    }
  }

  function hide(kind: keyof HiddenIds, id: string): void {
    const ids = hidden();
    if (!ids[kind].includes(id)) ids[kind] = [...ids[kind], id];
    storage().setItem(DELETED_MODIFIERS_KEY, JSON.stringify(ids));
  }

  function visible(groups: ModifierGroup[]): ModifierGroup[] {
    const ids = hidden();
    if (ids.groupIds.length === 0 && ids.modifierIds.length === 0) return groups;
    return groups
      .filter((group) => !ids.groupIds.includes(group.id))
      .map((group) => ({ ...group, modifiers: group.modifiers.filter((option) => !ids.modifierIds.includes(option.id)) }));
  }

  // A delete the shell's till cannot do yet counts as done on this terminal.
  async function remove(path: string, kind: keyof HiddenIds, id: string): Promise<void> {
    try {
      await api.http.delete(path);
    } catch (error) {
      if (!inShell() || statusOf(error) !== NOT_IMPLEMENTED) throw error;
      hide(kind, id);
    }
  }

  const groupPath = (groupId: string) => `/modifiers/groups/${encodeURIComponent(groupId)}`;

  return {
    async listGroups() {
      return visible(groupsFrom((await api.http.get('/modifiers/groups')).data));
    },
    async forProduct(productId) {
      return visible(groupsFrom((await api.http.get(`/modifiers/for-product/${encodeURIComponent(productId)}`)).data));
    },
    async forProducts(productIds) {
      const answer = (await api.http.post('/modifiers/for-products', { productIds: [...productIds] })).data;
      const byProduct = answer !== null && typeof answer === 'object' && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
      const groups: Record<string, ModifierGroup[]> = {};
      for (const id of productIds) groups[id] = visible(groupsFrom(byProduct[id]));
      return groups;
    },
    async createGroup(group) {
      const created = groupFrom((await api.http.post('/modifiers/groups', group)).data);
      if (!created) throw new Error('The till answered the new add-on group without an id.');
      return created;
    },
    async attach(groupId, productId) {
      await api.http.post(`${groupPath(groupId)}/attach/${encodeURIComponent(productId)}`);
    },
    async addOption(groupId, option) {
      await api.http.post(`${groupPath(groupId)}/modifiers`, option);
    },
    deleteGroup: (groupId) => remove(groupPath(groupId), 'groupIds', groupId),
    deleteOption: (groupId, modifierId) =>
      remove(`${groupPath(groupId)}/modifiers/${encodeURIComponent(modifierId)}`, 'modifierIds', modifierId),
  };
}
