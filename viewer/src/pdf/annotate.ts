// The annotation toolbar and its settings panel wired to pdf.js's editor: the tool buttons,
// highlight colours, undo/redo/delete, pictures added as stamps and the tools' settings.
// Every change is handed to the annotation store to be kept.

import { AnnotationEditorType } from 'pdfjs-dist';

import { pickImage } from '../commands';
import { errorMessage, setStatus } from '../status';
import { recordEvent } from '../usage';
import type { PdfParts } from './pages';
import { buildColourChips, clearToolbar, showToolbar, showToolValues } from './toolbar';
import {
  applyEditorParams,
  applyInput,
  defaultToolValues,
  EDITOR_PARAM,
  editorMode,
  mergeEditingStates,
  noEditingStates,
  type EditingStates,
  type ToolValues,
} from './tools';

const NO_STAMP_LAYER_TEXT = '이 쪽에는 이미지를 넣을 수 없습니다.';
const MODE_REPORT_WAIT_MS = 2000;

interface AnnotateParts extends Pick<PdfParts, 'viewer' | 'wrap' | 'signal' | 'on' | 'ui'> {
  /** The page shown, from 1. */
  page(): number;
  /** Asks for the annotations to be kept soon. */
  schedule(): void;
}

const ARROWS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);

/** The editor's undo and redo keys, as "undo", "redo" or null. */
function historyKey(e: KeyboardEvent): 'undo' | 'redo' | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const k = e.key.toLowerCase();
  if (k === 'z') return e.shiftKey ? 'redo' : 'undo';
  return k === 'y' && !e.shiftKey ? 'redo' : null;
}

const isTextField = (t: EventTarget | null) =>
  t instanceof Element && !!t.closest('input, textarea, select, [contenteditable="true"], [contenteditable=""]');

interface AnnotationTools {
  /** A tool is in use. */
  editing(): boolean;
  /** The editor moves the selected annotations with this key (as it does with arrows). */
  takesKey(e: KeyboardEvent): boolean;
  /** Puts the toolbar back as it is with no PDF open. */
  reset(): void;
}

const $ = (id: string) => document.getElementById(id);

/** The settings panel: a control's change goes to the editor, and the editor's reports to the controls. */
function wireSettings(parts: AnnotateParts, pop: HTMLElement | null, values: ToolValues, redisplay: () => void): void {
  pop?.addEventListener(
    'input',
    (e) => {
      const el = e.target as HTMLInputElement;
      const change = applyInput(values, el.id, el.value, el.checked);
      if (!change) return;
      parts.ui()?.updateParams(change.type, change.value);
      redisplay();
      parts.schedule();
    },
    { signal: parts.signal },
  );

  parts.on('annotationeditorparamschanged', (e) => {
    const switches = applyEditorParams(values, e.details);
    const thickness = $('pdf-hl-thickness') as HTMLInputElement | null;
    if (thickness && switches.hlFree !== undefined) thickness.disabled = !switches.hlFree;
    const showAll = $('pdf-hl-showall') as HTMLInputElement | null;
    if (showAll && switches.hlShowAll !== undefined) showAll.checked = switches.hlShowAll;
    redisplay();
  });
}

/**
 * With nothing to undo, the editor still reports something to redo after an undo key: such a key
 * is kept from it, so Undo and Redo stay as the reader's own edits left them.
 */
function keepHistoryKeys(states: EditingStates, signal: AbortSignal): void {
  window.addEventListener(
    'keydown',
    (e) => {
      const key = historyKey(e);
      if (!key || isTextField(e.target)) return;
      if (key === 'undo' ? !states.hasSomethingToUndo : !states.hasSomethingToRedo) e.stopPropagation();
    },
    { capture: true, signal },
  );
}

/** A picture the reader picks, put on the page shown as a stamp (the stamp tool taken up first). */
async function addStamp(parts: AnnotateParts, stampMode: () => Promise<void>, refreshTools: () => void): Promise<void> {
  try {
    const dataUrl = await pickImage();
    if (!dataUrl) return;
    await stampMode();
    const layer = parts.ui()?.getLayer(parts.page() - 1);
    if (!layer) {
      setStatus(NO_STAMP_LAYER_TEXT);
      return;
    }
    layer.addNewEditor({ bitmapUrl: dataUrl });
    recordEvent('pdf_annot_stamp');
    parts.schedule();
    refreshTools();
  } catch (err) {
    console.error('stamp', err);
    setStatus(errorMessage(err));
  }
}

/**
 * Whether an arrow key is the editor's once a tool is in use (the caller knows whether one is):
 * as the editor judges it, an annotation selected and the focus on the page.
 */
function editorTakesKey(e: KeyboardEvent, parts: AnnotateParts): boolean {
  const focus = document.activeElement;
  return (
    ARROWS.has(e.key) &&
    !!parts.ui()?.hasSelection &&
    !!focus &&
    parts.wrap.contains(focus) &&
    focus.tagName !== 'BUTTON'
  );
}

export function wireAnnotationTools(parts: AnnotateParts): AnnotationTools {
  const { viewer, wrap, signal, on, schedule } = parts;
  const tools = $('pdf-annot-tools');
  const pop = $('pdf-annot-params');
  const values = defaultToolValues();
  const states = noEditingStates();
  let mode = 0;
  buildColourChips();

  const redisplay = () => showToolValues(tools, values);
  const refreshTools = () => showToolbar(tools, pop, mode, states, values);

  const setMode = (m: number) => {
    mode = m;
    recordEvent('pdf_annot_mode', { mode: m });
    try {
      viewer.annotationEditorMode = { mode: m } as never;
    } catch (err) {
      console.warn('pdf editor mode', err);
    }
  };
  /** Sets a mode and waits (briefly) until the editor reports it. */
  const enterMode = (m: number) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, MODE_REPORT_WAIT_MS);
      on('annotationeditormodechanged', (e) => {
        if (e.mode === m) {
          clearTimeout(timer);
          resolve();
        }
      });
      setMode(m);
    });

  tools?.addEventListener(
    'click',
    (e) => {
      const target = (e.target as Element | null)?.closest?.('button');
      if (!target || !tools.contains(target) || target.id === 'pdf-stamp-add') return;
      const ed = parts.ui();
      if (target.classList.contains('annot-mode') && target.hasAttribute('data-mode')) {
        const m = Number((target as HTMLElement).dataset.mode);
        setMode(mode === m ? 0 : m);
      } else if (target.classList.contains('annot-chip') && (target as HTMLElement).dataset.color) {
        values.hlColor = (target as HTMLElement).dataset.color!;
        ed?.updateParams(EDITOR_PARAM.HIGHLIGHT_COLOR, values.hlColor);
      } else if (target.id === 'pdf-annot-undo') ed?.undo();
      else if (target.id === 'pdf-annot-redo') ed?.redo();
      else if (target.id === 'pdf-annot-delete') ed?.delete();
      else return;
      schedule();
      refreshTools();
    },
    { signal },
  );

  const stampMode = async () => {
    if (mode !== AnnotationEditorType.STAMP) await enterMode(AnnotationEditorType.STAMP);
  };
  $('pdf-stamp-add')?.addEventListener('click', () => void addStamp(parts, stampMode, refreshTools), { signal });

  wireSettings(parts, pop, values, redisplay);
  on('editingstateschanged', (e) => {
    mergeEditingStates(states, e.details);
    refreshTools();
    schedule();
  });
  on('annotationeditormodechanged', (e) => {
    if (typeof e.mode === 'number') mode = editorMode(e.mode);
    refreshTools();
    schedule();
  });
  keepHistoryKeys(states, signal);
  const whileEditing = () => {
    if (mode !== 0) schedule();
  };
  wrap.addEventListener('pointerup', whileEditing, { signal });
  wrap.addEventListener('keyup', whileEditing, { signal });
  wrap.addEventListener('focusout', whileEditing, { signal });
  refreshTools();

  return {
    editing: () => mode !== 0,
    takesKey: (e) => mode !== 0 && editorTakesKey(e, parts),
    reset: () => clearToolbar(tools, pop),
  };
}
