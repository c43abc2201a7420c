// The read-aloud panel: play, pause, stop, rate and voice choice, the built-in voices that can be
// installed and removed; registered as a feature, so a layout change or the next book stops
// reading.

import { hasSoundOutput, inApp } from '../bridge';
import { listen, ttsInstallVoice, ttsListVoices, ttsRemoveVoice, ttsSynthesize, type VoiceInfo } from '../commands';
import { reading } from '../state';
import { registerFeature } from '../features';
import { turnPage, visibleFrame } from '../epub/layout';
import { togglePanel } from '../panels';
import { frameHref } from '../hrefs';
import { ensureRules } from '../marks';
import { DONE, setStatus } from '../status';
import { recordEvent } from '../usage';
import { BuiltInEngineBackend, SystemSpeechBackend } from './backends';
import { ReadAloudController, type ReadState } from './controller';
import { installFailText, listFailText, removeFailText } from './messages';
import { documentRtl, pagedDelta, rangeRect, scrollDelta, type FrameDesc } from './reading';
import { migrateStoredVoice, RATE_MAX, RATE_MIN, RATE_STEP, rateLabel } from './settings';
import { installedVoices, progressText, selectorOptions, voiceSubline } from './voices';

const RESUME_FIRST = '이어볼지 먼저 선택해 주세요';
const PROGRESS_EVENT = 'tts-voice-progress';

const $ = (id: string) => document.getElementById(id);

let catalogue: VoiceInfo[] = [];
const installing = new Set<string>();
let controller: ReadAloudController | null = null;

function chapterHrefs(): string[] {
  return reading.pub?.readingOrder.items.map((l) => l.href) ?? [];
}

function scrollRoot(): HTMLElement | null {
  return reading.scrollView ? ($('reader-container')?.querySelector<HTMLElement>('.cont-scroll') ?? null) : null;
}

/** The content document the reader sees, with its reading-order href. */
function currentFrame(): FrameDesc | null {
  const root = scrollRoot();
  if (root) {
    const top = root.getBoundingClientRect().top;
    for (const f of Array.from(root.querySelectorAll<HTMLIFrameElement>('.cont-item iframe'))) {
      if (f.getBoundingClientRect().bottom <= top + 1 || !f.contentWindow) continue;
      const i = Number((f.closest('.cont-item') as HTMLElement | null)?.dataset.i ?? NaN);
      let base = '';
      try {
        base = f.contentDocument?.baseURI ?? '';
      } catch {
        base = '';
      }
      return { w: f.contentWindow, href: chapterHrefs()[i] ?? base };
    }
    return null;
  }
  const frame = visibleFrame();
  const w = frame?.contentWindow;
  if (!w) return null;
  let base = '';
  try {
    base = w.document.baseURI ?? '';
  } catch {
    base = '';
  }
  return { w, href: (base && frameHref(base, chapterHrefs())) || base || '' };
}

/** How many screens after the current one a range lies; null when it has no place on screen. */
function pageDelta(w: Window, range: Range): number | null {
  const rect = rangeRect(range);
  const root = scrollRoot();
  if (root) {
    const fe = w.frameElement;
    if (!fe) return null;
    const box = root.getBoundingClientRect();
    return scrollDelta(rect, fe.getBoundingClientRect().top, box.top, box.height);
  }
  return pagedDelta(rect, w.innerWidth, documentRtl(w.document));
}

function onState(state: ReadState): void {
  const set = (id: string, disabled: boolean) => {
    const b = $(id) as HTMLButtonElement | null;
    if (b) b.disabled = disabled;
  };
  set('tts-play', state === 'speaking');
  set('tts-pause', state !== 'speaking');
  set('tts-stop', state === 'idle');
  $('tts-btn')?.classList.toggle('active', state !== 'idle');
}

function showRate(): void {
  const rate = controller?.rate ?? 1;
  const label = $('tts-rate-label');
  if (label) label.textContent = rateLabel(rate);
  const dec = $('tts-rate-dec') as HTMLButtonElement | null;
  const inc = $('tts-rate-inc') as HTMLButtonElement | null;
  if (dec) dec.disabled = rate <= RATE_MIN;
  if (inc) inc.disabled = rate >= RATE_MAX;
}

function rebuildSelector(): void {
  const sel = $('tts-voice-sel') as HTMLSelectElement | null;
  if (!sel || !controller) return;
  const { options, selected } = selectorOptions(catalogue, controller.voices, controller.voiceName);
  sel.replaceChildren(
    ...options.map((o) => {
      const opt = document.createElement('option');
      opt.value = o.value;
      opt.textContent = o.label;
      return opt;
    }),
  );
  sel.value = selected;
}

function updateButton(): void {
  const btn = $('tts-btn');
  if (btn) btn.hidden = !(controller?.supported ?? false) && catalogue.length === 0;
}

function rebuildList(): void {
  const box = $('tts-voices');
  const list = $('tts-voice-list');
  if (!list) return;
  if (box) box.hidden = catalogue.length === 0;
  list.replaceChildren(
    ...catalogue.map((v) => {
      const id = String(v.id ?? '');
      const li = document.createElement('li');
      li.dataset.id = id;
      const meta = document.createElement('div');
      meta.className = 'voice-meta';
      const name = document.createElement('span');
      name.className = 'voice-name';
      name.textContent = String(v.name ?? id);
      const sub = document.createElement('span');
      sub.className = 'voice-sub';
      sub.textContent = voiceSubline(v);
      sub.title = String(v.license ?? '');
      meta.append(name, sub);
      const progress = document.createElement('span');
      progress.className = 'voice-progress';
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'tool-btn';
      const installed = v.installed === true;
      button.textContent = installed ? '삭제' : '설치';
      button.disabled = installing.has(id);
      button.addEventListener('click', () => void (installed ? removeVoice(id) : installVoice(id)));
      li.append(meta, progress, button);
      return li;
    }),
  );
}

async function refreshVoices(): Promise<void> {
  const answer = await ttsListVoices();
  catalogue = Array.isArray(answer) ? answer.filter((v) => v && typeof v === 'object') : [];
  rebuildList();
  rebuildSelector();
  updateButton();
}

async function refreshAfterChange(): Promise<void> {
  try {
    await refreshVoices();
  } catch (err) {
    setStatus(listFailText(err));
  }
}

async function installVoice(id: string): Promise<void> {
  installing.add(id);
  rebuildList();
  try {
    await ttsInstallVoice(id);
    setStatus(DONE);
  } catch (err) {
    setStatus(installFailText(err));
  }
  installing.delete(id);
  await refreshAfterChange();
}

async function removeVoice(id: string): Promise<void> {
  if (controller && controller.state !== 'idle') controller.stop();
  try {
    await ttsRemoveVoice(id);
  } catch (err) {
    setStatus(removeFailText(err));
  }
  await refreshAfterChange();
}

function onProgress(payload: unknown): void {
  if (!payload || typeof payload !== 'object') return;
  const p = payload as { id?: unknown };
  const item = Array.from($('tts-voice-list')?.children ?? []).find(
    (li) => (li as HTMLElement).dataset.id === String(p.id),
  );
  const text = item?.querySelector('.voice-progress');
  if (text) text.textContent = progressText(payload as Record<string, unknown>);
}

function resumeQuestionShown(): boolean {
  const ask = $('resume-ask');
  return !!ask && !ask.hidden;
}

function wireButtons(c: ReadAloudController): void {
  const on = (id: string, fn: () => void) => $(id)?.addEventListener('click', fn);
  on('tts-btn', () => void togglePanel('tts-panel'));
  on('tts-close', () => {
    const p = $('tts-panel');
    if (p) p.hidden = true;
  });
  on('tts-play', () => {
    if (resumeQuestionShown()) {
      setStatus(RESUME_FIRST);
      return;
    }
    recordEvent('tts_start');
    c.play();
  });
  on('tts-pause', () => {
    recordEvent('tts_pause');
    c.pause();
  });
  on('tts-stop', () => {
    recordEvent('tts_stop');
    c.stop();
  });
  on('tts-rate-dec', () => {
    c.setRate(c.rate - RATE_STEP);
    showRate();
  });
  on('tts-rate-inc', () => {
    c.setRate(c.rate + RATE_STEP);
    showRate();
  });
  $('tts-voice-sel')?.addEventListener('change', (e) => c.setVoice((e.target as HTMLSelectElement).value));
}

function wireReadAloud(): ReadAloudController {
  migrateStoredVoice();
  let c: ReadAloudController;
  const system = new SystemSpeechBackend((lang) => c.systemVoiceFor(lang), setStatus, window, hasSoundOutput);
  const builtIn = new BuiltInEngineBackend(ttsSynthesize, setStatus);
  c = new ReadAloudController(
    {
      frame: currentFrame,
      pageDelta,
      next: () => turnPage(1),
      ensureRules,
      onState,
      onVoices: rebuildSelector,
      status: setStatus,
      nativeVoices: () => installedVoices(catalogue),
      bookLang: () => reading.language,
    },
    { system, builtIn },
  );
  controller = c;
  window.addEventListener('pagehide', () => c.stop());
  wireButtons(c);
  onState(c.state);
  showRate();
  rebuildSelector();
  updateButton();
  if (inApp()) {
    void (async () => {
      await listen(PROGRESS_EVENT, onProgress);
      await refreshVoices();
    })().catch((err) => console.error('tts voices init:', err));
  }
  return c;
}

registerFeature({
  panels: [{ id: 'tts-panel', opener: 'tts-btn' }],
  onStartup() {
    const c = wireReadAloud();
    (window as unknown as { __tts?: unknown }).__tts = c;
  },
  onTeardown: () => controller?.stop(),
  // The notice is shown only when reading was under way.
  onLayoutChanging: (notice) => controller?.stop(controller.state !== 'idle' ? notice : undefined),
});
