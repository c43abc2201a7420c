import { describe, expect, it } from 'vitest';
import {
  applyEditorParams,
  applyInput,
  defaultToolValues,
  EDITOR_PARAM as P,
  editorMode,
  fieldsShown,
  mergeEditingStates,
  noEditingStates,
} from './tools';

describe('applyInput', () => {
  it.each([
    // control, its text, checked, parameter sent, value sent, what the page now holds
    ['pdf-hl-thickness', '20', false, P.HIGHLIGHT_THICKNESS, 20, { hlThickness: 20 }],
    ['pdf-hl-showall', 'on', true, P.HIGHLIGHT_SHOW_ALL, true, {}],
    ['pdf-hl-showall', 'on', false, P.HIGHLIGHT_SHOW_ALL, false, {}],
    ['pdf-text-color', '#ff0000', false, P.FREETEXT_COLOR, '#ff0000', { textColor: '#ff0000' }],
    ['pdf-text-size', '18', false, P.FREETEXT_SIZE, 18, { textSize: 18 }],
    ['pdf-ink-color', '#00ff00', false, P.INK_COLOR, '#00ff00', { inkColor: '#00ff00' }],
    ['pdf-ink-thickness', '7', false, P.INK_THICKNESS, 7, { inkThickness: 7 }],
    // The slider shows a percentage; the editor takes a fraction.
    ['pdf-ink-opacity', '45', false, P.INK_OPACITY, 0.45, { inkOpacity: 0.45 }],
  ])('%s = %j (checked %s) sets parameter %i to %j', (id, text, checked, type, value, held) => {
    const values = defaultToolValues();
    expect(applyInput(values, id, text, checked)).toEqual({ type, value });
    expect(values).toEqual({ ...defaultToolValues(), ...held });
  });

  it('a control that is not a tool setting changes nothing', () => {
    const values = defaultToolValues();
    expect(applyInput(values, 'zoom-input', '200', false)).toBeNull();
    expect(values).toEqual(defaultToolValues());
  });
});

describe('applyEditorParams', () => {
  it.each([
    // reported pairs, what the page now holds, switches to set on the controls
    [[[P.FREETEXT_SIZE, '14']], { textSize: 14 }, {}],
    [[[P.FREETEXT_COLOR, '#123456']], { textColor: '#123456' }, {}],
    [[[P.INK_COLOR, '#654321']], { inkColor: '#654321' }, {}],
    [[[P.INK_THICKNESS, 9]], { inkThickness: 9 }, {}],
    [[[P.INK_OPACITY, 60]], { inkOpacity: 0.6 }, {}],
    [[[P.INK_OPACITY, 0.3]], { inkOpacity: 0.3 }, {}],
    [[[P.INK_OPACITY, 1]], { inkOpacity: 1 }, {}],
    [[[P.HIGHLIGHT_COLOR, '#a9d4ff']], { hlColor: '#a9d4ff' }, {}],
    [[[P.HIGHLIGHT_THICKNESS, 16]], { hlThickness: 16 }, {}],
    [[[P.HIGHLIGHT_FREE, 0]], {}, { hlFree: false }],
    [[[P.HIGHLIGHT_SHOW_ALL, 1]], {}, { hlShowAll: true }],
    [
      [
        [P.HIGHLIGHT_FREE, true],
        [P.HIGHLIGHT_FREE, false],
      ],
      {},
      { hlFree: false },
    ],
    [
      [[P.INK_COLOR, '#111111'], 'junk', null, [999, 'x'], [P.INK_THICKNESS, 2]],
      { inkColor: '#111111', inkThickness: 2 },
      {},
    ],
  ])('%j', (details, held, switches) => {
    const values = defaultToolValues();
    expect(applyEditorParams(values, details)).toEqual(switches);
    expect(values).toEqual({ ...defaultToolValues(), ...held });
  });

  it.each([undefined, null, 'text', { 0: [P.INK_THICKNESS, 5] }])(
    'a report without a list (%j) changes nothing',
    (details) => {
      const values = defaultToolValues();
      expect(applyEditorParams(values, details)).toEqual({});
      expect(values).toEqual(defaultToolValues());
    },
  );
});

describe('mergeEditingStates', () => {
  it('takes the booleans reported and keeps the rest', () => {
    const states = noEditingStates();
    mergeEditingStates(states, { hasSomethingToUndo: true, hasSelectedEditor: 'yes', other: true });
    expect(states).toEqual({ hasSomethingToUndo: true, hasSomethingToRedo: false, hasSelectedEditor: false });
    mergeEditingStates(states, { hasSomethingToUndo: false, hasSomethingToRedo: true });
    expect(states).toEqual({ hasSomethingToUndo: false, hasSomethingToRedo: true, hasSelectedEditor: false });
    mergeEditingStates(states, undefined);
    expect(states).toEqual({ hasSomethingToUndo: false, hasSomethingToRedo: true, hasSelectedEditor: false });
  });
});

describe('editorMode', () => {
  it.each([
    [-1, 0],
    [0, 0],
    [9, 9],
  ])('reported %i is mode %i', (reported, mode) => {
    expect(editorMode(reported)).toBe(mode);
  });
});

describe('fieldsShown', () => {
  it('shows each value in its control, the opacity as a whole percentage', () => {
    const values = {
      ...defaultToolValues(),
      hlThickness: 20,
      textSize: 14,
      inkThickness: 5,
      inkOpacity: 0.456,
      textColor: '#010203',
      inkColor: '#040506',
    };
    expect(fieldsShown(values)).toEqual([
      { id: 'pdf-hl-thickness', value: '20', shown: '20' },
      { id: 'pdf-text-size', value: '14', shown: '14' },
      { id: 'pdf-ink-thickness', value: '5', shown: '5' },
      { id: 'pdf-ink-opacity', value: '46', shown: '46%' },
      { id: 'pdf-text-color', value: '#010203', shown: '#010203' },
      { id: 'pdf-ink-color', value: '#040506', shown: '#040506' },
    ]);
  });
});
