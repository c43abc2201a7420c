// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { guardDocument, pageKeyPeripherals } from './navigator';
import { framePolicy } from './frame-policy';

const CONTENT_POLICY = framePolicy('', 'navigator');
const BOOK_POLICY = framePolicy('epub://localhost/', 'navigator');
import { BOOK_COLOURS_ID, bookColourCss } from './colours';
import { PAGED_FRAMING_CSS, PAGED_FRAMING_ID } from './framing';
import { asDocumentType, FIT_PICTURE_ATTR, FIT_PICTURE_ID } from './pictures';

const XHTML = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title><script>parent.x = 1</script></head>
<body><p>نص</p></body></html>`;

function parse(text: string, type = 'application/xhtml+xml') {
  return new DOMParser().parseFromString(text, type as DOMParserSupportedType);
}

describe('guardDocument', () => {
  it('puts the content policy first in the head, before any book script', () => {
    const doc = parse(guardDocument(XHTML, 'application/xhtml+xml'));
    const first = doc.getElementsByTagName('head')[0].firstElementChild!;
    expect(first.localName).toBe('meta');
    expect(first.getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(first.getAttribute('content')).toBe(CONTENT_POLICY);
    expect(doc.getElementsByTagName('p')[0].textContent).toBe('نص');
  });

  it('makes the document inert: a script ahead of the head is gone and the policy comes first', () => {
    const text = XHTML.replace('<head>', '<script>parent.y = 1</script><head>').replace(
      '<p>',
      '<p onclick="parent.z()">',
    );
    const out = guardDocument(text, 'application/xhtml+xml', false, {
      docUrl: 'epub://localhost/c.xhtml',
      bookRoot: 'epub://localhost/',
    });
    const doc = parse(out);
    expect(doc.documentElement.firstElementChild!.firstElementChild!.getAttribute('content')).toBe(BOOK_POLICY);
    expect(out).not.toMatch(/<script|onclick/);
  });

  it('marks the body right-to-left only for such books and only when it says nothing', () => {
    const body = (t: string) => parse(t).getElementsByTagName('body')[0];
    expect(body(guardDocument(XHTML, 'application/xhtml+xml', true)).getAttribute('dir')).toBe('rtl');
    expect(body(guardDocument(XHTML, 'application/xhtml+xml', false)).hasAttribute('dir')).toBe(false);
    const ltrBody = XHTML.replace('<body>', '<body dir="ltr">');
    expect(body(guardDocument(ltrBody, 'application/xhtml+xml', true)).getAttribute('dir')).toBe('ltr');
  });

  it('gives a document without a head one', () => {
    const text = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>x</p></body></html>';
    const doc = parse(guardDocument(text, 'application/xhtml+xml'));
    expect(doc.documentElement.firstElementChild!.localName).toBe('head');
    expect(doc.getElementsByTagName('meta')).toHaveLength(1);
  });

  it('handles HTML documents', () => {
    const out = guardDocument('<p>hi<script>x()</script>', 'text/html');
    expect(out.startsWith('<!DOCTYPE html>')).toBe(true);
    const doc = parse(out, 'text/html');
    expect(doc.head.firstElementChild!.getAttribute('content')).toBe(CONTENT_POLICY);
  });

  it('repairs a document that is not well-formed, so its text shows under the policy', () => {
    const broken =
      '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><p>x<p>y&amp;z</body></html>';
    const doc = parse(guardDocument(broken, 'application/xhtml+xml'));
    expect(doc.getElementsByTagName('parsererror')).toHaveLength(0);
    expect(Array.from(doc.getElementsByTagName('p')).map((p) => p.textContent)).toEqual(['x', 'y&z']);
    expect(doc.getElementsByTagName('head')[0].firstElementChild!.getAttribute('content')).toBe(CONTENT_POLICY);
  });

  it.each([
    ['the book colour rules', BOOK_COLOURS_ID, bookColourCss()],
    ['the paged framing rules', PAGED_FRAMING_ID, PAGED_FRAMING_CSS],
  ])('gives every document %s once', (_name, id, css) => {
    const doc = parse(guardDocument(guardDocument(XHTML, 'application/xhtml+xml'), 'application/xhtml+xml'));
    const rules = doc.querySelectorAll(`#${id}`);
    expect(rules).toHaveLength(1);
    expect(rules[0].textContent).toBe(css);
  });
});

describe('pictures that make a whole screen', () => {
  const SVG =
    '<svg xmlns="http://www.w3.org/2000/svg" width="600" height="1800"><rect width="600" height="1700"/><text>캡션</text></svg>';
  const page = (body: string) =>
    `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`;
  const long = '<p>' + '긴 본문입니다. '.repeat(60) + '</p>';
  it.each([
    ['an SVG document', true, `<?xml version="1.0"?>${SVG}`],
    ['a chapter of one drawing and a caption', true, page(`<div><div>${SVG}</div><p>그림 1. 캡션</p></div>`)],
    ['a text chapter with a drawing', false, page(`${long}${SVG}`)],
    ['a chapter of two drawings', false, page(`${SVG}${SVG}`)],
    ['a chapter with no drawing', false, page('<p>짧은 글</p>')],
  ])('%s (fitted to the screen: %s)', (_name, fitted, text) => {
    const doc = parse(guardDocument(text, asDocumentType('image/svg+xml')));
    const body = doc.getElementsByTagName('body')[0];
    expect(body).toBeDefined();
    expect(body.hasAttribute(FIT_PICTURE_ATTR)).toBe(fitted);
    expect(doc.getElementById(FIT_PICTURE_ID) !== null).toBe(fitted);
    if (fitted) {
      // A drawing of a fixed size gets a view box, so that it scales rather than being cropped.
      const svg = doc.getElementsByTagName('svg')[0];
      expect(svg.getAttribute('viewBox')).toBe('0 0 600 1800');
      expect(svg.hasAttribute(FIT_PICTURE_ATTR)).toBe(true);
    }
  });

  it('reads only SVG reading-order items as documents', () => {
    expect([
      asDocumentType('image/svg+xml'),
      asDocumentType('image/png'),
      asDocumentType('application/xhtml+xml'),
    ]).toEqual(['application/xhtml+xml', 'image/png', 'application/xhtml+xml']);
  });
});

describe('keyboard peripherals', () => {
  it('one entry per page key, named after it, with its key code', () => {
    expect(pageKeyPeripherals()).toEqual([
      { type: 'ArrowLeft', keyCombos: [{ keyCode: 37 }] },
      { type: 'PageUp', keyCombos: [{ keyCode: 33 }] },
      { type: 'ArrowRight', keyCombos: [{ keyCode: 39 }] },
      { type: 'PageDown', keyCombos: [{ keyCode: 34 }] },
    ]);
  });
});
