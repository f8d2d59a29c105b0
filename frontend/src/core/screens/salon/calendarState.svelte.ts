import { todayLocalYmd } from '../reports/reportDates';
import type { SalonApi } from './salonApi';
import { readCalendar, staffGroups, type CalendarEntry, type StaffGroup } from './salonCalendar';
import { dayBounds, isDay } from './salonRules';

// The salon calendar: one day's bookings and blocked time per staff member, read-only.

export interface CalendarDeps {
  api: Pick<SalonApi, 'calendar'>;
  readError: (error: unknown, fallback: string) => string;
  now: () => Date;
}

export class CalendarState {
  day = $state('');
  locationId = $state('');
  entries = $state.raw<CalendarEntry[]>([]);
  loading = $state(false);
  error = $state('');

  readonly #deps: CalendarDeps;
  #run = 0;
  #pending: AbortController | null = null;

  constructor(deps: CalendarDeps) {
    this.#deps = deps;
    this.day = todayLocalYmd(deps.now());
  }

  get groups(): StaffGroup[] {
    return staffGroups(this.entries);
  }

  // Only the newest request's answer is shown; an older one still under way is given up.
  async load(): Promise<void> {
    const run = ++this.#run;
    this.#pending?.abort();
    this.#pending = null;
    const { locationId, day } = this;
    this.error = '';
    if (locationId === '' || !isDay(day)) {
      this.entries = [];
      this.loading = false;
      return;
    }
    const controller = new AbortController();
    this.#pending = controller;
    this.loading = true;
    const bounds = dayBounds(day);
    try {
      const data = await this.#deps.api.calendar({ locationId, bounds, signal: controller.signal });
      if (run !== this.#run) return;
      const read = readCalendar(data, bounds, locationId);
      this.entries = read.entries;
      this.error = read.error ?? '';
    } catch (error) {
      if (run !== this.#run) return;
      this.entries = [];
      this.error = this.#deps.readError(error, 'Failed to load calendar');
    } finally {
      if (run === this.#run) {
        this.loading = false;
        this.#pending = null;
      }
    }
  }

  dispose(): void {
    this.#run++;
    this.#pending?.abort();
  }
}
