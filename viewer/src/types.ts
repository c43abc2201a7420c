// Shared shapes between the page shell and the reading views (EPUB, audiobook,
// image sequence, PDF). Every view module exports one opener of the shape
// `(ctx: ViewContext) => Promise<ViewHandle>`:
//   EPUB         viewer/src/epub/view.ts       openEpubView
//   audiobook    viewer/src/media/audiobook.ts openAudiobookView
//   image seq.   viewer/src/media/divina.ts    openDivinaView
//   PDF          viewer/src/pdf/view.ts        initPdfViewer

import type { EpubNavigator, EpubPreferences } from '@readium/navigator';
import type { Locator, Manifest } from '@readium/shared';

/** The reading direction of the open book. */
export type ReadDir = 'ltr' | 'rtl';
/** How the EPUB view lays the book out: two columns, one, or one continuous scroll. */
export type ViewMode = '2col' | '1col' | 'scroll';

/** Preferences handed to the navigator (epub/navigator.ts adapts the installed one). */
export type NavPreferences = Partial<{ -readonly [K in keyof EpubPreferences]: EpubPreferences[K] }>;

/** The navigator as the page speaks of it; epub/navigator.ts builds it. */
export interface NavAdapter {
  readonly raw: EpubNavigator;
  load(): Promise<void>;
  submitPreferences(p: NavPreferences): Promise<void>;
  go(locator: Locator, animated: boolean, cb: (ok: boolean) => void): void;
  goForward(animated: boolean, cb: (ok: boolean) => void): void;
  goBackward(animated: boolean, cb: (ok: boolean) => void): void;
  readonly currentLocator: Locator | undefined;
  readonly settings: Readonly<Record<string, unknown>> & {
    columnCount?: number | null;
    fontSize?: number | null;
    scroll?: boolean | null;
  };
  /** Windows of the frames the navigator currently shows. */
  frames(): Window[];
  /** Sends a message to every shown frame's channel (decorations go this way). */
  sendToFrames(key: string, data: unknown): void;
  destroy(): Promise<void>;
}

/** Which view a publication gets, chosen from its reading order. */
export type ViewKind = 'audio' | 'divina' | 'pdf' | 'book';

/**
 * A publication manifest in the shared typed model (manifest.ts reads it once, in the shell),
 * with the one field a view needs that the model does not keep.
 */
export interface BookManifest {
  model: Manifest;
  /** Whether the model took the manifest as written (else `links` or the title was missing). */
  complete: boolean;
  /** A PDF's password; "" when the manifest gives none. */
  password: string;
}

export interface ViewContext {
  /** `reader-container`, already emptied. */
  container: HTMLElement;
  /** The manifest URL as loaded; reading-order hrefs resolve against it. */
  baseUrl: string;
  manifest: BookManifest;
  /**
   * The open book's id, read from the page state (state.ts) when asked, never a copy of its own.
   * A view keeps its per-book data through bookdata.ts, which makes every key from that state.
   */
  readonly bookId: string;
  /** Whether the reading direction is currently right-to-left. */
  rtl: () => boolean;
  /**
   * Shows the page display. Settled: page field, its maximum and "/ total".
   * Not settled: "/ –" and an empty page field. The field is left alone while focused.
   */
  setPage: (page: number, total: number, settled?: boolean) => void;
  /** The book key of the manifest answer ("" when none); EPUB page-count caches use it. */
  bookKey?: string;
  /** Raw text of the stored reading place (bookdata.ts), read before the view could overwrite it. */
  resumeText?: string | null;
  /** The book's language ("" when none), for read-aloud. */
  language?: string;
}

/**
 * What the toolbar (toolbar.ts) asks of the view that shows the open book, whichever it is: its
 * page buttons, page field and page keys come here.
 */
export interface ViewHooks {
  next(): void | Promise<void>;
  prev(): void | Promise<void>;
  goto(page: number): void | Promise<void>;
  first(): void | Promise<void>;
  last(): void | Promise<void>;
  /** A page key the view acts on itself (it then turns no page). */
  takesKey?(e: KeyboardEvent): boolean;
  /**
   * Whether the arrow keys now turn the way the book reads (mirrored in a right-to-left book);
   * a view that scrolls top to bottom says no. Yes when absent.
   */
  keysFollowDirection?(): boolean;
}

export interface TocItem {
  title: string;
  page: number;
  children?: TocItem[];
}

export interface SearchHit {
  page: number;
  snippet: string;
}

export interface ViewHandle {
  hooks: ViewHooks;
  /** Removes everything the view added (elements, listeners, timers). */
  cleanup(): void | Promise<void>;
  toc?: TocItem[];
  search?: (query: string) => Promise<SearchHit[]>;
  /** EPUB view: number of positions, reported with the book's open event. */
  pages?: number;
  /** EPUB view: the title taken from its publication model. */
  title?: string;
}

export type ViewOpener = (ctx: ViewContext) => Promise<ViewHandle>;
