// The annotation tools' settings as the page shows them: what a control sets in pdf.js's
// editor, what the editor reports back, and the figures the controls then show. Kept apart
// from the page so that each mapping can be checked without a PDF.

import { HIGHLIGHT_COLORS } from '../highlights/store';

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
    hlColor: HIGHLIGHT_COLORS[0],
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

/** Applies a settings control's new value; the editor parameter it sets, or null for no such control. */
export function applyInput(values: ToolValues, id: string, text: string, checked: boolean): ParamChange | null {
  const num = Number(text);
  switch (id) {
    case 'pdf-hl-thickness':
      values.hlThickness = num;
      return { type: P.HIGHLIGHT_THICKNESS, value: num };
    case 'pdf-hl-showall':
      return { type: P.HIGHLIGHT_SHOW_ALL, value: checked };
    case 'pdf-text-color':
      values.textColor = text;
      return { type: P.FREETEXT_COLOR, value: text };
    case 'pdf-text-size':
      values.textSize = num;
      return { type: P.FREETEXT_SIZE, value: num };
    case 'pdf-ink-color':
      values.inkColor = text;
      return { type: P.INK_COLOR, value: text };
    case 'pdf-ink-thickness':
      values.inkThickness = num;
      return { type: P.INK_THICKNESS, value: num };
    case 'pdf-ink-opacity':
      values.inkOpacity = num / 100;
      return { type: P.INK_OPACITY, value: num / 100 };
    default:
      return null;
  }
}

/** The switches an editor report sets directly on the controls; absent when it says nothing of them. */
interface ReportedSwitches {
  /** Free highlighting is on, which is when its thickness applies. */
  hlFree?: boolean;
  hlShowAll?: boolean;
}

/** Takes the parameters the editor reports as `[type, value]` pairs; malformed entries are passed over. */
export function applyEditorParams(values: ToolValues, details: unknown): ReportedSwitches {
  const out: ReportedSwitches = {};
  const pairs = Array.isArray(details) ? (details as unknown[]) : [];
  for (const pair of pairs) {
    if (!Array.isArray(pair)) continue;
    const [type, value] = pair as [unknown, unknown];
    switch (type) {
      case P.FREETEXT_SIZE:
        values.textSize = Number(value);
        break;
      case P.FREETEXT_COLOR:
        values.textColor = String(value);
        break;
      case P.INK_COLOR:
        values.inkColor = String(value);
        break;
      case P.INK_THICKNESS:
        values.inkThickness = Number(value);
        break;
      case P.INK_OPACITY: {
        // The editor reports the opacity as a percentage or as a fraction.
        const n = Number(value);
        values.inkOpacity = n > 1 ? n / 100 : n;
        break;
      }
      case P.HIGHLIGHT_COLOR:
        values.hlColor = String(value);
        break;
      case P.HIGHLIGHT_THICKNESS:
        values.hlThickness = Number(value);
        break;
      case P.HIGHLIGHT_FREE:
        out.hlFree = !!value;
        break;
      case P.HIGHLIGHT_SHOW_ALL:
        out.hlShowAll = !!value;
        break;
    }
  }
  return out;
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
