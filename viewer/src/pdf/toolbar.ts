// The annotation toolbar and its settings panel showing the tools' state: the tool in use,
// the highlight colour, which of undo/redo/delete can be done and each setting's figure.

import { colourName, highlightTints } from '../marks';
import { fieldsShown, type EditingStates, type ToolValues } from './tools';

const $ = (id: string) => document.getElementById(id);

function setField(id: string, value: string, shown: string): void {
  const el = $(id) as HTMLInputElement | null;
  if (!el) return;
  el.value = value;
  const out = el.parentElement?.querySelector('output');
  if (out && el.type === 'range') out.textContent = shown;
}

function setDisabled(id: string, off: boolean): void {
  const b = $(id) as HTMLButtonElement | null;
  if (b) b.disabled = off;
}

/** Puts one chip per highlight colour into the colour row, after its label. */
export function buildColourChips(): void {
  const row = $('pdf-hl-colors');
  if (!row) return;
  row.querySelectorAll('.annot-chip').forEach((chip) => chip.remove());
  highlightTints().forEach((tint, i) => {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.className = 'annot-chip';
    chip.dataset.color = tint;
    chip.style.setProperty('--chip', tint);
    // The annotation tools name each chip by its colour, as their other fields are named.
    chip.setAttribute('aria-label', colourName(i));
    chip.title = colourName(i);
    row.appendChild(chip);
  });
}

/** Shows the settings' values: the chosen highlight colour and every control's figure. */
export function showToolValues(tools: HTMLElement | null, values: ToolValues): void {
  tools?.querySelectorAll<HTMLElement>('.annot-chip[data-color]').forEach((chip) => {
    chip.classList.toggle('active', chip.dataset.color === values.hlColor);
  });
  for (const f of fieldsShown(values)) setField(f.id, f.value, f.shown);
}

/** Shows the whole toolbar: the tool in use (0 for none), what can be done and the settings of that tool only. */
export function showToolbar(
  tools: HTMLElement | null,
  pop: HTMLElement | null,
  mode: number,
  states: EditingStates,
  values: ToolValues,
): void {
  tools?.querySelectorAll<HTMLElement>('.annot-mode[data-mode]').forEach((b) => {
    b.setAttribute('aria-pressed', Number(b.dataset.mode) === mode ? 'true' : 'false');
  });
  setDisabled('pdf-annot-undo', !states.hasSomethingToUndo);
  setDisabled('pdf-annot-redo', !states.hasSomethingToRedo);
  setDisabled('pdf-annot-delete', !states.hasSelectedEditor);
  tools?.classList.toggle('annot-editing', mode !== 0);
  if (pop) {
    pop.hidden = mode === 0;
    pop.querySelectorAll<HTMLElement>('[data-for]').forEach((sec) => {
      sec.hidden = Number(sec.dataset.for) !== mode;
    });
  }
  showToolValues(tools, values);
}

/** The toolbar as it is with no PDF open. */
export function clearToolbar(tools: HTMLElement | null, pop: HTMLElement | null): void {
  tools?.classList.remove('annot-editing');
  if (pop) pop.hidden = true;
  tools?.querySelectorAll('.annot-mode').forEach((b) => b.setAttribute('aria-pressed', 'false'));
}
