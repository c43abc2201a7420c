import { describe, expect, it } from 'vitest';
import {
  bookIdOf,
  bookKeyOf,
  bookLanguage,
  classifyFailure,
  isNativeBook,
  isRemoteManifest,
  logUrl,
  parseQuery,
  readingDirection,
  titleText,
  viewKind,
} from './book';
import { typedManifest } from './testutil';

const ro = (...types: (string | undefined)[]) => ({
  readingOrder: types.map((type) => (type === undefined ? { href: 'x' } : { href: 'x', type })),
});

describe('viewKind', () => {
  it.each([
    [ro('audio/mpeg', 'audio/ogg'), 'audio'],
    [ro('image/jpeg', 'image/png'), 'divina'],
    [ro('application/pdf'), 'pdf'],
    [ro('application/pdf', 'text/html'), 'pdf'],
    [ro('audio/mpeg', 'audio/mpeg', 'image/png'), 'book'],
    [ro('audio/mpeg', undefined), 'book'],
    [ro('audio/mpeg', 'application/octet-stream', 'audio/mpeg'), 'audio'],
    [ro('image/png', 'text/plain'), 'divina'],
    [ro('application/octet-stream'), 'book'],
    [ro('text/html', 'application/octet-stream', 'audio/mpeg'), 'book'],
    [ro('text/html', 'application/pdf'), 'book'],
    [ro(), 'book'],
    [{}, 'book'],
    [{ readingOrder: 'nonsense' }, 'book'],
    // Types written loosely choose as the plain ones do.
    [ro(' Audio/MPEG', 'audio/ogg; codecs=vorbis'), 'audio'],
    [ro(' Image/PNG ', 'IMAGE/jpeg'), 'divina'],
    [ro(' application/PDF'), 'pdf'],
    [ro(' application/xhtml+xml', 'image/png'), 'book'],
  ])('%j gives %s', (manifest, kind) => {
    expect(viewKind(typedManifest(manifest))).toBe(kind);
  });
});

describe('readingDirection', () => {
  it.each([
    [{}, null],
    [{ metadata: { readingProgression: 'rtl' } }, 'rtl'],
    [{ metadata: { readingProgression: 'ltr', language: 'ar' } }, 'ltr'],
    [{ metadata: { readingProgression: 'ttb', language: 'he' } }, 'rtl'],
    [{ metadata: { language: 'ar' } }, 'rtl'],
    [{ metadata: { language: 'FA-IR' } }, 'rtl'],
    [{ metadata: { language: ['ar'] } }, 'rtl'],
    [{ metadata: { language: ['ar', 'en'] } }, null],
    [{ metadata: { language: 'ko' } }, null],
    [{ metadata: { language: 'arn' } }, null],
    [{ metadata: { language: 42 } }, null],
    [{ metadata: { language: [3] } }, null],
    [{ metadata: { readingProgression: 'auto', language: 'he-IL' } }, 'rtl'],
  ])('%j gives %s', (manifest, dir) => {
    expect(readingDirection(typedManifest(manifest))).toBe(dir);
  });
});

describe('isRemoteManifest', () => {
  const page = 'app://localhost/index.html';
  it.each([
    ['https://books.example/m/manifest.json', page, true],
    ['HTTP://books.example/manifest.json', page, true],
    ['http://epub.localhost/manifest.json', page, false],
    ['epub://localhost/manifest.json', page, false],
    ['/rtl/manifest.json', page, false],
    ['http://127.0.0.1:8080/m.json', 'http://127.0.0.1:8080/index.html', false],
    ['/m.json', 'http://127.0.0.1:8080/index.html', false],
    ['http://127.0.0.1:9090/m.json', 'http://127.0.0.1:8080/index.html', true],
    ['ftp://books.example/m.json', page, false],
  ])('%s from %s: %s', (url, pageUrl, remote) => {
    expect(isRemoteManifest(url, pageUrl)).toBe(remote);
  });
});

describe('isNativeBook', () => {
  const app = 'app://localhost/index.html';
  const web = 'http://127.0.0.1:8080/index.html';
  it.each([
    ['epub://localhost/manifest.json', app, true],
    ['http://epub.localhost/manifest.json', app, true],
    // The application's bundled publications and web books are not the book it has open.
    ['/pdfbook/manifest.json', app, false],
    ['app://localhost/pdfbook/manifest.json', app, false],
    ['http://127.0.0.1:9090/web/manifest.json', app, false],
    // In a browser, a book of the page's own server stands for it.
    ['/book/manifest.json', web, true],
    ['http://127.0.0.1:9090/m.json', web, false],
    ['not a url', 'not a page', false],
  ])('%s from %s: %s', (url, pageUrl, native) => {
    expect(isNativeBook(url, pageUrl)).toBe(native);
  });
});

describe('classifyFailure', () => {
  it.each([
    ['서버에서 책을 받지 못했습니다. 서버가 켜져 있는지 확인해 주세요.', 'server'],
    ['서버가 켜져 있지 않음', 'server'],
    ['책을 내려받지 못함', 'download'],
    ['HTTP 404', 'http'],
    ['HTTP500', 'http'],
    ['HTTP  503', 'http'],
    ['HTTP 304', 'other'],
    ['signal timed out', 'other'],
    ['Failed to fetch', 'other'],
  ])('%s gives %s', (msg, reason) => {
    expect(classifyFailure(msg)).toBe(reason);
  });
});

describe('parseQuery', () => {
  const page = 'app://localhost/index.html';
  it('resolves manifest against the page and prefers epub over autoload', () => {
    const q = parseQuery('?manifest=/rtl/manifest.json&autoload=/a.epub&epub=/b.epub&debug', page);
    expect(q).toEqual({
      manifest: 'app://localhost/rtl/manifest.json',
      epub: '/b.epub',
      debug: true,
      rafshim: false,
      recovered: false,
      namesBook: true,
    });
  });
  it('takes autoload alone and rafshim without a value', () => {
    const q = parseQuery('?autoload=https%3A%2F%2Fx.example%2Fb.epub&rafshim', page);
    expect(q.recovered).toBe(false);
    expect(parseQuery('?recovered', page).recovered).toBe(true);
    expect(q.epub).toBe('https://x.example/b.epub');
    expect(q.rafshim).toBe(true);
    expect(q.debug).toBe(false);
  });
  it.each([
    ['', false],
    ['?debug=1', false],
    ['?manifest=', true],
    ['?x=1&epub=a', true],
    ['?mymanifest=a', false],
    ['?manifest', false],
  ])('names a book in %j: %s', (search, names) => {
    expect(parseQuery(search, page).namesBook).toBe(names);
  });
});

describe('bookIdOf', () => {
  it.each([
    [{ metadata: { identifier: 'urn:x' } }, 'https://s/m.json', 'k', 'urn:x'],
    [{ metadata: { identifier: '' } }, 'https://s/m.json', 'k', 'https://s/m.json'],
    [{ metadata: { identifier: 7 } }, 'https://s/m.json', '', 'https://s/m.json'],
    // Two local books without identifiers must not share their state.
    [{ metadata: {} }, 'epub://localhost/manifest.json', 'abc', 'epub://localhost/manifest.json#abc'],
    [{ metadata: {} }, 'http://epub.localhost/manifest.json', 'abc', 'http://epub.localhost/manifest.json#abc'],
    [{ metadata: {} }, 'epub://localhost/manifest.json', '', 'epub://localhost/manifest.json'],
  ])('%j at %s (key %s) gives %s', (m, url, key, id) => {
    expect(bookIdOf(typedManifest(m), url, key)).toBe(id);
  });
});

describe('manifest texts', () => {
  it('language, title and book key', () => {
    expect(bookLanguage(typedManifest({ metadata: { language: ['ko', 'en'] } }))).toBe('ko');
    expect(bookLanguage(typedManifest({ metadata: { language: 'ar' } }))).toBe('ar');
    expect(bookLanguage(typedManifest({ metadata: {} }))).toBe('');
    expect(titleText(typedManifest({ metadata: { title: { ko: '제목', en: 'Title' } } }))).toBe('제목');
    expect(titleText(typedManifest({ metadata: { title: '제목' }, links: [], readingOrder: [] }))).toBe('제목');
    expect(titleText(typedManifest({ metadata: { title: 3 } }))).toBe('');
    expect(titleText(typedManifest({}))).toBe('');
    const h = (o: Record<string, string>) => new Headers(o);
    expect(bookKeyOf(h({ 'x-book-key': 'k', 'x-content-sha256': 's' }))).toBe('k');
    expect(bookKeyOf(h({ 'x-content-sha256': 's' }))).toBe('s');
    expect(bookKeyOf(h({}))).toBe('');
  });
});

describe('logUrl', () => {
  it.each([
    ['https://s.example/p/manifest.json?token=secret#x', 'https://s.example/p/manifest.json?…'],
    ['https://s.example/p/manifest.json', 'https://s.example/p/manifest.json'],
    ['epub://localhost/manifest.json', 'epub://localhost/manifest.json'],
    ['not a url?key=1', 'not a url?…'],
  ])('%s is logged as %s', (url, text) => {
    expect(logUrl(url)).toBe(text);
  });
});
