// Keeps the PDF view's annotations in the book's annotation sidecar: loads them
// once, rebuilds each page's annotations when that page's editor layer is first
// drawn, and saves the whole list 800 ms after the last change, at page changes
// and when the view goes away. Stored annotations of pages that were never drawn
// are written back unchanged, so reading one page never loses the others.

export const SAVE_DELAY_MS = 800;
export const SAVE_FAIL_TEXT = '주석을 저장하지 못했습니다.';
export const NOT_KEPT_TEXT = '웹에서 읽는 PDF의 주석은 저장되지 않습니다.';
const FREETEXT_TYPE = 3;
const HIGHLIGHT_TYPE = 9;
const STAMP_TYPE = 13;

/** Keys that only make sense inside one session of the editor. */
const SESSION_KEYS = ['id', 'structTreeParentId', 'isClone', 'isCopy', 'popupRef'] as const;
const MAX_DEPTH = 64;

type AnnotObject = Record<string, unknown> & { annotationType?: unknown; pageIndex?: unknown };

/** Typed numeric arrays, at any depth, become plain arrays of numbers. */
function plainValue(v: unknown, depth = 0): unknown {
  if (depth > MAX_DEPTH) return null;
  if (ArrayBuffer.isView(v) && !(v instanceof DataView)) return Array.from(v as unknown as ArrayLike<number>);
  if (Array.isArray(v)) return v.map((x) => plainValue(x, depth + 1));
  if (v && typeof v === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v)) out[k] = plainValue(x, depth + 1);
    return out;
  }
  return v;
}

/** One serialised editor, without its session keys and with plain arrays. */
export function cleanAnnotation(obj: Record<string, unknown>): AnnotObject {
  const out = plainValue(obj) as Record<string, unknown>;
  for (const k of SESSION_KEYS) delete out[k];
  return out;
}

/** The stored annotation text: a JSON array; its object elements, cleaned. Throws on anything else. */
export function parseAnnotationText(text: string): AnnotObject[] {
  const v: unknown = JSON.parse(text);
  if (!Array.isArray(v)) throw new Error('annotation text is not a JSON array');
  return v
    .filter((x): x is Record<string, unknown> => !!x && typeof x === 'object' && !Array.isArray(x))
    .map(cleanAnnotation);
}

/** Objects grouped by page; only whole page indexes of at least 0 count. */
export function groupByPage(list: readonly AnnotObject[]): Map<number, AnnotObject[]> {
  const m = new Map<number, AnnotObject[]>();
  for (const o of list) {
    const p = o.pageIndex;
    if (typeof p !== 'number' || !Number.isInteger(p) || p < 0) continue;
    let group = m.get(p);
    if (!group) m.set(p, (group = []));
    group.push(o);
  }
  return m;
}

/**
 * How far a number of a rebuilt annotation may lie from the stored one and still be the same, in
 * PDF units (a point is 1/72 inch): pdf.js hands back a stroke it rebuilt with numbers that moved
 * by about 1e-5.
 */
const SAME_NUMBER = 1e-3;

/** A value as JSON keeps it: a number that is not finite is written as null. */
const asStored = (v: unknown): unknown => (typeof v === 'number' && !Number.isFinite(v) ? null : v);

/** Whether two annotations are the same but for such rounding. */
function sameAnnotation(x: unknown, y: unknown, depth = 0): boolean {
  if (depth > MAX_DEPTH) return false;
  // pdf.js marks where a stroke's line starts with NaN, which comes back from the sidecar as null.
  const a = asStored(x);
  const b = asStored(y);
  if (typeof a === 'number' && typeof b === 'number') return a === b || Math.abs(a - b) <= SAME_NUMBER;
  if (Array.isArray(a) || Array.isArray(b)) {
    return (
      Array.isArray(a) &&
      Array.isArray(b) &&
      a.length === b.length &&
      a.every((x, i) => sameAnnotation(x, b[i], depth + 1))
    );
  }
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    // Members without a value are not stored, so they do not count.
    const ka = Object.keys(a).filter((k) => (a as Record<string, unknown>)[k] !== undefined);
    const kb = Object.keys(b).filter((k) => (b as Record<string, unknown>)[k] !== undefined);
    return (
      ka.length === kb.length &&
      ka.every((k) => sameAnnotation((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k], depth + 1))
    );
  }
  return a === b;
}

/** Only a data URL of an image may come back from a sidecar as a stamp's picture. */
export function isImageDataUrl(v: unknown): boolean {
  return typeof v === 'string' && /^data:image\/[a-z0-9.+-]+(;[a-z0-9=.+-]+)*(;base64)?,/i.test(v);
}

/**
 * A stamp focuses itself (and so is selected) once its picture is read, after it was added: a
 * rebuilt one lets that one focus pass, or its wait end at the reader's first press.
 */
function skipSelfFocus(div: HTMLElement | null | undefined): void {
  if (!div) return;
  const restore = () => {
    delete (div as { focus?: unknown }).focus;
    window.removeEventListener('pointerdown', restore, true);
  };
  div.focus = restore;
  window.addEventListener('pointerdown', restore, true);
}

export interface EditorLike {
  serialize(isForCopying?: boolean): unknown;
  readonly mode?: number;
  isClone?: boolean;
  readonly div?: HTMLElement | null;
  /** Still being edited (a note whose text is not taken in yet). */
  isInEditMode?(): boolean;
  commitOrRemove?(): void;
}

export interface EditorLayerLike {
  deserialize(data: Record<string, unknown>): Promise<EditorLike | null>;
  addOrRebuild(editor: EditorLike): void;
  commitOrRemove?(): unknown;
  /** How an editor puts its own adding in the undo history (at once, or once its picture is read). */
  addUndoableEditor?(editor: EditorLike): void;
  unselect?(editor: EditorLike): void;
  readonly isEmpty: boolean;
  readonly div: HTMLElement;
}

export interface EditorManagerLike {
  getEditors(pageIndex: number): Iterable<EditorLike>;
  getLayer(pageIndex: number): EditorLayerLike | undefined | null;
  commitOrRemove(): void;
}

export interface SyncOptions {
  ui: EditorManagerLike;
  pageCount: number;
  /**
   * The pages an editor can be on (those whose editor layer was ever made), when known: a save
   * then goes over them and the stored pages only, not over every page of the document.
   */
  editablePages?: () => Iterable<number>;
  currentPageIndex: () => number;
  /** Saving at all: inside the application window, for the book the native side has open. */
  enabled: boolean;
  /** Not saving although the reader may draw: said once in the status line at the first edit. */
  tellNotKept?: boolean;
  load: () => Promise<string | null>;
  save: (json: string) => Promise<unknown>;
  setStatus: (text: string) => void;
}

export class PdfAnnotationSync {
  private stored = new Map<number, AnnotObject[]>();
  private readonly restored = new Set<number>();
  private readonly restoring = new Set<number>();
  private lastJson = '[]';
  /** The stored object each rebuilt editor came from: unchanged, it is saved as it was read. */
  private readonly origins = new WeakMap<EditorLike, AnnotObject>();
  /** Stored objects the editor could not rebuild: kept as they were, since the reader never removed them. */
  private readonly unrebuilt = new Map<number, AnnotObject[]>();
  /** Layers whose undo history takes no rebuilt editor. */
  private readonly guarded = new WeakSet<EditorLayerLike>();
  private enabled: boolean;
  private loadDone = false;
  private readonly loaded: Promise<void>;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** Set while another book is being put in place: nothing may be saved then. */
  private suspended = false;
  private toldNotKept = false;

  constructor(private readonly o: SyncOptions) {
    this.enabled = o.enabled;
    this.loaded = o.enabled ? this.load() : Promise.resolve().then(() => void (this.loadDone = true));
  }

  /** Settles when the initial load has finished (or failed). */
  whenLoaded(): Promise<void> {
    return this.loaded;
  }

  private async load(): Promise<void> {
    try {
      const text = await this.o.load();
      if (typeof text === 'string') {
        this.stored = groupByPage(parseAnnotationText(text));
        // What a save with no change sends (page order, objects of no page left out): nothing is
        // written until something changes.
        const pages = [...this.stored.keys()].sort((a, b) => a - b);
        this.lastJson = JSON.stringify(pages.flatMap((p) => this.stored.get(p) ?? []));
      } else if (text !== null && text !== undefined) {
        throw new Error('annotation text is not text');
      }
    } catch (err) {
      console.warn('annots load skipped', err);
      this.enabled = false;
    } finally {
      this.loadDone = true;
    }
    await this.restorePage(this.o.currentPageIndex());
  }

  /**
   * Rebuilds a page's stored annotations once, when its editor layer exists. They are what the
   * reader had, not edits of this visit: none goes into the undo history, none is left selected
   * and the focus stays where it was.
   */
  async restorePage(pageIndex: number): Promise<void> {
    const layer = this.o.ui.getLayer(pageIndex);
    if (layer) this.keepOutOfUndo(layer);
    if (this.restored.has(pageIndex) || this.restoring.has(pageIndex)) return;
    const objs = this.stored.get(pageIndex);
    if (!objs || objs.length === 0) return;
    if (!layer) return;
    this.restoring.add(pageIndex);
    const focused = document.activeElement;
    const rebuilt: EditorLike[] = [];
    const failed: AnnotObject[] = [];
    for (const obj of objs) {
      try {
        if (obj.annotationType === STAMP_TYPE && !isImageDataUrl(obj.bitmapUrl)) {
          throw new Error('stamp picture is not a data URL of an image');
        }
        const editor = await layer.deserialize({ ...obj, isCopy: obj.annotationType !== HIGHLIGHT_TYPE });
        if (!editor) throw new Error(`no editor for type ${String(obj.annotationType)}`);
        // A clone keeps the stored position instead of being moved like a paste.
        editor.isClone = true;
        this.origins.set(editor, obj);
        layer.addOrRebuild(editor);
        if (obj.annotationType === STAMP_TYPE) skipSelfFocus(editor.div);
        rebuilt.push(editor);
      } catch (err) {
        failed.push(obj);
        console.error('annots restore', pageIndex, err);
      }
    }
    if (failed.length > 0) this.unrebuilt.set(pageIndex, failed);
    for (const editor of rebuilt) layer.unselect?.(editor);
    if (focused !== document.activeElement && layer.div.contains(document.activeElement)) {
      if (focused instanceof HTMLElement && focused.isConnected) focused.focus({ preventScroll: true });
      else (document.activeElement as HTMLElement | null)?.blur();
    }
    this.restoring.delete(pageIndex);
    this.restored.add(pageIndex);
    if (!layer.isEmpty) layer.div.hidden = false;
  }

  /** Lets the layer's undo history take the reader's editors only, not the rebuilt ones. */
  private keepOutOfUndo(layer: EditorLayerLike): void {
    const add = layer.addUndoableEditor;
    if (!add || this.guarded.has(layer)) return;
    this.guarded.add(layer);
    const origins = this.origins;
    layer.addUndoableEditor = function (this: EditorLayerLike, editor: EditorLike) {
      if (!origins.has(editor)) add.call(this, editor);
    };
  }

  /** Every page's annotations in page order; untouched pages keep what was stored. */
  collect(): AnnotObject[] {
    const out: AnnotObject[] = [];
    for (const p of this.pagesToCollect()) {
      const kept = this.stored.get(p);
      if (kept && !this.restored.has(p)) {
        out.push(...kept);
        // Half rebuilt: its editors are the stored objects again.
        if (this.restoring.has(p)) continue;
      }
      out.push(...(this.unrebuilt.get(p) ?? []));
      // On a page not rebuilt yet, every editor is one the reader added since.
      for (const ed of this.o.ui.getEditors(p)) {
        const obj = this.annotationOf(ed, p);
        if (obj) out.push(obj);
      }
    }
    return out;
  }

  /**
   * What an editor is saved as: a rebuilt one unchanged (or one the editor cannot write out now)
   * as it was read; a note still without text not at all.
   */
  private annotationOf(ed: EditorLike, page: number): AnnotObject | null {
    const origin = this.origins.get(ed);
    let s: unknown;
    try {
      s = ed.serialize(ed.mode !== HIGHLIGHT_TYPE);
    } catch (err) {
      console.error('annots serialize', page, err);
      return origin ?? null;
    }
    if (!s || typeof s !== 'object') return origin ?? null;
    const now = cleanAnnotation(s as Record<string, unknown>);
    if (now.annotationType === FREETEXT_TYPE && (typeof now.value !== 'string' || now.value.trim() === ''))
      return origin ?? null;
    return origin && sameAnnotation(now, origin) ? origin : now;
  }

  private pagesToCollect(): Iterable<number> {
    const editable = this.o.editablePages;
    if (editable) return [...new Set([...this.stored.keys(), ...editable()])].sort((a, b) => a - b);
    const pages = Math.max(this.o.pageCount, ...[...this.stored.keys()].map((p) => p + 1));
    return Array.from({ length: pages }, (_, p) => p);
  }

  async save(): Promise<void> {
    await this.loaded;
    await this.saveNow();
  }

  private async saveNow(): Promise<void> {
    if (!this.enabled || this.suspended) return;
    const json = JSON.stringify(this.collect());
    await this.send(json);
  }

  private async send(json: string): Promise<void> {
    if (json === this.lastJson) return;
    try {
      await this.o.save(json);
      this.lastJson = json;
    } catch (err) {
      console.error('annots save', err);
      this.o.setStatus(SAVE_FAIL_TEXT);
    }
  }

  schedule(): void {
    if (!this.enabled && this.o.tellNotKept && !this.toldNotKept) {
      this.toldNotKept = true;
      this.o.setStatus(NOT_KEPT_TEXT);
    }
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.save();
    }, SAVE_DELAY_MS);
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  /**
   * Finishes what is being edited on the page: the active editor, a drawing under way, and a note
   * still in edit mode although the focus has left it (its text is taken in only when finished).
   */
  private commit(pageIndex = this.o.currentPageIndex()): void {
    try {
      this.o.ui.commitOrRemove();
      this.o.ui.getLayer(pageIndex)?.commitOrRemove?.();
      for (const ed of [...this.o.ui.getEditors(pageIndex)]) if (ed.isInEditMode?.()) ed.commitOrRemove?.();
    } catch (err) {
      console.warn('annots commit', err);
    }
  }

  /** The window is closing: finish the edit under way and send the save at once. */
  windowClosing(): Promise<void> {
    this.commit();
    this.cancelTimer();
    if (!this.loadDone) return Promise.resolve();
    return this.saveNow();
  }

  /** A page change: finish the annotation being edited (on the page left) and save at once. */
  pageChanging(previousIndex?: number): Promise<void> {
    this.commit(previousIndex);
    this.cancelTimer();
    if (this.loadDone) void this.restorePage(this.o.currentPageIndex());
    return this.save();
  }

  /**
   * Another book is about to be put in place: save what this book has now and
   * hold every later save until `afterReplace` says how it went.
   */
  async beforeReplace(): Promise<void> {
    this.commit();
    this.cancelTimer();
    await this.save();
    this.suspended = true;
  }

  /** Replaced: this view's book is gone, so nothing more is saved. Not replaced: carry on. */
  afterReplace(replaced: boolean): void {
    this.suspended = false;
    if (replaced) {
      this.enabled = false;
      this.cancelTimer();
    } else {
      this.schedule();
    }
  }

  /** Collects at once (before the document is released) and saves when anything changed. */
  cleanup(): Promise<void> {
    this.commit();
    this.cancelTimer();
    if (!this.loadDone || !this.enabled || this.suspended) return Promise.resolve();
    let json: string;
    try {
      json = JSON.stringify(this.collect());
    } catch (err) {
      console.error('annots save', err);
      return Promise.resolve();
    }
    this.enabled = false;
    return this.send(json);
  }
}
