// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { linkDestination, linkOf, sealLinks } from './links';

describe('linkDestination', () => {
  const manifest = 'epub://localhost/manifest.json';
  const chapters = ['OEBPS/1.xhtml', 'OEBPS/11.xhtml', 'OEBPS/%EC%A0%9C3%EC%9E%A5.xhtml'];
  const base = 'epub://localhost/OEBPS/1.xhtml';
  it.each([
    ['11.xhtml#x', { index: 1, fragment: 'x' }],
    ['제3장.xhtml', { index: 2, fragment: '' }],
    ['#end', { index: 0, fragment: 'end' }],
    ['epub://localhost/OEBPS/11.xhtml#y', { index: 1, fragment: 'y' }],
    ['  ../OEBPS/11.xhtml', { index: 1, fragment: '' }],
    // Ends like a chapter but is another document.
    ['x/11.xhtml', null],
    ['other.xhtml', null],
    ['11.xhtml?q=1', null],
    ['https://example.invalid/OEBPS/1.xhtml', null],
    ['app://localhost/index.html?epub=http://127.0.0.1:1/x.epub', null],
    ['mailto:a@b', null],
    ['javascript:parent.x=1', null],
    ['epub://other/OEBPS/1.xhtml', null],
    ['epub://u:p@localhost/OEBPS/1.xhtml', null],
  ])('%s', (href, want) => {
    expect(linkDestination(href, base, manifest, chapters)).toEqual(want);
  });

  it('keeps a publication read from its web server to that server', () => {
    const web = 'http://127.0.0.1:8123/pub/a/manifest.json';
    expect(linkDestination('c.xhtml', 'http://127.0.0.1:8123/pub/a/t/b.xhtml', web, ['t/c.xhtml'])).toEqual({
      index: 0,
      fragment: '',
    });
    expect(
      linkDestination('http://127.0.0.1:8124/pub/a/t/c.xhtml', 'http://127.0.0.1:8123/pub/a/t/b.xhtml', web, [
        't/c.xhtml',
      ]),
    ).toBeNull();
  });
});

const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';

function fixture(): Document {
  document.body.innerHTML = `
    <p><a id="html" href="2.xhtml" target="_top"><b id="inner">x</b></a> <a id="bare">no address</a></p>
    <map name="m"><area id="area" href="3.xhtml" shape="rect" coords="0,0,9,9"></map>`;
  const svg = document.createElementNS(SVG_NS, 'svg');
  const a = document.createElementNS(SVG_NS, 'a');
  a.setAttributeNS(XLINK_NS, 'xlink:href', '4.xhtml');
  a.id = 'svg';
  const rect = document.createElementNS(SVG_NS, 'rect');
  rect.id = 'rect';
  a.appendChild(rect);
  svg.appendChild(a);
  document.body.appendChild(svg);
  return document;
}

describe('linkOf', () => {
  it.each([
    ['inner', 'html'],
    ['area', 'area'],
    ['rect', 'svg'],
    ['bare', null],
  ])('from %s finds %s', (from, want) => {
    const doc = fixture();
    expect(linkOf(doc.getElementById(from))?.id ?? null).toBe(want);
  });

  it('starts from a text node', () => {
    const doc = fixture();
    expect(linkOf(doc.getElementById('inner')!.firstChild)?.id).toBe('html');
  });
});

describe('sealLinks', () => {
  it('cancels every kind of activation and hands the address over once', () => {
    const doc = fixture();
    const follow = vi.fn();
    sealLinks(doc, follow);
    sealLinks(doc, follow);
    const events: [string, Event][] = [
      ['inner', new MouseEvent('click', { bubbles: true, cancelable: true })],
      ['area', new MouseEvent('click', { bubbles: true, cancelable: true })],
      ['rect', new MouseEvent('click', { bubbles: true, cancelable: true })],
      ['html', new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })],
      ['html', new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 })],
    ];
    for (const [id, ev] of events) {
      doc.getElementById(id)!.dispatchEvent(ev);
      expect(ev.defaultPrevented, `${ev.type} on ${id}`).toBe(true);
    }
    expect(follow.mock.calls.map((c) => c[0])).toEqual(['2.xhtml', '3.xhtml', '4.xhtml', '2.xhtml']);
  });

  it('leaves other clicks alone and does not follow a click cancelled before it', () => {
    const doc = fixture();
    const follow = vi.fn();
    doc.addEventListener('click', (e) => e.preventDefault(), true);
    sealLinks(doc, follow);
    const plain = new MouseEvent('click', { bubbles: true, cancelable: true });
    doc.getElementById('bare')!.dispatchEvent(plain);
    doc.getElementById('inner')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(follow).not.toHaveBeenCalled();
  });
});
