// The highlight panel: highlight mode, the colour row, the filter and the list with its
// rename field and delete button.

import { Locator, LocatorLocations, LocatorText } from '@readium/shared';
import { closePanels } from '../panels';
import { goToLocation } from '../epub/layout';
import { deleteButton, emptyRow, rowButton, XHTML } from '../rows';
import { applySelectionRuleAll, paintAllFrames } from './frames';
import { buildSwatches, panelHooks, renderMenuColors } from './menu';
import { chapterHrefs, hl, setList, storeList } from './state';
import {
  displayName,
  filterHighlights,
  removeHighlight,
  renameHighlight,
  shorten,
  sortHighlights,
  type HighlightRecord,
} from './store';

const $ = (id: string) => document.getElementById(id);

const EMPTY_TEXT = '하이라이트 없음';
const NO_MATCH_TEXT = '찾는 별명·본문이 없음';

/** Repaints the continuous-scroll view's mounted chapters (set by the page's wiring). */
export const scrollRepaint: { redecorate: () => void } = { redecorate: () => {} };

function renderColors(): void {
  const row = $('highlight-colors');
  if (!row) return;
  buildSwatches(row, 'radio', () => {
    renderColors();
    renderMenuColors();
  });
}

function goTo(r: HighlightRecord): void {
  const locations = new LocatorLocations({
    progression: r.progression,
    ...(r.position !== undefined ? { position: r.position } : {}),
  });
  const text = new LocatorText({
    highlight: r.text,
    ...(r.before !== undefined ? { before: r.before } : {}),
    ...(r.after !== undefined ? { after: r.after } : {}),
  });
  void goToLocation(new Locator({ href: r.href, type: XHTML, locations, text }));
}

function startRename(li: HTMLLIElement, r: HighlightRecord): void {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'rename';
  input.value = r.name ?? '';
  input.placeholder = '별명 (비우면 본문)';
  input.setAttribute('aria-label', '하이라이트 별명');
  let done = false;
  const finish = (save: boolean) => {
    if (done) return;
    done = true;
    if (save) {
      setList(renameHighlight(hl.list, r.id, input.value));
      storeList();
    }
    renderList();
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      finish(false);
    }
  });
  input.addEventListener('blur', () => finish(true));
  input.addEventListener('click', (e) => e.stopPropagation());
  li.replaceChildren(input);
  input.focus();
  input.select();
}

function item(r: HighlightRecord): HTMLLIElement {
  const li = document.createElement('li');
  li.dataset.id = r.id;
  const box = document.createElement('span');
  box.className = 'snippet name-box';
  box.tabIndex = 0;
  box.setAttribute('role', 'button');
  box.style.borderBottom = `3px solid ${r.color}`;
  box.textContent = displayName(r);
  box.title = r.name ? `${shorten(r.text, 80)} (눌러서 별명 수정)` : '눌러서 별명 붙이기';
  box.addEventListener('click', (e) => {
    e.stopPropagation();
    startRename(li, r);
  });
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    e.stopPropagation();
    startRename(li, r);
  });
  const del = deleteButton(() => deleteHighlight(r.id));
  li.append(rowButton([], displayName(r)), box, del);
  li.addEventListener('click', () => goTo(r));
  return li;
}

export function renderList(): void {
  const list = $('highlight-list');
  if (!list) return;
  if (!hl.list.length) return void list.replaceChildren(emptyRow(EMPTY_TEXT));
  const shown = sortHighlights(filterHighlights(hl.list, hl.filter), chapterHrefs());
  if (!shown.length) return void list.replaceChildren(emptyRow(NO_MATCH_TEXT));
  list.replaceChildren(...shown.map(item));
}

function deleteHighlight(id: string): void {
  setList(removeHighlight(hl.list, id));
  storeList();
  paintAllFrames();
  scrollRepaint.redecorate();
  renderList();
}

function setButton(on: boolean): void {
  const btn = $('highlight-btn');
  if (!btn) return;
  btn.classList.toggle('active', on);
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

export function setHighlightMode(on: boolean): void {
  hl.mode = on;
  setButton(on);
  applySelectionRuleAll();
  const panel = $('highlight-panel');
  if (on) {
    closePanels('highlight-panel');
    if (panel) panel.hidden = false;
    renderColors();
    const filter = $('highlight-filter') as HTMLInputElement | null;
    if (filter) filter.value = hl.filter;
    renderList();
  } else if (panel) {
    panel.hidden = true;
  }
}

let wired = false;

export function wirePanel(): void {
  if (wired) return;
  wired = true;
  panelHooks.renderList = renderList;
  panelHooks.renderColors = renderColors;
  $('highlight-btn')?.addEventListener('click', () => setHighlightMode(!hl.mode));
  $('highlight-close')?.addEventListener('click', () => {
    const panel = $('highlight-panel');
    if (panel) panel.hidden = true;
  });
  const filter = $('highlight-filter') as HTMLInputElement | null;
  filter?.addEventListener('input', () => {
    hl.filter = filter.value;
    renderList();
  });
  filter?.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    filter.value = '';
    hl.filter = '';
    renderList();
  });
}
