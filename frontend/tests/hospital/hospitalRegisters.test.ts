process.env.TZ = 'Asia/Karachi';

import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { describe, expect, it } from 'vitest';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createHospitalApi } from '../../src/core/screens/hospital/hospitalApi';
import { encounterLine, wardLine } from '../../src/core/screens/hospital/hospitalRules';
import { RegisterState, WardsState } from '../../src/core/screens/hospital/hospitalState.svelte';

function hospital() {
  const http = axios.create();
  const mock = new MockAdapter(http);
  return { api: createHospitalApi(http), mock };
}

// An answer the test releases when it chooses.
function held<T>(answer: T) {
  let release: () => void = () => undefined;
  const reply = new Promise<[number, T]>((resolve) => {
    release = () => resolve([200, answer]);
  });
  return { reply: () => reply, release };
}

describe('register lines', () => {
  it.each([
    [{ type: 'ICU', bedCapacity: 12 }, 'ICU · 12 beds'],
    [{}, ' ·  beds'],
  ])('ward %j reads %j', (ward, line) => {
    expect(wardLine(ward)).toBe(line);
  });

  it('ends an encounter without a status with " · "', () => {
    const at = Date.parse('2026-05-01T04:30:00Z');
    expect(encounterLine({ encounteredAt: at })).toBe(`${new Date(at).toLocaleString()} · `);
    expect(encounterLine({ encounteredAt: '2026-05-01T04:30:00Z', status: 'open' })).toBe(`${new Date(at).toLocaleString()} · open`);
  });
});

describe('register loads', () => {
  it('keeps the error line after a later successful load, and the rows after a failure', async () => {
    const { api, mock } = hospital();
    const model = new RegisterState(() => api.encounters(), 'Failed to load encounters', screenMessage);
    mock.onGet('/hospital/encounters').replyOnce(200, [{ id: 'e1' }]);
    mock.onGet('/hospital/encounters').replyOnce(500, {});
    mock.onGet('/hospital/encounters').replyOnce(200, [{ id: 'e2' }]);
    await model.list.load();
    await model.list.load();
    expect(model.errors.text).toBe('A server error occurred. Please try again.');
    expect(model.list.rows).toEqual([{ id: 'e1' }]);
    await model.list.load();
    expect(model.list.rows).toEqual([{ id: 'e2' }]);
    expect(model.errors.text).toBe('A server error occurred. Please try again.');
  });

  it('drops an answer when a newer load started or the screen was left', async () => {
    const { api, mock } = hospital();
    const model = new RegisterState(() => api.patients(), 'Failed to load patients', screenMessage);
    const first = held([{ id: 'old' }]);
    mock.onGet('/hospital/patients').replyOnce(first.reply);
    mock.onGet('/hospital/patients').replyOnce(200, [{ id: 'new' }]);
    const slow = model.list.load();
    await model.list.load();
    first.release();
    await slow;
    expect(model.list.rows).toEqual([{ id: 'new' }]);

    const late = held([{ id: 'after leaving' }]);
    mock.onGet('/hospital/patients').replyOnce(late.reply);
    const leaving = model.list.load();
    model.list.dispose();
    late.release();
    await leaving;
    expect(model.list.rows).toEqual([{ id: 'new' }]);
  });
});

describe('wards and beds', () => {
  it('shows only the beds of the ward chosen last', async () => {
    const { api, mock } = hospital();
    const bedsOfA = held([{ id: 'a1', bedNumber: 'A-1' }]);
    mock.onGet('/hospital/wards/A/beds').reply(bedsOfA.reply);
    mock.onGet('/hospital/wards/B/beds').reply(200, [{ id: 'b1', bedNumber: 'B-1' }]);
    const model = new WardsState(api, screenMessage);

    await model.loadBeds();
    expect(mock.history.get).toHaveLength(0);

    const choosingA = model.choose('A');
    await model.choose('B');
    bedsOfA.release();
    await choosingA;
    expect(model.chosenWardId).toBe('B');
    expect(model.beds.rows).toEqual([{ id: 'b1', bedNumber: 'B-1' }]);
  });

  it('keeps one error line for both lists', async () => {
    const { api, mock } = hospital();
    mock.onGet('/hospital/wards').reply(200, [{ id: 'A', name: 'ICU' }]);
    mock.onGet('/hospital/wards/A/beds').networkErrorOnce();
    const model = new WardsState(api, screenMessage);
    await model.wards.load();
    await model.choose('A');
    expect(model.errors.text).toBe('Network Error');
    expect(model.wards.rows).toHaveLength(1);
  });
});
