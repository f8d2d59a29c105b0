import type { UserBody, UsersApi } from '../api/resources/users';
import type { Dialogs } from '../dialogs/dialogService.svelte';
import { readConfiguration, roleLabel, toggledRoleBody, type AccessMode, type PermissionConfiguration } from './accessControl';
import { generateUsername, normaliseUsername } from './userNames';

// The users screen's state and acts: the staff list, the form of one user, and the permission
// configuration of roles and users. One permission act at a time.

export interface UserRecord {
  id: string;
  firstName: string;
  lastName: string;
  username: string;
  email: string;
  phoneNumber: string;
  role: number;
  commissionRatePercent: number | null;
  isActive: boolean;
  requirePasswordChange: boolean | null;
}

export interface UserForm {
  email: string;
  username: string;
  phoneNumber: string;
  firstName: string;
  lastName: string;
  role: number;
  commissionRatePercent: string;
  password: string;
  isActive: boolean;
  requirePasswordChange: boolean;
}

export interface UsersDeps {
  api: UsersApi;
  readError(error: unknown, fallback: string): string;
  dialogs: Pick<Dialogs, 'prompt'>;
  // The signed-in user holds `users.manage` (owners always do).
  mayManage(): boolean;
  highlight(userId: string): void;
}

export const newUserForm = (): UserForm => ({
  email: '',
  username: '',
  phoneNumber: '',
  firstName: '',
  lastName: '',
  role: 3,
  commissionRatePercent: '0',
  password: '',
  isActive: true,
  requirePasswordChange: true,
});

const text = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');

export function userRecord(entry: Record<string, unknown>): UserRecord {
  const role = Number(entry.role);
  const commission = entry.commissionRatePercent === null || entry.commissionRatePercent === undefined ? NaN : Number(entry.commissionRatePercent);
  return {
    id: text(entry.id),
    firstName: text(entry.firstName),
    lastName: text(entry.lastName),
    username: text(entry.username),
    email: text(entry.email),
    phoneNumber: text(entry.phoneNumber),
    role: Number.isFinite(role) ? role : 0,
    commissionRatePercent: Number.isFinite(commission) ? commission : null,
    isActive: entry.isActive !== false && entry.isActive !== 0,
    requirePasswordChange: typeof entry.requirePasswordChange === 'boolean' ? entry.requirePasswordChange : null,
  };
}

function usersOf(answer: unknown): UserRecord[] {
  const list = Array.isArray(answer)
    ? answer
    : answer !== null && typeof answer === 'object' && Array.isArray((answer as { items?: unknown }).items)
      ? (answer as { items: unknown[] }).items
      : [];
  return list
    .filter((entry): entry is Record<string, unknown> => entry !== null && typeof entry === 'object' && !Array.isArray(entry))
    .map(userRecord);
}

export const fullName = (user: Pick<UserRecord, 'firstName' | 'lastName'>) =>
  [user.firstName.trim(), user.lastName.trim()].filter((name) => name !== '').join(' ');

// An empty or unreadable commission is sent as 0.
export function commissionNumber(field: string): number {
  const number = Number(field.trim());
  return field.trim() !== '' && Number.isFinite(number) ? number : 0;
}

export function matchesSearch(user: UserRecord, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (needle === '') return true;
  return (
    user.email.toLowerCase().includes(needle) ||
    user.username.toLowerCase().includes(needle) ||
    `${user.firstName} ${user.lastName}`.toLowerCase().includes(needle) ||
    roleLabel(user.role).toLowerCase().includes(needle) ||
    user.phoneNumber.includes(needle)
  );
}

export class UsersState {
  users = $state.raw<UserRecord[]>([]);
  selectedId = $state<string | null>(null);
  form = $state<UserForm>(newUserForm());
  search = $state('');
  saving = $state(false);
  loading = $state(false);
  error = $state('');
  config = $state.raw<PermissionConfiguration | null>(null);
  busyAction = $state<string | null>(null);
  shownRole = $state(3);
  usernameTyped = $state(false);
  readonly #deps: UsersDeps;

  constructor(deps: UsersDeps) {
    this.#deps = deps;
  }

  get mayManage(): boolean {
    return this.#deps.mayManage();
  }

  get filtered(): UserRecord[] {
    return this.users.filter((user) => matchesSearch(user, this.search));
  }

  get selectedUser(): UserRecord | null {
    return this.users.find((user) => user.id === this.selectedId) ?? null;
  }

  // The list, and with `users.manage` the permission configuration. A failed configuration read
  // leaves the users listed and the access control hidden.
  async load(): Promise<void> {
    this.error = '';
    this.loading = true;
    try {
      const [users, config] = await Promise.allSettled([
        this.#deps.api.list(),
        this.mayManage ? this.#deps.api.permissionConfiguration() : Promise.resolve(null),
      ]);
      if (users.status === 'fulfilled') this.users = usersOf(users.value);
      if (config.status === 'fulfilled' && config.value !== null) this.config = readConfiguration(config.value);
      const failed = users.status === 'rejected' ? users : config.status === 'rejected' ? config : null;
      if (failed) this.error = this.#deps.readError(failed.reason, 'Failed to load users');
    } finally {
      this.loading = false;
    }
  }

  select(user: UserRecord): void {
    this.selectedId = user.id;
    this.form = {
      email: user.email,
      username: user.username || generateUsername(user.firstName, user.lastName, user.email),
      phoneNumber: user.phoneNumber,
      firstName: user.firstName,
      lastName: user.lastName,
      role: user.role,
      commissionRatePercent: user.commissionRatePercent === null ? '' : String(user.commissionRatePercent),
      password: '',
      isActive: user.isActive,
      requirePasswordChange: user.requirePasswordChange ?? true,
    };
    this.shownRole = user.role;
    this.usernameTyped = true;
    this.error = '';
  }

  startNew(): void {
    this.selectedId = null;
    this.form = newUserForm();
    this.shownRole = 3;
    this.usernameTyped = false;
  }

  // While creating and until the user name is typed by hand, the names and e-mail propose it.
  setNameField(field: 'firstName' | 'lastName' | 'email', value: string): void {
    this.form[field] = value;
    if (this.selectedId === null && !this.usernameTyped) {
      this.form.username = generateUsername(this.form.firstName, this.form.lastName, this.form.email);
    }
  }

  typeUsername(value: string): void {
    this.usernameTyped = true;
    this.form.username = normaliseUsername(value);
  }

  async save(): Promise<void> {
    if (this.saving) return;
    this.saving = true;
    this.error = '';
    const form = this.form;
    const body: UserBody = {
      email: form.email,
      username: form.username,
      displayName: fullName(form),
      phoneNumber: form.phoneNumber,
      firstName: form.firstName,
      lastName: form.lastName,
      role: form.role,
      commissionRatePercent: commissionNumber(form.commissionRatePercent),
      requirePasswordChange: form.requirePasswordChange,
    };
    try {
      let id = this.selectedId;
      if (id !== null) {
        await this.#deps.api.update(id, { ...body, isActive: form.isActive });
      } else {
        const answer = await this.#deps.api.create({ ...body, password: form.password });
        id = text((answer as { id?: unknown } | null)?.id);
      }
      this.users = usersOf(await this.#deps.api.list());
      const saved = this.users.find((user) => user.id === id);
      if (saved) this.select(saved);
      else this.startNew();
      if (id) this.#deps.highlight(id);
    } catch (failure) {
      this.error = this.#deps.readError(failure, 'Failed to save user');
    } finally {
      this.saving = false;
    }
  }

  // Cancelling the prompt, or answering nothing, sends nothing.
  async resetPassword(user: UserRecord): Promise<void> {
    const answer = await this.#deps.dialogs.prompt(`Set a new temporary password for ${user.email}`, '', { title: 'Reset password' });
    if (answer === null || answer === '') return;
    try {
      await this.#deps.api.resetPassword(user.id, answer);
      this.#deps.highlight(user.id);
    } catch (failure) {
      this.error = this.#deps.readError(failure, 'Failed to reset password');
    }
  }

  async refreshConfiguration(): Promise<void> {
    try {
      this.config = readConfiguration(await this.#deps.api.permissionConfiguration());
    } catch (failure) {
      this.error = this.#deps.readError(failure, 'Failed to load users');
    }
  }

  async #permissionAct(action: string, fallback: string, work: () => Promise<unknown>): Promise<void> {
    if (this.busyAction !== null) return;
    this.busyAction = action;
    this.error = '';
    try {
      await work();
      this.config = readConfiguration(await this.#deps.api.permissionConfiguration());
    } catch (failure) {
      this.error = this.#deps.readError(failure, fallback);
    } finally {
      this.busyAction = null;
    }
  }

  toggleRoleDefault(key: string): Promise<void> {
    const config = this.config;
    if (config === null) return Promise.resolve();
    const body = toggledRoleBody(config, this.shownRole, key);
    return this.#permissionAct(`role:${key}`, 'Failed to update role permissions', () => this.#deps.api.setRolePermissions(body));
  }

  setUserAccess(key: string, mode: AccessMode): Promise<void> {
    const userId = this.selectedId;
    if (userId === null) return Promise.resolve();
    if (mode === 'inherit') {
      return this.#permissionAct(`clear:${key}`, 'Failed to clear user permission override', () =>
        this.#deps.api.clearOverride(userId, key),
      );
    }
    const allowed = mode === 'allow';
    return this.#permissionAct(`user:${key}:${allowed}`, 'Failed to update user permission override', () =>
      this.#deps.api.setOverride(userId, key, allowed),
    );
  }
}
