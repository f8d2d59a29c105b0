import type { RowHighlight } from '../../focus/rowHighlight.svelte';
import type { HotelApi } from './hotelApi';
import {
  addDays,
  arrivalsOf,
  bookingBody,
  dayRange,
  folioIdOf,
  folioView,
  inHouseOf,
  localDateText,
  localDateTimeValue,
  rangeQuery,
  roomTiles,
  staysAt,
  type FolioView,
  type Row,
} from './hotelRules';

// The hotel screens' lists, fields and requests. Each screen makes its own when it is shown, so
// leaving the route forgets them and the dates start from the current day on every visit.

export type ReadError = (error: unknown, fallback: string) => string;

const idText = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');

// A failed load keeps the lists it had and says why in the banner.
class Loading {
  loading = $state(false);
  error = $state<string | null>(null);
  readonly readError: ReadError;

  constructor(readError: ReadError) {
    this.readError = readError;
  }

  async run(fallback: string, action: () => Promise<void>): Promise<void> {
    this.loading = true;
    this.error = null;
    try {
      await action();
    } catch (error) {
      this.error = this.readError(error, fallback);
    } finally {
      this.loading = false;
    }
  }
}

export class HotelDashboardState extends Loading {
  date = $state('');
  rooms = $state.raw<Row[]>([]);
  reservations = $state.raw<Row[]>([]);
  readonly tiles = $derived(roomTiles(this.rooms));
  readonly arrivals = $derived(arrivalsOf(this.reservations));
  readonly inHouse = $derived(inHouseOf(this.reservations));
  readonly api: HotelApi;

  constructor(api: HotelApi, readError: ReadError, now = new Date()) {
    super(readError);
    this.api = api;
    this.date = localDateText(now);
  }

  load(): Promise<void> {
    const range = dayRange(this.date);
    return this.run('Failed to load hotel state', async () => {
      const [rooms, reservations] = await Promise.all([this.api.rooms(), this.api.reservations(range)]);
      this.rooms = rooms;
      this.reservations = reservations;
    });
  }
}

export class FrontDeskState extends Loading {
  date = $state('');
  stays = $state.raw<Row[]>([]);
  // The stay whose folio the panel shows; it may carry the id of a folio just opened.
  selected = $state.raw<Row | null>(null);
  folio = $state.raw<FolioView | null>(null);
  folioBusy = $state(false);
  readonly api: HotelApi;
  readonly highlight: Pick<RowHighlight, 'highlight'>;

  constructor(api: HotelApi, readError: ReadError, highlight: Pick<RowHighlight, 'highlight'>, now = new Date()) {
    super(readError);
    this.api = api;
    this.highlight = highlight;
    this.date = localDateText(now);
  }

  load(locationId: string): Promise<void> {
    const range = dayRange(this.date);
    return this.run('Failed to load reservations', async () => {
      this.stays = staysAt(await this.api.reservations(range), locationId);
    });
  }

  select(stay: Row): void {
    this.selected = stay;
    const folioId = folioIdOf(stay);
    if (folioId !== '') void this.loadFolio(folioId);
    else this.folio = null;
  }

  // A failed load keeps the folio shown before.
  async loadFolio(folioId: string): Promise<void> {
    this.folioBusy = true;
    try {
      this.folio = folioView(await this.api.folio(folioId));
    } catch (error) {
      this.error = this.readError(error, 'Folio load failed');
    } finally {
      this.folioBusy = false;
    }
  }

  // The stay's folio: loaded when the stay names one, else opened (the till answers the stay's
  // existing folio when it has one) and then loaded.
  async openFolio(stay: Row, locationId: string): Promise<void> {
    this.error = null;
    const known = folioIdOf(stay);
    if (known !== '') {
      await this.loadFolio(known);
      return;
    }
    const stayId = idText(stay.id);
    this.folioBusy = true;
    let folioId = '';
    try {
      folioId = idText((await this.api.openFolio(stayId)).id);
    } catch (error) {
      this.error = this.readError(error, 'Could not open folio');
      return;
    } finally {
      this.folioBusy = false;
    }
    if (folioId !== '') await this.loadFolio(folioId);
    await this.load(locationId);
    if (this.selected !== null && idText(this.selected.id) === stayId) this.selected = { ...this.selected, folioId };
    this.highlight.highlight(stayId);
  }
}

export class ReservationsState extends Loading {
  from = $state('');
  to = $state('');
  rows = $state.raw<Row[]>([]);
  roomTypes = $state.raw<Row[]>([]);
  ratePlans = $state.raw<Row[]>([]);
  roomTypeId = $state('');
  guestName = $state('');
  checkIn = $state('');
  checkOut = $state('');
  saving = $state(false);
  readonly api: HotelApi;
  readonly highlight: Pick<RowHighlight, 'highlight'>;
  readonly #now: () => Date;

  constructor(api: HotelApi, readError: ReadError, highlight: Pick<RowHighlight, 'highlight'>, now: () => Date = () => new Date()) {
    super(readError);
    this.api = api;
    this.highlight = highlight;
    this.#now = now;
    const today = localDateText(now());
    const tomorrow = addDays(today, 1);
    this.from = today;
    this.to = addDays(today, 14);
    this.checkIn = localDateTimeValue(today, 14);
    this.checkOut = localDateTimeValue(tomorrow, 11);
  }

  async loadChoices(): Promise<void> {
    try {
      const [roomTypes, ratePlans] = await Promise.all([this.api.roomTypes(), this.api.ratePlans()]);
      this.roomTypes = roomTypes;
      this.ratePlans = ratePlans;
      if (this.roomTypeId === '' && roomTypes.length > 0) this.roomTypeId = idText(roomTypes[0].id);
    } catch (error) {
      this.error = this.readError(error, 'Failed to load room types');
    }
  }

  // Without a store the table stays empty and nothing is asked.
  load(locationId: string): Promise<void> {
    if (locationId === '') {
      this.rows = [];
      return Promise.resolve();
    }
    const range = rangeQuery(this.from, this.to);
    return this.run('Failed to load reservations', async () => {
      this.rows = staysAt(await this.api.reservations(range), locationId);
    });
  }

  async create(locationId: string): Promise<void> {
    if (this.saving) return;
    const fields = { locationId, guestName: this.guestName, roomTypeId: this.roomTypeId, checkIn: this.checkIn, checkOut: this.checkOut };
    const booking = bookingBody(fields, this.ratePlans, this.#now());
    if (booking.error !== undefined) {
      this.error = booking.error;
      return;
    }
    this.saving = true;
    this.error = null;
    let created: Row;
    try {
      created = await this.api.createReservation(booking.body);
    } catch (error) {
      this.error = this.readError(error, 'Create failed');
      return;
    } finally {
      this.saving = false;
    }
    this.guestName = '';
    await this.load(locationId);
    this.highlight.highlight(idText(created.id));
  }
}

export class HousekeepingState extends Loading {
  tasks = $state.raw<Row[]>([]);
  roomNumbers = $state.raw<ReadonlyMap<string, string>>(new Map());
  readonly api: HotelApi;
  readonly highlight: Pick<RowHighlight, 'highlight'>;

  constructor(api: HotelApi, readError: ReadError, highlight: Pick<RowHighlight, 'highlight'>) {
    super(readError);
    this.api = api;
    this.highlight = highlight;
  }

  load(): Promise<void> {
    return this.run('Failed to load housekeeping', async () => {
      const [rooms, tasks] = await Promise.all([this.api.rooms(), this.api.housekeeping()]);
      this.roomNumbers = new Map(rooms.map((room) => [idText(room.id), idText(room.number)]));
      this.tasks = tasks;
    });
  }

  // "Room " and the number; the room's id when the rooms list does not know it.
  roomOf(task: Row): string {
    const roomId = idText(task.roomId);
    const number = this.roomNumbers.get(roomId);
    return `Room ${number === undefined || number === '' ? roomId : number}`;
  }

  async start(task: Row, userId: string): Promise<void> {
    if (userId === '') {
      this.error = 'Signed-in user id missing — re-login and try again.';
      return;
    }
    await this.#change(task, 'Start failed', (id) => this.api.startTask(id, userId));
  }

  complete(task: Row): Promise<void> {
    return this.#change(task, 'Complete failed', (id) => this.api.completeTask(id));
  }

  async #change(task: Row, fallback: string, send: (taskId: string) => Promise<void>): Promise<void> {
    const taskId = idText(task.id);
    try {
      await send(taskId);
    } catch (error) {
      this.error = this.readError(error, fallback);
      return;
    }
    await this.load();
    this.highlight.highlight(taskId);
  }
}
