import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from './bridge';
import { bookStorageKeys } from './bookdata';
import type { LibraryEntry } from './commands';
import {
  EMPTY_LIBRARY_TEXT,
  initLibrary,
  matchesQuery,
  NO_MATCH_TEXT,
  readSortOrder,
  showLibrary,
  sizeText,
  sortEntries,
  UNREADABLE_TEXT,
} from './library';
import { fakeBridge, loadPageMarkup, recordedEvents, type FakeBridge } from './testutil';
import { startUsageEvents } from './usage';

const entry = (o: Partial<LibraryEntry>): LibraryEntry => ({
  file: 'x.epub',
  kind: 'plain',
  title: 'x',
  author: null,
  identifier: '',
  fingerprint: '',
  cover: null,
  size: 2048,
  openedAt: 0,
  readable: true,
  current: false,
  ...o,
});

describe('sizeText', () => {
  it.each([
    [0, '1 KB'],
    [511, '1 KB'],
    [1536, '2 KB'],
    [1535, '1 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_452_595, '5.2 MB'],
    [104_805_171, '99.9 MB'],
    [104_805_172, '100.0 MB'],
    [104_857_600, '100 MB'],
    [209_715_200, '200 MB'],
  ])('%d bytes: %s', (size, text) => {
    expect(sizeText(size)).toBe(text);
  });
});

describe('matchesQuery', () => {
  const e = entry({ title: 'The Little Prince 어린 왕자', author: 'Saint-Exupéry' });
  it.each([
    ['', true],
    ['   ', true],
    ['LITTLE', true],
    ['  prince ', true],
    ['어린', true],
    ['exupé', true],
    // NFD query against an NFC title
    ['exupe\u0301ry', true],
    ['x.epub', false],
    ['nothing', false],
  ])('%j: %s', (q, ok) => {
    expect(matchesQuery(e, q)).toBe(ok);
  });
  it('does not search a missing author', () => {
    expect(matchesQuery(entry({ title: 'a', author: null }), 'null')).toBe(false);
  });
});

describe('sortEntries', () => {
  const list = [
    entry({ file: 'b.epub', title: '나무', openedAt: 10 }),
    entry({ file: 'a.epub', title: '가을', openedAt: 10 }),
    entry({ file: 'c.epub', title: '다리', openedAt: 20 }),
    entry({ file: 'd2.epub', title: '가을', openedAt: 5 }),
  ];
  it('recent: newest first, ties by title', () => {
    expect(sortEntries(list, 'recent').map((e) => e.file)).toEqual(['c.epub', 'a.epub', 'b.epub', 'd2.epub']);
  });
  it('title: Korean order, ties by file name; the input keeps its order', () => {
    expect(sortEntries(list, 'title').map((e) => e.file)).toEqual(['a.epub', 'd2.epub', 'b.epub', 'c.epub']);
    expect(list.map((e) => e.file)).toEqual(['b.epub', 'a.epub', 'c.epub', 'd2.epub']);
  });
});

describe('bookStorageKeys', () => {
  beforeEach(() => localStorage.clear());
  it('takes the book own keys and leaves those of books with a longer identifier', () => {
    for (const k of [
      'resume:u',
      'scraps:u',
      'highlights:u',
      'screens:u:abc',
      'screens:u:',
      'screens:uv:abc',
      'resume:uv',
      'zoom:u',
      'pdf:u',
      'audiobook:u',
      'divina:u',
      'library:sort',
      'screens:u',
    ]) {
      localStorage.setItem(k, '1');
    }
    const u = { identifier: 'u', fingerprint: '' };
    expect(bookStorageKeys(u, []).sort()).toEqual([
      'highlights:u',
      'resume:u',
      'scraps:u',
      'screens:u:',
      'screens:u:abc',
    ]);
    expect(bookStorageKeys({ identifier: '', fingerprint: '' }, [])).toEqual([]);
  });
});

describe('library screen', () => {
  let fb: FakeBridge;
  const books = () => [
    entry({ file: 'a.epub', title: 'alpha', author: '저자', identifier: 'u', openedAt: 1, current: true, size: 1536 }),
    entry({ file: 'b.epub', title: '<img src=x onerror=alert(1)>', identifier: 'uv', openedAt: 2 }),
    entry({ file: 'c.epub', title: 'dead', readable: false, openedAt: 0, cover: 'epub://localhost/~cover/c.epub' }),
  ];
  let opened: string[];

  beforeEach(() => {
    localStorage.clear();
    loadPageMarkup();
    fb = fakeBridge({ library_list: books(), library_open: 'epub://localhost/' });
    setBridge(fb);
    opened = [];
    initLibrary(async (url) => {
      opened.push(url);
    });
  });
  afterEach(() => setBridge(null));

  const cards = () => Array.from(document.querySelectorAll<HTMLElement>('#library-grid .lib-card'));

  it('shows cards with text only, badge, disabled delete and size sub-lines', async () => {
    await showLibrary();
    expect(document.getElementById('library')!.hidden).toBe(false);
    expect(cards().map((c) => c.dataset.file)).toEqual(['b.epub', 'a.epub', 'c.epub']);
    const [b, a, c] = cards();
    expect(b.querySelector('img')).toBeNull();
    expect(b.querySelector('.lib-title')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(a.querySelector('.lib-badge')!.textContent).toBe('읽는 중');
    expect(a.classList.contains('lib-card--current')).toBe(true);
    const del = a.querySelector<HTMLButtonElement>('.lib-del')!;
    expect(del.disabled).toBe(true);
    expect(del.title).toBe('지금 읽는 책은 지울 수 없습니다');
    expect(a.querySelector('.lib-sub')!.textContent).toBe('저자 · 2 KB');
    expect(b.querySelector('.lib-sub')!.textContent).toBe('2 KB');
    expect(a.querySelector('.lib-open')!.getAttribute('aria-label')).toBe('alpha 열기');
    expect(c.classList.contains('lib-card--dead')).toBe(true);
    expect(c.querySelector<HTMLImageElement>('img.lib-cover')!.getAttribute('src')).toBe(
      'epub://localhost/~cover/c.epub',
    );
    expect(b.querySelector('.lib-del')!.getAttribute('title')).toBe('이 기기에서 지우기');
    expect(document.getElementById('library-empty')!.hidden).toBe(true);
  });

  it('a cover that fails to load becomes the placeholder', async () => {
    await showLibrary();
    const img = document.querySelector<HTMLImageElement>('img.lib-cover')!;
    img.dispatchEvent(new Event('error'));
    const c = cards()[2];
    expect(c.querySelector('img')).toBeNull();
    expect(c.querySelector('.lib-ph')!.textContent).toBe('dead');
  });

  it('search filters without asking again; empty notices differ', async () => {
    await showLibrary();
    const search = document.getElementById('library-search') as HTMLInputElement;
    search.value = 'ALPHA';
    search.dispatchEvent(new Event('input'));
    expect(cards().map((c) => c.dataset.file)).toEqual(['a.epub']);
    search.value = 'zzz';
    search.dispatchEvent(new Event('input'));
    expect(cards()).toHaveLength(0);
    const empty = document.getElementById('library-empty')!;
    expect(empty.hidden).toBe(false);
    expect(empty.textContent).toBe(NO_MATCH_TEXT);
    expect(fb.calls.filter((c) => c.cmd === 'library_list')).toHaveLength(1);
    fb.answers.library_list = [];
    await showLibrary();
    expect(empty.textContent).toBe(EMPTY_LIBRARY_TEXT);
  });

  it('counts every book in library_show, not just the matching ones', async () => {
    await startUsageEvents();
    const search = document.getElementById('library-search') as HTMLInputElement;
    search.value = 'alpha';
    await showLibrary();
    const ev = recordedEvents().find((e) => e.e === 'library_show')!;
    expect(ev.count).toBe(3);
  });

  it('sort order is stored and marked; other stored values read as recent', async () => {
    await showLibrary();
    document.querySelector<HTMLElement>('[data-sort="title"]')!.click();
    expect(localStorage.getItem('library:sort')).toBe('title');
    expect(cards().map((c) => c.dataset.file)).toEqual(
      ['b.epub', 'a.epub', 'c.epub'].sort((x, y) => {
        const t: Record<string, string> = {
          'a.epub': 'alpha',
          'b.epub': '<img src=x onerror=alert(1)>',
          'c.epub': 'dead',
        };
        return t[x].localeCompare(t[y], 'ko');
      }),
    );
    const title = document.querySelector<HTMLElement>('[data-sort="title"]')!;
    expect(title.classList.contains('active')).toBe(true);
    expect(title.getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelector('[data-sort="recent"]')!.getAttribute('aria-pressed')).toBe('false');
    expect(readSortOrder()).toBe('title');
    localStorage.setItem('library:sort', 'TITLE');
    expect(readSortOrder()).toBe('recent');
  });

  it('opens a readable book and refuses an unreadable one', async () => {
    await showLibrary();
    cards()[2].querySelector<HTMLElement>('.lib-title')!.click();
    await vi.waitFor(() => expect(document.getElementById('status')!.textContent).toBe(UNREADABLE_TEXT));
    expect(fb.calls.some((c) => c.cmd === 'library_open')).toBe(false);
    cards()[1].querySelector<HTMLElement>('.lib-ph')!.click();
    await vi.waitFor(() => expect(opened).toEqual(['epub://localhost/manifest.json']));
    expect(fb.calls.find((c) => c.cmd === 'library_open')!.args).toEqual({ file: 'a.epub' });
  });

  it('a failed open shows the error text and lists the library again', async () => {
    fb.answers.library_open = new Error('책 파일이 없습니다');
    await showLibrary();
    cards()[0].querySelector<HTMLElement>('.lib-open')!.click();
    await vi.waitFor(() => expect(document.getElementById('status')!.textContent).toBe('책 파일이 없습니다'));
    await vi.waitFor(() => expect(fb.calls.filter((c) => c.cmd === 'library_list')).toHaveLength(2));
  });

  it('removal asks, removes the book keys and records the event', async () => {
    await startUsageEvents();
    for (const k of ['resume:uv', 'scraps:uv', 'screens:uv:1', 'zoom:uv', 'resume:u']) localStorage.setItem(k, '1');
    await showLibrary();
    fb.askAnswer = false;
    cards()[0].querySelector<HTMLElement>('.lib-del')!.click();
    await vi.waitFor(() => expect(fb.asked).toHaveLength(1));
    expect(fb.asked[0]).toEqual({
      message:
        "'<img src=x onerror=alert(1)>'을(를) 이 기기에서 지울까요? 읽던 위치, 스크랩, 하이라이트도 함께 지워집니다.",
      title: '책 삭제',
    });
    expect(fb.calls.some((c) => c.cmd === 'library_remove')).toBe(false);
    fb.askAnswer = true;
    cards()[0].querySelector<HTMLElement>('.lib-del')!.click();
    await vi.waitFor(() => expect(fb.calls.filter((c) => c.cmd === 'library_list')).toHaveLength(2));
    expect(fb.calls.find((c) => c.cmd === 'library_remove')!.args).toEqual({ file: 'b.epub' });
    expect(localStorage.getItem('resume:uv')).toBeNull();
    expect(localStorage.getItem('screens:uv:1')).toBeNull();
    expect(localStorage.getItem('zoom:uv')).toBe('1');
    expect(localStorage.getItem('resume:u')).toBe('1');
    expect(recordedEvents().filter((e) => e.e === 'library_remove')).toEqual([
      expect.objectContaining({ kind: 'plain' }),
    ]);
  });

  it('a refused removal keeps the keys and shows the error', async () => {
    await startUsageEvents();
    localStorage.setItem('resume:uv', '1');
    fb.answers.library_remove = new Error('지금 읽는 책은 지울 수 없습니다');
    await showLibrary();
    cards()[0].querySelector<HTMLElement>('.lib-del')!.click();
    await vi.waitFor(() =>
      expect(document.getElementById('status')!.textContent).toBe('지금 읽는 책은 지울 수 없습니다'),
    );
    await vi.waitFor(() => expect(fb.calls.filter((c) => c.cmd === 'library_list')).toHaveLength(2));
    expect(localStorage.getItem('resume:uv')).toBe('1');
    expect(recordedEvents().some((e) => e.e === 'library_remove')).toBe(false);
  });

  it('a failing library_list shows the empty library', async () => {
    fb.answers.library_list = new Error('boom');
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await showLibrary();
    expect(cards()).toHaveLength(0);
    expect(document.getElementById('library-empty')!.textContent).toBe(EMPTY_LIBRARY_TEXT);
    expect(spy).toHaveBeenCalledWith('library_list', 'boom');
    spy.mockRestore();
  });
});
