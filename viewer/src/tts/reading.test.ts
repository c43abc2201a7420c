import { describe, expect, it } from 'vitest';
import { buildReadingText, chunkRange, pagedDelta, screensFloor, scrollDelta } from './reading';

/** The test page's own document stands for a frame's (its ranges are the reliable ones). */
function frameOf(body: string, attrs: Record<string, string> = {}): { w: Window; href: string } {
  const root = document.documentElement;
  for (const a of ['lang', 'xml:lang']) root.removeAttribute(a);
  for (const [k, v] of Object.entries(attrs)) root.setAttribute(k, v);
  document.body.innerHTML = body;
  return { w: window, href: 'c1.xhtml' };
}

const chunks = (body: string, attrs: Record<string, string> = {}) =>
  buildReadingText(frameOf(body, attrs), 'ko')!.items.map((c) => c.text);

describe('ReadingText', () => {
  it.each([
    [
      'blocks separate chunks without punctuation',
      '<h1>Title</h1><p>First line</p><p>Second line</p>',
      ['Title', 'First line', 'Second line'],
    ],
    ['a br separates too', '<p>one<br/>two</p>', ['one', 'two']],
    ['inline elements do not', '<p>Hello <b>bold</b> <i>world</i> again</p>', ['Hello bold world again']],
    [
      'nested blocks: the nearest block counts',
      '<div>Intro <span>text</span><p>Inner para</p>tail words</div>',
      ['Intro text', 'Inner para', 'tail words'],
    ],
    [
      'list items and table cells',
      '<ul><li>apple</li><li>pear</li></ul><table><tr><td>a1</td><td>b1</td></tr></table>',
      ['apple', 'pear', 'a1', 'b1'],
    ],
    ['sentences inside one block', '<p>One. Two! Three?</p>', ['One.', 'Two!', 'Three?']],
    ['text split over nodes of one block stays one chunk', '<p>Half<span>way</span> there</p>', ['Halfway there']],
  ])('%s', (_, body, expected) => {
    expect(chunks(body)).toEqual(expected);
  });

  it('never reads script, style, noscript or template, in any letter case', () => {
    const body =
      '<p>Before</p><script>var secret = 1;</script><STYLE>p { color: red }</STYLE>' +
      '<noscript>no script here</noscript><template><p>template text</p></template><p>After</p>';
    expect(chunks(body)).toEqual(['Before', 'After']);
  });

  it("never reads the reading view's own column fillers", () => {
    const body = '<p>Only text</p><div id="readium-virtual-page-0" data-readium="true">\u200b</div>';
    expect(chunks(body)).toEqual(['Only text']);
    expect(chunks('<img src="a.png"/><div data-readium="true">\u200b</div>')).toEqual([]);
  });

  it('maps every chunk back to a range of exactly its text', () => {
    const rt = buildReadingText(frameOf('<p>Alpha <em>beta</em>.   Gamma\n delta.</p><p>Next</p>'), '')!;
    expect(rt.items.map((c) => chunkRange(rt, c)?.toString().replace(/\s+/g, ' '))).toEqual([
      'Alpha beta.',
      'Gamma delta.',
      'Next',
    ]);
  });

  it.each([
    ['the root lang', '<p>x</p>', { lang: 'ja' }, 'ja'],
    ['the root xml:lang', '<p>x</p>', { 'xml:lang': 'fr' }, 'fr'],
    ['the nearest lang above the first text', '<div lang="de"><p>x</p></div>', {}, 'de'],
    ['the book language', '<p>x</p>', {}, 'ko'],
  ])('language: %s', (_, body, attrs, lang) => {
    expect(buildReadingText(frameOf(body, attrs), 'ko')!.lang).toBe(lang);
  });

  it('has no text without a frame, and no chunks for an image-only document', () => {
    expect(buildReadingText(null, 'ko')).toBeNull();
    expect(buildReadingText(frameOf('<div><img src="a.png" alt="A picture"/></div>'), 'ko')!.items).toEqual([]);
  });
});

describe('screens after the current one', () => {
  const rect = (left: number, top = 0, width = 10, height = 10) => ({ left, right: left + width, top, width, height });
  it.each([
    ['left-to-right, on screen', rect(5), 1000, false, 0],
    ['left-to-right, two screens on', rect(2500), 1000, false, 2],
    ['left-to-right, a screen back', rect(-400), 1000, false, -1],
    ['right-to-left, on screen', rect(900), 1000, true, 0],
    ['right-to-left, next screen lies to the left', rect(-600), 1000, true, 1],
    ['right-to-left, a screen back lies to the right', rect(1500), 1000, true, -1],
    ['inner width 0 counts as 1', rect(3), 0, false, 3],
  ])('%s', (_, r, width, rtl, delta) => {
    expect(pagedDelta(r, width, rtl)).toBe(delta);
  });

  it('gives null for an empty rectangle', () => {
    expect(pagedDelta(rect(50, 0, 0, 0), 1000, false)).toBeNull();
    expect(scrollDelta(rect(0, 0, 0, 0), 0, 0, 800)).toBeNull();
  });

  it.each([
    ['below the fold', 1200, 300, 100, 800, 1],
    ['on screen', 10, -50, 100, 800, -1],
    ['on screen, frame above the container', 700, -500, 50, 800, 0],
    ['above', -900, 0, 0, 800, -2],
    ['container of no height', 500, 0, 0, 0, 0],
  ])('continuous scroll: %s', (_, top, frameTop, containerTop, height, delta) => {
    expect(scrollDelta(rect(0, top), frameTop, containerTop, height)).toBe(delta);
  });

  it('divides to 0 for a divisor not above 0 or a numerator not finite', () => {
    expect(screensFloor(5, 0)).toBe(0);
    expect(screensFloor(5, -1)).toBe(0);
    expect(screensFloor(Number.NaN, 10)).toBe(0);
    expect(screensFloor(-1, 10)).toBe(-1);
  });
});
