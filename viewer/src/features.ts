// The one way a feature (page numbering and the navigation aids, highlights, read-aloud, usage
// events) plugs into the page: it registers a `Feature` naming the moments it takes part in and
// the side panels it owns, and the shell, the reading view and the scroll view call through
// here. A feature registers when its module is loaded, so the page's import order is the order
// in which the features run.

import type { Locator } from '@readium/shared';
import type { ViewKind } from './types';

/**
 * A side panel a feature owns. The panel rules (panels.ts) keep one open at a time and close it on a
 * press elsewhere and on Escape, knowing no panel but those registered here.
 */
interface FeaturePanel {
  /** The panel element's id. */
  id: string;
  /**
   * The toolbar button that opens it: a press on it is no press elsewhere, it closes the overflow,
   * its `aria-expanded` follows the panel, and the focus goes back to it when the panel closes.
   */
  opener: string;
  /** Where the focus goes back instead of the opener (the search field, not its button). */
  focusBack?: string;
  /** False when the opener shows a state of its own instead (the highlight button is pressed in highlight mode). */
  openerExpands?: boolean;
  /** Other elements a press may hit without closing the panels (its search field). */
  keepOpen?: readonly string[];
  /** The feature's menu over the book: a press on it keeps the panels, and `closePanels(menu)` keeps it open. */
  menu?: string;
}

export interface Feature {
  /** The side panels of this feature. */
  panels?: readonly FeaturePanel[];
  /** Once, when the page starts (after the toolbar is wired). */
  onStartup?(): void;
  /** A publication of this kind is about to be shown (after the old one was torn down). */
  onBookOpening?(kind: ViewKind): void;
  /** The open book is being replaced; runs before its view is cleaned up, latest feature first. */
  onTeardown?(): void | Promise<void>;
  /** The old view and its container are gone. */
  onViewCleared?(): void;

  /** A usage event of the reading view (page turns, view and font changes). */
  onUsageEvent?(name: string, fields?: Record<string, unknown>): void;
  /** A layout change begins; what depends on the layout stops (read-aloud shows the notice). */
  onLayoutChanging?(notice: string): void;
  /** The reader moves on their own (turn, jump, layout change): pending offers are withdrawn. */
  onReaderMove?(): void;
  /** A menu of this feature is open over the book (taps do not turn then). */
  menuShown?(): boolean;
  closeMenu?(): void;

  /** Per-frame rules (gestures, selection); re-run on every move. */
  installFrameRules?(win: Window): void;
  /** A frame has loaded; `belongsToReadingOrder` tells whether it shows a reading-order document. */
  onFrameLoaded?(win: Window, belongsToReadingOrder: boolean): void;
  onPositionChanged?(locator: Locator): void;
  measureCurrent?(href?: string): void | Promise<void>;
  updatePageDisplay?(): void;
  measureAll?(): void | Promise<void>;
  /** Extra work once the navigator has loaded (chapter tables, highlights, first measuring). */
  afterLoad?(): void | Promise<void>;
  /** Last step of opening a book, after the column rule: the offer to resume. */
  offerResume?(): void | Promise<void>;

  /** Builds the continuous-scroll view; the first feature offering one builds it. */
  enterScroll?(): Promise<void>;
  leaveScroll?(): Promise<void>;
  /** What the scroll view paints into each mounted chapter; the first feature offering it paints. */
  decorateScroll?(win: Window, href: string): void;
  /** A search was begun or cleared: marks painted for it are repainted. */
  onSearchChanged?(): void;
}

type HookName = Exclude<keyof Feature, 'panels'>;
type HookArgs<K extends HookName> = Parameters<NonNullable<Feature[K]>>;
type Hook<K extends HookName> = (...args: HookArgs<K>) => ReturnType<NonNullable<Feature[K]>>;

const features: Feature[] = [];

/** Adds a feature after those already registered; the function returned takes it out again. */
export function registerFeature(feature: Feature): () => void {
  features.push(feature);
  return () => {
    const at = features.indexOf(feature);
    if (at >= 0) features.splice(at, 1);
  };
}

function hookOf<K extends HookName>(feature: Feature, name: K): Hook<K> | undefined {
  const fn = feature[name] as Hook<K> | undefined;
  return fn ? (...args) => fn.apply(feature, args) : undefined;
}

/** Calls the hook of every feature that has it, in registration order. */
export function notify<K extends HookName>(name: K, ...args: HookArgs<K>): void {
  for (const feature of [...features]) void hookOf(feature, name)?.(...args);
}

/** Like `notify`, each feature's work finished before the next one's starts. */
export async function notifyInTurn<K extends HookName>(name: K, ...args: HookArgs<K>): Promise<void> {
  for (const feature of [...features]) await hookOf(feature, name)?.(...args);
}

/** Whether any feature answers yes. */
export function anyFeature(name: 'menuShown'): boolean {
  return features.some((feature) => hookOf(feature, name)?.() === true);
}

/** The hook of the first feature that has it, or undefined. */
export function firstHook<K extends HookName>(name: K): Hook<K> | undefined {
  for (const feature of features) {
    const fn = hookOf(feature, name);
    if (fn) return fn;
  }
  return undefined;
}

/** The side panels of every feature, in registration order. */
export function featurePanels(): FeaturePanel[] {
  return features.flatMap((feature) => feature.panels ?? []);
}

/** Start-up: each feature in registration order; one that fails does not keep the others out. */
export function startFeatures(): void {
  for (const feature of [...features]) {
    try {
      hookOf(feature, 'onStartup')?.();
    } catch (err) {
      console.error('wiring', err);
    }
  }
}

/**
 * Tear-down of the open book: the latest-registered feature first, as it may stand on those
 * registered before it (read-aloud stops before the scroll view it reads from goes).
 */
export async function tearDownFeatures(): Promise<void> {
  for (const feature of [...features].reverse()) {
    try {
      await hookOf(feature, 'onTeardown')?.();
    } catch (err) {
      console.warn('teardown', err);
    }
  }
}
