// The PDF view: one page at a time through pdf.js, fitted to the window, with
// zoom, the outline as contents, a search over the pages' text and pdf.js's
// annotation editor, whose work PdfAnnotationSync keeps in the book's sidecar.

// The web view's streams must iterate before pdf.js reads text through them.
import './stream-iteration';
// pdf.js's core must be evaluated before its viewer module, which reads it.
import { AnnotationEditorType, getDocument, GlobalWorkerOptions, type PDFDocumentProxy } from 'pdfjs-dist';
import { EventBus, PDFLinkService, PDFViewer } from 'pdfjs-dist/web/pdf_viewer.mjs';

// pdf.js's LinkTarget.BLANK.
const LINK_TARGET_BLANK = 2;
import 'pdfjs-dist/web/pdf_viewer.css';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

import { isNativeBook, logUrl } from '../book';
import { readBookData, writeBookData } from '../bookdata';
import { inApp } from '../bridge';
import { annotsLoad, annotsSave, guardBookSwap, pickImage } from '../commands';
import { attachSwipe } from '../epub/controls';
import { tapZone } from '../epub/rules';
import { HIGHLIGHT_COLORS } from '../highlights/store';
import { errorMessage, setStatus } from '../status';
import type { ViewContext, ViewHandle } from '../types';
import { recordEvent } from '../usage';
import { resetZoomControls } from '../media/zoom';
import { PdfAnnotationSync, type EditorLayerLike, type EditorManagerLike } from './annotations';
import { outlineToc } from './outline';
import { PdfTextSearch } from './search';
import { wireZoom } from './zoom';

GlobalWorkerOptions.workerSrc = workerUrl;

/** The PDF view on screen, if any (its outline and search, for whoever shows them). */
let live: ViewHandle | null = null;
export function activePdfView(): ViewHandle | null {
  return live;
}

export const NEED_PASSWORD_TEXT = '보호된 PDF 입니다. 비밀번호가 필요합니다.';
export const WRONG_PASSWORD_TEXT = '보호된 PDF 입니다. 비밀번호가 맞지 않습니다.';
const NO_STAMP_LAYER_TEXT = '이 쪽에는 이미지를 넣을 수 없습니다.';
const SCROLL_MODE_PAGE = 3;
const SPREAD_NONE = 0;

/** pdf.js editor parameters the page sets. */
const P = {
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

/** The stored page; missing or non-numeric text reads as 1. */
function parseStoredPage(text: string | null): number {
  if (text === null || text.trim() === '') return 1;
  const n = Number(text);
  return Number.isFinite(n) ? Math.round(n) : 1;
}

function clampPage(n: number, count: number): number {
  if (!Number.isFinite(n)) return 1;
  return Math.min(Math.max(1, Math.round(n)), Math.max(1, count));
}

/** The local text the viewer asks for: always the fallback it gives. */
const l10n = {
  getLanguage: () => 'ko',
  getDirection: () => 'ltr',
  get: async (_ids: unknown, _args: unknown = null, fallback?: string) => fallback ?? '',
  translate: async () => {},
  translateOnce: async () => {},
  destroy: async () => {},
  pause: () => {},
  resume: () => {},
};

interface ToolValues {
  hlColor: string;
  hlThickness: number;
  textColor: string;
  textSize: number;
  inkColor: string;
  inkThickness: number;
  inkOpacity: number;
}

interface UiManager extends EditorManagerLike {
  updateParams(type: number, value: unknown): void;
  undo(): void;
  redo(): void;
  delete(): void;
  getLayer(pageIndex: number): (EditorLayerLike & { addNewEditor(data: Record<string, unknown>): void }) | undefined;
}

const NO_EDITOR: EditorManagerLike = { getEditors: () => [], getLayer: () => undefined, commitOrRemove: () => {} };

function isPasswordError(err: unknown): boolean {
  return !!err && typeof err === 'object' && (err as { name?: unknown }).name === 'PasswordException';
}

export async function initPdfViewer(ctx: ViewContext): Promise<ViewHandle> {
  const ro = Array.isArray(ctx.manifest.readingOrder) ? (ctx.manifest.readingOrder as unknown[]) : [];
  const first = (ro[0] ?? {}) as { href?: unknown };
  const url = new URL(typeof first.href === 'string' && first.href !== '' ? first.href : 'publication.pdf', ctx.baseUrl).href;
  const password = typeof ctx.manifest.password === 'string' && ctx.manifest.password !== '' ? ctx.manifest.password : undefined;

  const task = getDocument(password === undefined ? { url } : { url, password });
  let doc: PDFDocumentProxy;
  try {
    doc = await task.promise;
  } catch (err) {
    if (isPasswordError(err)) {
      console.error('pdf password', logUrl(url), err);
      throw new Error(password === undefined ? NEED_PASSWORD_TEXT : WRONG_PASSWORD_TEXT);
    }
    throw err;
  }

  const ac = new AbortController();
  const signal = ac.signal;
  const wrap = document.createElement('div');
  wrap.className = 'pdf-viewer';
  const inner = document.createElement('div');
  inner.className = 'pdfViewer';
  wrap.appendChild(inner);
  ctx.container.appendChild(wrap);

  const eventBus = new EventBus();
  // A web link in a PDF opens in a new browsing context, which the application hands to the
  // system browser; following it in place would replace the reader itself.
  const linkService = new PDFLinkService({ eventBus, externalLinkTarget: LINK_TARGET_BLANK });
  const c = HIGHLIGHT_COLORS;
  const viewer = new PDFViewer({
    container: wrap,
    viewer: inner,
    eventBus,
    linkService,
    textLayerMode: 1,
    annotationEditorMode: AnnotationEditorType.NONE,
    annotationEditorHighlightColors: `yellow=${c[0]},green=${c[1]},blue=${c[2]},pink=${c[3]}`,
    maxCanvasPixels: 16_000_000,
    removePageBorders: true,
    l10n: l10n as never,
  });
  linkService.setViewer(viewer);

  let ui: UiManager | null = null;
  const on = (name: string, fn: (e: Record<string, unknown>) => void) => eventBus.on(name, fn as never, { signal } as never);
  on('annotationeditoruimanager', (e) => {
    ui = e.uiManager as UiManager;
  });
  const laidOut = new Promise<void>((resolve) => eventBus.on('pagesinit', () => resolve(), { once: true, signal } as never));

  const release = async () => {
    ac.abort();
    try {
      viewer.setDocument(null as never);
      linkService.setDocument(null);
    } catch (err) {
      console.warn('pdf release', err);
    }
    await task.destroy().catch(() => {});
    wrap.remove();
  };

  try {
    viewer.setDocument(doc);
    linkService.setDocument(doc, null);
    await laidOut;
  } catch (err) {
    await release();
    throw err;
  }

  const count = viewer.pagesCount;
  viewer.scrollMode = SCROLL_MODE_PAGE as never;
  viewer.spreadMode = SPREAD_NONE as never;
  viewer.currentScaleValue = 'page-fit';
  let page = clampPage(parseStoredPage(readBookData('pdf', ctx.bookId)), count);
  viewer.currentPageNumber = page;
  ctx.setPage(page, count);

  const sync = new PdfAnnotationSync({
    ui: ui ?? NO_EDITOR,
    pageCount: count,
    currentPageIndex: () => page - 1,
    // The native side keeps annotations for the book it has open, whatever the page shows:
    // a PDF read from the web keeps its annotations for this session only.
    enabled: inApp() && isNativeBook(ctx.baseUrl, location.href),
    tellNotKept: inApp() && !isNativeBook(ctx.baseUrl, location.href),
    load: annotsLoad,
    save: annotsSave,
    setStatus,
  });
  const unguard = guardBookSwap({ before: () => sync.beforeReplace(), after: (r) => sync.afterReplace(r) });

  on('pagechanging', (e) => {
    if (typeof e.pageNumber !== 'number') return;
    page = e.pageNumber;
    ctx.setPage(page, count);
    writeBookData('pdf', ctx.bookId, String(page));
    void sync.pageChanging(typeof e.previous === 'number' ? e.previous - 1 : undefined);
  });
  on('annotationeditorlayerrendered', (e) => {
    if (typeof e.pageNumber === 'number') void sync.restorePage(e.pageNumber - 1);
  });

  const show = (n: number) => {
    viewer.currentPageNumber = clampPage(n, count);
  };

  // ---- taps and swipes
  let mode = 0;
  const hasSelection = () => {
    const s = window.getSelection?.();
    return !!s && !s.isCollapsed && s.toString() !== '';
  };
  wrap.addEventListener(
    'click',
    (e) => {
      if (mode !== 0 || hasSelection()) return;
      const rect = wrap.getBoundingClientRect();
      const d = tapZone(e.clientX - rect.left, rect.width, ctx.rtl());
      if (d !== 0) show(page + d);
    },
    { signal },
  );
  const detachSwipe = attachSwipe(
    wrap,
    (d) => {
      if (mode === 0 && !hasSelection()) show(page + d);
    },
    ctx.rtl(),
  );

  // ---- zoom
  const stopZoom = wireZoom(viewer, on, signal);

  // ---- annotation tools
  const $ = (id: string) => document.getElementById(id);
  const tools = $('pdf-annot-tools');
  const pop = $('pdf-annot-params');
  const values: ToolValues = {
    hlColor: HIGHLIGHT_COLORS[0],
    hlThickness: 12,
    textColor: '#222222',
    textSize: 10,
    inkColor: '#222222',
    inkThickness: 3,
    inkOpacity: 1,
  };
  const states = { hasSomethingToUndo: false, hasSomethingToRedo: false, hasSelectedEditor: false };

  const setField = (id: string, value: string, shown = value) => {
    const el = $(id) as HTMLInputElement | null;
    if (!el) return;
    el.value = value;
    const out = el.parentElement?.querySelector('output');
    if (out && el.type === 'range') out.textContent = shown;
  };
  const redisplay = () => {
    tools?.querySelectorAll<HTMLElement>('.annot-chip[data-color]').forEach((chip) => {
      chip.classList.toggle('active', chip.dataset.color === values.hlColor);
    });
    setField('pdf-hl-thickness', String(values.hlThickness));
    setField('pdf-text-size', String(values.textSize));
    setField('pdf-ink-thickness', String(values.inkThickness));
    const pct = String(Math.round(values.inkOpacity * 100));
    setField('pdf-ink-opacity', pct, `${pct}%`);
    setField('pdf-text-color', values.textColor);
    setField('pdf-ink-color', values.inkColor);
  };
  const refreshTools = () => {
    tools?.querySelectorAll<HTMLElement>('.annot-mode[data-mode]').forEach((b) => {
      b.setAttribute('aria-pressed', Number(b.dataset.mode) === mode ? 'true' : 'false');
    });
    const setDisabled = (id: string, off: boolean) => {
      const b = $(id) as HTMLButtonElement | null;
      if (b) b.disabled = off;
    };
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
    redisplay();
  };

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
      const timer = setTimeout(resolve, 2000);
      eventBus.on(
        'annotationeditormodechanged',
        ((e: { mode: number }) => {
          if (e.mode === m) {
            clearTimeout(timer);
            resolve();
          }
        }) as never,
        { once: false, signal } as never,
      );
      setMode(m);
    });

  const editor = () => ui;
  tools?.addEventListener(
    'click',
    (e) => {
      const target = (e.target as Element | null)?.closest?.('button');
      if (!target || !tools.contains(target) || target.id === 'pdf-stamp-add') return;
      const ed = editor();
      if (target.classList.contains('annot-mode') && target.hasAttribute('data-mode')) {
        const m = Number((target as HTMLElement).dataset.mode);
        setMode(mode === m ? 0 : m);
      } else if (target.classList.contains('annot-chip') && (target as HTMLElement).dataset.color) {
        values.hlColor = (target as HTMLElement).dataset.color!;
        ed?.updateParams(P.HIGHLIGHT_COLOR, values.hlColor);
      } else if (target.id === 'pdf-annot-undo') ed?.undo();
      else if (target.id === 'pdf-annot-redo') ed?.redo();
      else if (target.id === 'pdf-annot-delete') ed?.delete();
      else return;
      sync.schedule();
      refreshTools();
    },
    { signal },
  );

  $('pdf-stamp-add')?.addEventListener(
    'click',
    () =>
      void (async () => {
        try {
          const dataUrl = await pickImage();
          if (!dataUrl) return;
          if (mode !== AnnotationEditorType.STAMP) await enterMode(AnnotationEditorType.STAMP);
          const layer = editor()?.getLayer(page - 1);
          if (!layer) {
            setStatus(NO_STAMP_LAYER_TEXT);
            return;
          }
          layer.addNewEditor({ bitmapUrl: dataUrl });
          recordEvent('pdf_annot_stamp');
          sync.schedule();
          refreshTools();
        } catch (err) {
          console.error('stamp', err);
          setStatus(errorMessage(err));
        }
      })(),
    { signal },
  );

  pop?.addEventListener(
    'input',
    (e) => {
      const el = e.target as HTMLInputElement;
      const ed = editor();
      const num = Number(el.value);
      switch (el.id) {
        case 'pdf-hl-thickness':
          values.hlThickness = num;
          ed?.updateParams(P.HIGHLIGHT_THICKNESS, num);
          break;
        case 'pdf-hl-showall':
          ed?.updateParams(P.HIGHLIGHT_SHOW_ALL, el.checked);
          break;
        case 'pdf-text-color':
          values.textColor = el.value;
          ed?.updateParams(P.FREETEXT_COLOR, el.value);
          break;
        case 'pdf-text-size':
          values.textSize = num;
          ed?.updateParams(P.FREETEXT_SIZE, num);
          break;
        case 'pdf-ink-color':
          values.inkColor = el.value;
          ed?.updateParams(P.INK_COLOR, el.value);
          break;
        case 'pdf-ink-thickness':
          values.inkThickness = num;
          ed?.updateParams(P.INK_THICKNESS, num);
          break;
        case 'pdf-ink-opacity':
          values.inkOpacity = num / 100;
          ed?.updateParams(P.INK_OPACITY, num / 100);
          break;
        default:
          return;
      }
      redisplay();
      sync.schedule();
    },
    { signal },
  );

  on('annotationeditorparamschanged', (e) => {
    const details = Array.isArray(e.details) ? (e.details as [number, unknown][]) : [];
    for (const pair of details) {
      if (!Array.isArray(pair)) continue;
      const [type, value] = pair;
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
        case P.HIGHLIGHT_FREE: {
          const el = $('pdf-hl-thickness') as HTMLInputElement | null;
          if (el) el.disabled = !value;
          break;
        }
        case P.HIGHLIGHT_SHOW_ALL: {
          const el = $('pdf-hl-showall') as HTMLInputElement | null;
          if (el) el.checked = !!value;
          break;
        }
      }
    }
    redisplay();
  });
  on('editingstateschanged', (e) => {
    const d = (e.details ?? {}) as Partial<typeof states>;
    for (const k of Object.keys(states) as (keyof typeof states)[]) if (typeof d[k] === 'boolean') states[k] = d[k]!;
    refreshTools();
    sync.schedule();
  });
  on('annotationeditormodechanged', (e) => {
    if (typeof e.mode === 'number') mode = e.mode < 0 ? 0 : e.mode;
    refreshTools();
    sync.schedule();
  });
  const whileEditing = () => {
    if (mode !== 0) sync.schedule();
  };
  wrap.addEventListener('pointerup', whileEditing, { signal });
  wrap.addEventListener('keyup', whileEditing, { signal });
  wrap.addEventListener('focusout', whileEditing, { signal });
  refreshTools();

  // ---- outline and search
  const handle: ViewHandle = {
    hooks: {
      next: () => show(page + 1),
      prev: () => show(page - 1),
      goto: (n) => show(n),
      first: () => show(1),
      last: () => show(count),
    },
    toc: [],
    search: (q) => searcher.search(q),
    async cleanup() {
      if (live === handle) live = null;
      const flushed = sync.cleanup();
      unguard();
      detachSwipe();
      stopZoom();
      tools?.classList.remove('annot-editing');
      if (pop) pop.hidden = true;
      tools?.querySelectorAll('.annot-mode').forEach((b) => b.setAttribute('aria-pressed', 'false'));
      resetZoomControls();
      await release();
      await flushed;
    },
  };
  const searcher = new PdfTextSearch(count, async (n) => (await (await doc.getPage(n)).getTextContent()).items);
  outlineToc(doc)
    .then((toc) => {
      handle.toc = toc;
    })
    .catch((err) => console.warn('pdf outline', err));
  live = handle;
  return handle;
}
