import { describe, expect, it, vi } from 'vitest';
import type { FloorPlanApi } from '../../src/core/api/resources/floorPlan';
import { SERVER_ERROR } from '../../src/core/api/errorMessages';
import type { FloorPlanDraft } from '../../src/core/floorPlan/draftRemoval';
import { normalizeArea, normalizeTable, type FloorArea, type FloorTable } from '../../src/core/floorPlan/floorPlanModel';
import { FloorPlanState } from '../../src/core/floorPlan/floorPlanState.svelte';
import { MERGE_FAILED, MOVE_FAILED, tableServiceMessage } from '../../src/core/floorPlan/floorPlanTexts';
import { saveDraft, type FloorPlanWriter } from '../../src/core/floorPlan/savePlan';

const LOCAL_TABLE = 'local-floor-plan:table:1:aaaa';
const LOCAL_AREA = 'local-floor-plan:area:1:bbbb';
const tableOf = (id: string, name: string): FloorTable => normalizeTable({ id, name, locationId: 'L' }, 0)!;
const areaOf = (id: string, name: string): FloorArea => normalizeArea({ id, name, locationId: 'L' }, 0)!;

// A writer that records each call in order, answers creates with a stored id and fails the
// methods named in `failing`.
function recordingWriter(failing: Partial<Record<keyof FloorPlanWriter, unknown>> = {}) {
  const calls: string[] = [];
  let created = 0;
  const step = (name: keyof FloorPlanWriter, label: string, answer: () => unknown = () => ({})) => {
    calls.push(label);
    return name in failing ? Promise.reject(failing[name]) : Promise.resolve(answer());
  };
  const writer: FloorPlanWriter = {
    deleteTable: (id) => step('deleteTable', `DELETE table ${id}`),
    deleteArea: (id) => step('deleteArea', `DELETE area ${id}`),
    createArea: (body) => step('createArea', `POST area ${body.name}`, () => ({ id: `stored-area-${++created}` })),
    updateArea: (id) => step('updateArea', `PATCH area ${id}`),
    createTable: (body) => step('createTable', `POST table ${body.name} ${'locationId' in body}`, () => ({ id: `stored-table-${++created}` })),
    updateTableLayout: (id, body) => step('updateTableLayout', `PATCH table ${id} ${'locationId' in body}`),
  };
  return { writer, calls };
}

const draftOf = (fields: Partial<FloorPlanDraft>): FloorPlanDraft => ({
  tables: [],
  areas: [],
  deletedTableIds: [],
  deletedAreaIds: [],
  dirty: true,
  ...fields,
});

describe('saving the draft', () => {
  it('deletes tables, then areas, then writes areas, then tables, new ones with their location', async () => {
    const { writer, calls } = recordingWriter();
    const draft = draftOf({
      tables: [tableOf('t-stored', 'T 1'), tableOf(LOCAL_TABLE, 'T 2')],
      areas: [areaOf('a-stored', 'Bar'), areaOf(LOCAL_AREA, 'Patio')],
      deletedTableIds: ['t-gone'],
      deletedAreaIds: ['a-gone'],
    });
    await saveDraft(draft, 'L', writer);
    expect(calls).toEqual([
      'DELETE table t-gone',
      'DELETE area a-gone',
      'PATCH area a-stored',
      'POST area Patio',
      'PATCH table t-stored false',
      'POST table T 2 true',
    ]);
  });

  it('waits for a whole group before the next, and stops at a failed group', async () => {
    let release!: () => void;
    const calls: string[] = [];
    const writer = {
      ...recordingWriter().writer,
      deleteTable: (id: string) => {
        calls.push(`start ${id}`);
        return id === 'slow' ? new Promise<void>((resolve) => (release = resolve)) : Promise.reject(new Error('refused'));
      },
      deleteArea: vi.fn(async () => undefined),
    };
    const saving = saveDraft(draftOf({ deletedTableIds: ['slow', 'fails'], deletedAreaIds: ['a'] }), 'L', writer);
    await Promise.resolve();
    expect(calls).toEqual(['start slow', 'start fails']);
    release();
    await expect(saving).rejects.toThrow('refused');
    expect(writer.deleteArea).not.toHaveBeenCalled();
  });

  it('after a failure in the table group, saving again creates nothing twice', async () => {
    const manager = new Error('Manager role is required.');
    const first = recordingWriter({ updateTableLayout: manager });
    const draft = draftOf({
      tables: [tableOf('t-stored', 'T 1'), tableOf(LOCAL_TABLE, 'T 2')],
      areas: [areaOf(LOCAL_AREA, 'Patio')],
      deletedTableIds: ['t-gone'],
    });
    await expect(saveDraft(draft, 'L', first.writer)).rejects.toBe(manager);
    expect(draft.tables.map((table) => table.id)).toEqual(['t-stored', 'stored-table-2']);
    expect(draft.areas.map((area) => area.id)).toEqual(['stored-area-1']);
    expect(draft.deletedTableIds).toEqual([]);

    const again = recordingWriter();
    await saveDraft(draft, 'L', again.writer);
    expect(again.calls).toEqual(['PATCH area stored-area-1', 'PATCH table t-stored false', 'PATCH table stored-table-2 false']);
  });
});

// An answer as the page's client leaves it: a 5xx has its message replaced.
const answered = (status: number, error: string) =>
  Object.assign(new Error(SERVER_ERROR), { response: { status, data: { error, message: SERVER_ERROR } } });

describe('moving and merging checks', () => {
  it.each([
    [answered(501, 'table_move_not_built'), MOVE_FAILED, 'Moving a check to another table is not available on this till yet.'],
    [answered(501, 'table_merge_not_built'), MERGE_FAILED, 'Merging checks is not available on this till yet.'],
    [answered(501, 'native_api_endpoint_not_ported'), MOVE_FAILED, SERVER_ERROR],
    [Object.assign(new Error('Request failed with status code 400'), { response: { status: 400, data: {} } }), MERGE_FAILED, MERGE_FAILED],
    [new Error(''), MOVE_FAILED, MOVE_FAILED],
  ])('shows the sentence of the answer %#', (error, fallback, sentence) => {
    expect(tableServiceMessage(error, fallback)).toBe(sentence);
  });

  function planWith(api: Partial<FloorPlanApi>) {
    const highlight = vi.fn();
    const full: FloorPlanApi = {
      ...recordingWriter().writer,
      tables: async () => [
        { id: 't1', name: 'T 1' },
        { id: 't2', name: 'T 2' },
      ],
      areas: async () => [],
      openOrders: async () => [{ id: 'o1', diningTableId: 't1', totalAmount: 900 }],
      setStatus: async () => ({}),
      move: async () => ({}),
      merge: async () => ({}),
      ...api,
    };
    const dialogs = { alert: vi.fn(), confirm: vi.fn(async () => true), prompt: vi.fn(async () => null) };
    return { state: new FloorPlanState({ api: full, dialogs, highlight, now: () => 0 }), highlight };
  }

  it('leaves the plan as it was and shows the till’s sentence when moving is not built', async () => {
    const { state, highlight } = planWith({ move: async () => Promise.reject(answered(501, 'table_move_not_built')) });
    await state.open('L', 'R');
    expect(await state.moveCheck('t1', 't2')).toBe(false);
    expect(state.error).toBe('Moving a check to another table is not available on this till yet.');
    expect(state.viewOf('t1')?.order?.id).toBe('o1');
    expect(highlight).not.toHaveBeenCalled();
    expect(state.blocked).toBe(false);
  });

  it('reloads, selects and marks the target after a move', async () => {
    const move = vi.fn(async () => ({}));
    const { state, highlight } = planWith({ move });
    await state.open('L', 'R');
    expect(await state.moveCheck('t1', 't2')).toBe(true);
    expect(move).toHaveBeenCalledWith({ fromTableId: 't1', toTableId: 't2' });
    expect(state.selectedTableIds).toEqual(['t2']);
    expect(highlight).toHaveBeenCalledWith('t2');
  });

  it('sends a status at once with the check of an occupied table only', async () => {
    const setStatus = vi.fn(async (id: string, body: { status: number }) => ({ id, name: 'T 2', status: body.status }));
    const { state } = planWith({ setStatus });
    await state.open('L', 'R');
    await state.setStatus('t2', 3);
    await state.setStatus('t1', 2);
    expect(setStatus.mock.calls).toEqual([
      ['t2', { status: 3, currentOrderId: null }],
      ['t1', { status: 2, currentOrderId: 'o1' }],
    ]);
  });
});
