import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  cleanAnnotation,
  groupByPage,
  isImageDataUrl,
  NOT_KEPT_TEXT,
  parseAnnotationText,
  PdfAnnotationSync,
  SAVE_DELAY_MS,
  SAVE_FAIL_TEXT,
  type EditorLayerLike,
  type EditorLike,
  type SyncOptions,
} from './annotations';

describe('annotation text', () => {
  it('removes the session keys and makes typed arrays plain at any depth', () => {
    const out = cleanAnnotation({
      annotationType: 15,
      pageIndex: 2,
      id: 'pdfjs_internal_editor_3',
      structTreeParentId: null,
      isClone: true,
      isCopy: true,
      popupRef: 'x',
      rect: new Float32Array([1.5, 2, 3, 4]),
      paths: { lines: [new Float32Array([0.5, 1]), new Float64Array([2])], points: [new Uint8Array([7])] },
      color: [0, 0, 0],
    });
    expect(out).toEqual({
      annotationType: 15,
      pageIndex: 2,
      rect: [1.5, 2, 3, 4],
      paths: { lines: [[0.5, 1], [2]], points: [[7]] },
      color: [0, 0, 0],
    });
    expect(JSON.stringify(out)).not.toContain('"0":');
  });

  it('keeps only the objects of a JSON array; anything else is refused', () => {
    expect(parseAnnotationText('[{"annotationType":9,"pageIndex":0,"id":"a"},1,null,[2],"s"]')).toEqual([
      { annotationType: 9, pageIndex: 0 },
    ]);
    expect(() => parseAnnotationText('{"a":1}')).toThrow();
    expect(() => parseAnnotationText('not json')).toThrow();
  });

  it('groups by whole page indexes of at least 0', () => {
    const g = groupByPage([
      { pageIndex: 1, n: 1 },
      { pageIndex: 0, n: 2 },
      { pageIndex: 1, n: 3 },
      { pageIndex: -1 },
      { pageIndex: 1.5 },
      { pageIndex: '2' },
      {},
    ]);
    expect([...g.keys()]).toEqual([1, 0]);
    expect(g.get(1)!.map((o) => o.n)).toEqual([1, 3]);
  });

  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/svg+xml;charset=utf-8,%3Csvg%3E', true],
    ['DATA:IMAGE/JPEG;base64,/9j/', true],
    ['data:text/html;base64,PHA+', false],
    ['http://127.0.0.1/x.png', false],
    ['blob:http://127.0.0.1/1', false],
    ['javascript:alert(1)', false],
    [42, false],
  ])('image data URL %j: %s', (v, ok) => {
    expect(isImageDataUrl(v)).toBe(ok);
  });
});

/** A stand-in for pdf.js's editor manager and layers. */
function fakeEditor() {
  const editors: { pageIndex: number; data: Record<string, unknown>; isClone?: boolean }[] = [];
  const layers = new Map<number, EditorLayerLike & { added: number; undoable: EditorLike[] }>();
  const mk = (
    data: Record<string, unknown>,
    pageIndex: number,
  ): EditorLike & { pageIndex: number; data: Record<string, unknown> } => ({
    pageIndex,
    data,
    mode: data.annotationType as number,
    serialize(copy?: boolean) {
      return { ...data, id: 'session-id', isCopy: copy, rect: new Float32Array(data.rect as number[]) };
    },
  });
  const layer = (pageIndex: number) => {
    const l = {
      added: 0,
      undoable: [] as EditorLike[],
      div: document.createElement('div'),
      get isEmpty() {
        return !editors.some((e) => e.pageIndex === pageIndex);
      },
      deserialize: vi.fn(async (data: Record<string, unknown>) => (data.broken ? null : mk(data, pageIndex))),
      addUndoableEditor(ed: EditorLike) {
        l.undoable.push(ed);
      },
      unselect: vi.fn(),
      addOrRebuild(ed: EditorLike) {
        l.added++;
        // As the library's editors do once added: into the undo history, and focused (so selected).
        l.addUndoableEditor(ed);
        const handle = document.createElement('button');
        l.div.append(handle);
        handle.focus();
        editors.push(ed as never);
      },
      commitOrRemove: vi.fn(),
    };
    l.div.hidden = true;
    layers.set(pageIndex, l);
    return l;
  };
  return {
    editors,
    layers,
    layer,
    add(pageIndex: number, data: Record<string, unknown>) {
      editors.push(mk({ ...data, pageIndex }, pageIndex));
    },
    ui: {
      getEditors: (p: number) => editors.filter((e) => e.pageIndex === p) as unknown as EditorLike[],
      getLayer: (p: number) => layers.get(p),
      commitOrRemove: vi.fn(),
    },
  };
}

const stored = [
  { annotationType: 15, pageIndex: 0, rect: [1, 2, 3, 4], paths: [[1, 2]] },
  { annotationType: 9, pageIndex: 0, rect: [5, 6, 7, 8] },
  { annotationType: 13, pageIndex: 2, rect: [0, 0, 10, 10], bitmapUrl: 'data:image/png;base64,AAAA' },
];

describe('PdfAnnotationSync', () => {
  let fe: ReturnType<typeof fakeEditor>;
  let saves: string[];
  let status: string[];
  let page: number;

  const make = (over: Partial<SyncOptions> = {}) =>
    new PdfAnnotationSync({
      ui: fe.ui,
      pageCount: 4,
      currentPageIndex: () => page,
      enabled: true,
      load: async () => JSON.stringify(stored),
      save: async (json) => void saves.push(json),
      setStatus: (t) => void status.push(t),
      ...over,
    });

  beforeEach(() => {
    fe = fakeEditor();
    saves = [];
    status = [];
    page = 0;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('restores the current page at load, highlights not as copies, and shows the layer', async () => {
    const l0 = fe.layer(0);
    const s = make();
    await s.whenLoaded();
    expect(l0.deserialize.mock.calls.map(([d]) => [d.annotationType, d.isCopy])).toEqual([
      [15, true],
      [9, false],
    ]);
    expect(fe.editors.every((e) => e.isClone)).toBe(true);
    expect(l0.div.hidden).toBe(false);
    // once per view life
    await s.restorePage(0);
    expect(l0.deserialize).toHaveBeenCalledTimes(2);
  });

  it('a page never drawn keeps its stored annotations; an unchanged save sends nothing', async () => {
    fe.layer(0);
    const s = make();
    await s.whenLoaded();
    await s.save();
    expect(saves).toEqual([]);
    fe.add(0, { annotationType: 15, rect: [9, 9, 9, 9] });
    await s.pageChanging();
    expect(saves).toHaveLength(1);
    const saved = JSON.parse(saves[0]);
    expect(saved.map((o: { pageIndex: number; annotationType: number }) => [o.pageIndex, o.annotationType])).toEqual([
      [0, 15],
      [0, 9],
      [0, 15],
      [2, 13],
    ]);
    expect(saved[3]).toEqual(stored[2]);
    expect(saved[2]).not.toHaveProperty('id');
    expect(saved[2].rect).toEqual([9, 9, 9, 9]);
    await s.pageChanging();
    expect(saves).toHaveLength(1);
  });

  it('told the pages with editor layers, a save goes over them and the stored pages only, in page order', async () => {
    fe.layer(0);
    const asked: number[] = [];
    const getEditors = fe.ui.getEditors;
    fe.ui.getEditors = (p: number) => (asked.push(p), getEditors(p));
    const s = make({ pageCount: 1_000_000, editablePages: () => [700_000, 0] });
    await s.whenLoaded();
    fe.add(700_000, { annotationType: 15, rect: [1, 1, 1, 1] });
    fe.add(0, { annotationType: 3, rect: [2, 2, 2, 2], value: 'a note' });
    await s.save();
    const saved = JSON.parse(saves[0]) as { pageIndex: number; annotationType: number }[];
    expect(saved.map((o) => [o.pageIndex, o.annotationType])).toEqual([
      [0, 15],
      [0, 9],
      [0, 3],
      [2, 13],
      [700_000, 15],
    ]);
    expect(asked).toEqual([0, 2, 700_000]);
  });

  it('opened and closed without an edit writes nothing; a new stroke leaves the earlier numbers as stored', async () => {
    vi.useFakeTimers();
    // Out of page order, as an earlier version may have written it; a stroke's line starts with
    // NaN, which the sidecar keeps as null.
    const stroke = { annotationType: 15, pageIndex: 0, rect: [1, 2, 3, 4], paths: { lines: [[null, null, 5, 6]] } };
    const text = JSON.stringify([stored[2], stroke, stored[1]]);
    const l0 = fe.layer(0);
    // pdf.js hands a rebuilt stroke back with numbers that moved a little.
    const rebuilt: { data: Record<string, unknown> }[] = [];
    l0.deserialize.mockImplementation(async (data: Record<string, unknown>) => {
      const ed = {
        pageIndex: 0,
        data: {
          ...data,
          rect: (data.rect as number[]).map((n) => n + 1.2e-5),
          ...(data.paths ? { paths: { lines: [[NaN, NaN, 5, 6 + 2e-6]] } } : {}),
        },
        mode: data.annotationType as number,
        serialize() {
          return { ...ed.data, id: 'session-id' };
        },
      };
      rebuilt.push(ed);
      return ed;
    });
    for (let opening = 0; opening < 3; opening++) {
      const s = make({ load: async () => text });
      await s.whenLoaded();
      s.schedule();
      await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS + 10);
      await s.pageChanging(0);
      await s.cleanup();
      fe.editors.length = 0;
    }
    expect(saves).toEqual([]);

    const s = make({ load: async () => text });
    await s.whenLoaded();
    fe.add(0, { annotationType: 15, rect: [20, 20, 30, 30], paths: [[3, 4]] });
    await s.pageChanging(0);
    expect(saves).toHaveLength(1);
    expect(JSON.parse(saves[0])).toEqual([
      stroke,
      stored[1],
      { annotationType: 15, pageIndex: 0, rect: [20, 20, 30, 30], paths: [[3, 4]] },
      stored[2],
    ]);

    // A stroke the reader moved is saved where it is now.
    rebuilt.at(-2)!.data.rect = [11, 12, 13, 14];
    await s.cleanup();
    expect(JSON.parse(saves[1])[0]).toEqual({
      ...stroke,
      rect: [11, 12, 13, 14],
      paths: { lines: [[null, null, 5, 6 + 2e-6]] },
    });
  });

  it('a stamp whose picture is not an image data URL is not rebuilt; the other objects are', async () => {
    const bad = [
      { annotationType: 13, pageIndex: 1, rect: [0, 0, 1, 1], bitmapUrl: 'http://127.0.0.1:9/track.png' },
      { annotationType: 3, pageIndex: 1, rect: [0, 0, 1, 1], value: 'hi' },
      { annotationType: 3, pageIndex: 1, rect: [0, 0, 1, 1], broken: true },
    ];
    const l1 = fe.layer(1);
    page = 1;
    const s = make({ load: async () => JSON.stringify(bad) });
    await s.whenLoaded();
    expect(l1.deserialize).toHaveBeenCalledTimes(2);
    expect(l1.added).toBe(1);
    expect(console.error).toHaveBeenCalledWith('annots restore', 1, expect.any(Error));
  });

  it('load failures disable saving for the view life', async () => {
    for (const load of [async () => '{"not":"array"}', async () => 'garbage', async () => Promise.reject('boom')]) {
      saves = [];
      fe.add(0, { annotationType: 15, rect: [1, 1, 1, 1] });
      const s = make({ load });
      await s.whenLoaded();
      await s.pageChanging();
      await s.cleanup();
      expect(saves).toEqual([]);
      expect(console.warn).toHaveBeenCalledWith('annots load skipped', expect.anything());
    }
  });

  it('outside the application nothing is loaded or saved', async () => {
    const load = vi.fn(async () => '[]');
    fe.add(0, { annotationType: 15, rect: [1, 1, 1, 1] });
    const s = make({ enabled: false, load });
    await s.whenLoaded();
    await s.pageChanging();
    expect(load).not.toHaveBeenCalled();
    expect(saves).toEqual([]);
  });

  it('a PDF that is not the open book keeps its annotations unsaved and says so once, at the first edit', async () => {
    vi.useFakeTimers();
    const load = vi.fn(async () => '[]');
    fe.add(0, { annotationType: 15, rect: [1, 1, 1, 1] });
    const s = make({ enabled: false, tellNotKept: true, load });
    await s.whenLoaded();
    expect(status).toEqual([]);
    s.schedule();
    s.schedule();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2);
    await s.pageChanging();
    await s.cleanup();
    expect(load).not.toHaveBeenCalled();
    expect(saves).toEqual([]);
    expect(status).toEqual([NOT_KEPT_TEXT]);
    // The drawing itself stays in the editor for the session.
    expect([...fe.ui.getEditors(0)]).toHaveLength(1);
  });

  it('saves 800 ms after the last change; a failed save reports and tries again', async () => {
    vi.useFakeTimers();
    let fail = true;
    const s = make({
      load: async () => null,
      save: async (json) => {
        if (fail) throw 'disk full';
        saves.push(json);
      },
    });
    await s.whenLoaded();
    fe.add(0, { annotationType: 15, rect: [1, 1, 1, 1] });
    s.schedule();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 100);
    s.schedule();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 100);
    expect(status).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(status).toEqual([SAVE_FAIL_TEXT]);
    fail = false;
    s.schedule();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(saves).toHaveLength(1);
  });

  it('cleanup collects at once and saves only changes; not before the load has finished', async () => {
    let finish!: (v: string | null) => void;
    const s = make({ load: () => new Promise((r) => (finish = r)) });
    fe.add(0, { annotationType: 15, rect: [1, 1, 1, 1] });
    await s.cleanup();
    expect(saves).toEqual([]);
    finish(null);

    const t = make({ load: async () => null });
    await t.whenLoaded();
    fe.add(1, { annotationType: 3, rect: [2, 2, 2, 2], value: 'a note' });
    await t.cleanup();
    expect(saves).toHaveLength(1);
    expect(fe.ui.commitOrRemove).toHaveBeenCalled();
  });

  it('around a book swap: saves first, holds saves meanwhile, stops once replaced', async () => {
    vi.useFakeTimers();
    const s = make({ load: async () => null });
    await s.whenLoaded();
    fe.add(0, { annotationType: 15, rect: [1, 1, 1, 1] });
    await s.beforeReplace();
    expect(saves).toHaveLength(1);
    fe.add(0, { annotationType: 15, rect: [2, 2, 2, 2] });
    await s.pageChanging();
    expect(saves).toHaveLength(1);
    // the swap failed: this book is still open, so the change is saved later
    s.afterReplace(false);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(saves).toHaveLength(2);
    // the swap succeeded: nothing more for this view, not even at cleanup
    await s.beforeReplace();
    fe.add(0, { annotationType: 15, rect: [3, 3, 3, 3] });
    s.afterReplace(true);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    await s.cleanup();
    expect(saves).toHaveLength(2);
  });
});

describe('book swap guard', () => {
  it('runs before every book-replacing command and reports the outcome', async () => {
    const { setBridge } = await import('../bridge');
    const { fakeBridge } = await import('../testutil');
    const { guardBookSwap, libraryOpen, openEpub, openEpubUrl, annotsSave } = await import('../commands');
    const fb = fakeBridge({
      open_epub: 'epub://localhost/',
      library_open: new Error('gone'),
      open_epub_url: 'epub://localhost/',
    });
    setBridge(fb);
    const seen: string[] = [];
    const off = guardBookSwap({
      before: async () => {
        seen.push(`before:${fb.calls.length}`);
        await annotsSave('[]');
      },
      after: (replaced) => void seen.push(`after:${replaced}`),
    });
    await openEpub('/b.pdf');
    await expect(libraryOpen('x.epub')).rejects.toBe('gone');
    await openEpubUrl('http://127.0.0.1/x', null);
    off();
    await openEpub('/c.pdf');
    expect(seen).toEqual(['before:0', 'after:true', 'before:2', 'after:false', 'before:4', 'after:true']);
    expect(fb.calls.map((c) => c.cmd)).toEqual([
      'annots_save',
      'open_epub',
      'annots_save',
      'library_open',
      'annots_save',
      'open_epub_url',
      'open_epub',
    ]);
    setBridge(null);
  });
});

describe('PdfAnnotationSync: stored annotations are not edits of this visit', () => {
  const note = { annotationType: 3, pageIndex: 0, rect: [1, 1, 5, 5], value: 'kept note' };
  it.each([
    ['a rebuilt stroke and highlight', [stored[0], stored[1]], [], [15, 9]],
    ['an object the editor cannot rebuild', [stored[0], { ...stored[1], broken: true }], [], [15, 9]],
    ['a note the reader is still typing (no text yet)', [stored[0]], [{ annotationType: 3, value: '' }], [15]],
    ['a rebuilt note whose text the editor cannot give now', [note], [], [3]],
  ])('%s: none in the undo history, none selected, none dropped', async (_name, objs, added, want) => {
    const fe = fakeEditor();
    const saves: string[] = [];
    const outside = document.createElement('input');
    document.body.append(outside);
    outside.focus();
    const l0 = fe.layer(0);
    const s = new PdfAnnotationSync({
      ui: fe.ui,
      pageCount: 2,
      currentPageIndex: () => 0,
      enabled: true,
      load: async () => JSON.stringify(objs),
      save: async (json) => void saves.push(json),
      setStatus: () => {},
    });
    await s.whenLoaded();
    expect(l0.undoable).toEqual([]);
    expect(l0.unselect).toHaveBeenCalledTimes(l0.added);
    expect(document.activeElement).toBe(outside);
    // The editor hands back a rebuilt note's text only once shown: until then it is the stored one.
    for (const ed of fe.editors) if (ed.data.annotationType === 3) ed.data = { ...ed.data, value: '' };
    for (const a of added) fe.add(0, { ...a, rect: [2, 2, 2, 2] });
    // What the reader adds afterwards is undoable as usual.
    const mine = { serialize: () => ({}) } as EditorLike;
    l0.addUndoableEditor!(mine);
    expect(l0.undoable).toEqual([mine]);
    await s.save();
    const last = saves.length > 0 ? JSON.parse(saves.at(-1)!) : objs;
    expect(last.map((o: { annotationType: number }) => o.annotationType).sort()).toEqual([...want].sort());
    outside.remove();
  });
});

describe('PdfAnnotationSync: a note being typed when the book or the window closes', () => {
  it.each([
    ['the book closes', (s: PdfAnnotationSync) => s.cleanup()],
    ['the window closes', (s: PdfAnnotationSync) => s.windowClosing()],
  ])('%s: the note is finished and saved with its text', async (_name, close) => {
    const fe = fakeEditor();
    const saves: string[] = [];
    const s = new PdfAnnotationSync({
      ui: fe.ui,
      pageCount: 2,
      currentPageIndex: () => 0,
      enabled: true,
      load: async () => null,
      save: async (json) => void saves.push(json),
      setStatus: () => {},
    });
    await s.whenLoaded();
    // The focus left the note: it is not the active editor, and its text is not taken in yet.
    fe.add(0, { annotationType: 3, rect: [1, 1, 9, 9], value: '' });
    const typing = fe.editors[0] as unknown as EditorLike & { data: Record<string, unknown> };
    let editing = true;
    typing.isInEditMode = () => editing;
    typing.commitOrRemove = () => {
      editing = false;
      typing.data.value = 'typed words';
    };
    await close(s);
    expect(saves.map((j) => JSON.parse(j).map((o: { value?: string }) => o.value))).toEqual([['typed words']]);
  });
});

describe('PdfAnnotationSync on a page drawn before the load finished', () => {
  it('keeps both the stored objects and what the reader added there', async () => {
    const fe = fakeEditor();
    const saves: string[] = [];
    let finish!: (v: string | null) => void;
    let page = 0;
    const s = new PdfAnnotationSync({
      ui: fe.ui,
      pageCount: 4,
      currentPageIndex: () => page,
      enabled: true,
      load: () => new Promise((r) => (finish = r)),
      save: async (json) => void saves.push(json),
      setStatus: () => {},
    });
    // Page 3's layer was drawn (and left) while the load was still running.
    fe.layer(2);
    await s.restorePage(2);
    finish(JSON.stringify(stored));
    await s.whenLoaded();
    fe.add(2, { annotationType: 15, rect: [4, 4, 4, 4] });
    await s.save();
    const saved = JSON.parse(saves[0]);
    expect(
      saved
        .filter((o: { pageIndex: number }) => o.pageIndex === 2)
        .map((o: { annotationType: number }) => o.annotationType),
    ).toEqual([13, 15]);
    // Coming back to that page rebuilds it once; the reader's stroke is not doubled.
    page = 2;
    await s.pageChanging(0);
    await vi.waitFor(() => expect(fe.layers.get(2)!.added).toBe(1));
  });
});
