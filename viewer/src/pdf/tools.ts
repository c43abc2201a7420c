// The annotation tools' settings as the page shows them: what a control sets in pdf.js's
// editor, what the editor reports back, and the figures the controls then show. Kept apart
// from the page so that each mapping can be checked without a PDF.

import { highlightTints } from '../marks';

/** pdf.js editor parameters the page sets. */
export const EDITOR_PARAM = {
  FREETEXT_SIZE: 11,
  FREETEXT_COLOR: 12,
  INK_COLOR: 21,
  INK_THICKNESS: 22,
  INK_OPACITY: 23,
  HIGHLIGHT_COLOR: 31,
  HIGHLIGHT_THICKNESS: 32,
  HIGHLIGHT_FREE: 33,
  HIGHLIGHT_SHOW_ALL: 34,
} as const;
const P = EDITOR_PARAM;

export interface ToolValues {
  hlColor: string;
  hlThickness: number;
  textColor: string;
  textSize: number;
  inkColor: string;
  inkThickness: number;
  /** 0 to 1. */
  inkOpacity: number;
}

export function defaultToolValues(): ToolValues {
  return {
    hlColor: highlightTints()[0],
    hlThickness: 12,
    textColor: '#222222',
    textSize: 10,
    inkColor: '#222222',
    inkThickness: 3,
    inkOpacity: 1,
  };
}

/** What the editor says can be done now, which enables the toolbar's buttons. */
export interface EditingStates {
  hasSomethingToUndo: boolean;
  hasSomethingToRedo: boolean;
  hasSelectedEditor: boolean;
}

export function noEditingStates(): EditingStates {
  return { hasSomethingToUndo: false, hasSomethingToRedo: false, hasSelectedEditor: false };
}

/** Takes the states the editor reports; anything not a boolean leaves a state as it was. */
export function mergeEditingStates(states: EditingStates, details: unknown): void {
  const d = (details ?? {}) as Partial<Record<keyof EditingStates, unknown>>;
  for (const k of Object.keys(states) as (keyof EditingStates)[]) {
    const v = d[k];
    if (typeof v === 'boolean') states[k] = v;
  }
}

/** A mode the editor reports: "none" for its negative "disabled". */
export function editorMode(reported: number): number {
  return reported < 0 ? 0 : reported;
}

interface ParamChange {
  type: number;
  value: unknown;
}

/** A settings control: the editor parameter it sets, the value it holds in the page, and how its text reads. */
interface SettingInput {
  type: number;
  field?: keyof ToolValues;
  read(text: string, checked: boolean): string | number | boolean;
}

const asNumber = (text: string) => Number(text);
const asText = (text: string) => text;

const SETTING_INPUTS = new Map<string, SettingInput>([
  ['pdf-hl-thickness', { type: P.HIGHLIGHT_THICKNESS, field: 'hlThickness', read: asNumber }],
  ['pdf-hl-showall', { type: P.HIGHLIGHT_SHOW_ALL, read: (_text, checked) => checked }],
  ['pdf-text-color', { type: P.FREETEXT_COLOR, field: 'textColor', read: asText }],
  ['pdf-text-size', { type: P.FREETEXT_SIZE, field: 'textSize', read: asNumber }],
  ['pdf-ink-color', { type: P.INK_COLOR, field: 'inkColor', read: asText }],
  ['pdf-ink-thickness', { type: P.INK_THICKNESS, field: 'inkThickness', read: asNumber }],
  // The slider shows a percentage; the editor takes a fraction.
  ['pdf-ink-opacity', { type: P.INK_OPACITY, field: 'inkOpacity', read: (text) => Number(text) / 100 }],
]);

/** Applies a settings control's new value; the editor parameter it sets, or null for no such control. */
export function applyInput(values: ToolValues, id: string, text: string, checked: boolean): ParamChange | null {
  const input = SETTING_INPUTS.get(id);
  if (!input) return null;
  const value = input.read(text, checked);
  if (input.field) (values as unknown as Record<string, unknown>)[input.field] = value;
  return { type: input.type, value };
}

/** The switches an editor report sets directly on the controls; absent when it says nothing of them. */
interface ReportedSwitches {
  /** Free highlighting is on, which is when its thickness applies. */
  hlFree?: boolean;
  hlShowAll?: boolean;
}

type ApplyReport = (values: ToolValues, value: unknown, switches: ReportedSwitches) => void;

const EDITOR_REPORTS = new Map<unknown, ApplyReport>([
  [P.FREETEXT_SIZE, (v, x) => void (v.textSize = Number(x))],
  [P.FREETEXT_COLOR, (v, x) => void (v.textColor = String(x))],
  [P.INK_COLOR, (v, x) => void (v.inkColor = String(x))],
  [P.INK_THICKNESS, (v, x) => void (v.inkThickness = Number(x))],
  // The editor reports the opacity as a percentage or as a fraction.
  [P.INK_OPACITY, (v, x) => void (v.inkOpacity = Number(x) > 1 ? Number(x) / 100 : Number(x))],
  [P.HIGHLIGHT_COLOR, (v, x) => void (v.hlColor = String(x))],
  [P.HIGHLIGHT_THICKNESS, (v, x) => void (v.hlThickness = Number(x))],
  [P.HIGHLIGHT_FREE, (_v, x, s) => void (s.hlFree = !!x)],
  [P.HIGHLIGHT_SHOW_ALL, (_v, x, s) => void (s.hlShowAll = !!x)],
]);

/** Takes the parameters the editor reports as `[type, value]` pairs; malformed entries are passed over. */
export function applyEditorParams(values: ToolValues, details: unknown): ReportedSwitches {
  const switches: ReportedSwitches = {};
  const pairs = Array.isArray(details) ? (details as unknown[]) : [];
  for (const pair of pairs) {
    if (!Array.isArray(pair)) continue;
    const [type, value] = pair as [unknown, unknown];
    EDITOR_REPORTS.get(type)?.(values, value, switches);
  }
  return switches;
}

/** A control's value and, for a slider, the figure shown beside it. */
interface FieldShown {
  id: string;
  value: string;
  shown: string;
}

/** What each settings control shows for the values. */
export function fieldsShown(values: ToolValues): FieldShown[] {
  const field = (id: string, value: string, shown = value) => ({ id, value, shown });
  const pct = String(Math.round(values.inkOpacity * 100));
  return [
    field('pdf-hl-thickness', String(values.hlThickness)),
    field('pdf-text-size', String(values.textSize)),
    field('pdf-ink-thickness', String(values.inkThickness)),
    field('pdf-ink-opacity', pct, `${pct}%`),
    field('pdf-text-color', values.textColor),
    field('pdf-ink-color', values.inkColor),
  ];
}
