// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import {
  folderOf,
  isActiveUrl,
  isInsideBook,
  makeInert,
  pseudoAttributes,
  putPolicyFirst,
  stripActiveContent,
} from './sanitize';

const NS =
  'xmlns="http://www.w3.org/1999/xhtml" xmlns:svg="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:m="http://www.w3.org/1998/Math/MathML"';
const PLACE = { docUrl: 'epub://localhost/OEBPS/text/c1.xhtml', bookRoot: 'epub://localhost/' };

function xhtml(head: string, body: string, beforeHead = ''): Document {
  const text = `<?xml version="1.0" encoding="utf-8"?><html ${NS}>${beforeHead}<head><title>t</title>${head}</head><body>${body}</body></html>`;
  const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
  expect(doc.getElementsByTagName('parsererror')).toHaveLength(0);
  return doc;
}

const serialized = (doc: Document) => new XMLSerializer().serializeToString(doc);

describe('isActiveUrl', () => {
  it.each([
    ['javascript:parent.x()', true, true],
    [' JaVa\tScRiPt:alert(1)', true, true],
    ['java\nscript:alert(1)', true, true],
    ['vbscript:msgbox', true, true],
    ['data:text/html,<script>x()</script>', true, true],
    ['data:application/xhtml+xml;base64,AAAA', true, true],
    ['data:image/svg+xml,<svg/>', false, true],
    ['data:image/svg+xml;base64,AAAA', false, true],
    ['data:image/png;base64,AAAA', false, false],
    ['data:font/woff2;base64,AAAA', false, false],
    ['chapter2.xhtml#p3', false, false],
    ['https://example.org/', false, false],
    ['mailto:a@b', false, false],
  ])('%j is active: %s (as image) / %s (as a frame)', (url, asImage, asFrame) => {
    expect(isActiveUrl(url, true)).toBe(asImage);
    expect(isActiveUrl(url, false)).toBe(asFrame);
  });
});

describe('isInsideBook and folderOf', () => {
  it.each([
    ['../images/a.png', true],
    ['/OEBPS/', true],
    ['epub://localhost/x/', true],
    ['https://evil.example/', false],
    ['http://localhost/', false],
    ['//evil.example/', false],
  ])('base %j inside the book: %s', (href, inside) => {
    expect(isInsideBook(href, PLACE.docUrl, PLACE.bookRoot)).toBe(inside);
  });

  it('takes the folder of a manifest address, without query or fragment', () => {
    expect(folderOf('http://127.0.0.1:8000/pub/a/manifest.json?x=1#y')).toBe('http://127.0.0.1:8000/pub/a/');
    expect(folderOf('epub://localhost/manifest.json')).toBe('epub://localhost/');
  });
});

describe('stripActiveContent', () => {
  it('takes out every road to script and keeps what readers need', () => {
    const doc = xhtml(
      `<script>parent.a()</script><meta http-equiv="Refresh" content="0;url=javascript:x()"/><base href="https://evil.example/"/>
       <style>p{color:red}</style><link rel="stylesheet" href="../s.css"/>`,
      `<p onclick="x()" ONMOUSEOVER="y()" class="keep">Text <a href="javascript:top.x()">bad</a> <a href="c2.xhtml#n">good</a></p>
       <a href="data:text/html,&lt;script&gt;x()&lt;/script&gt;">d</a>
       <img src="../images/a.png" alt="pic" onerror="x()"/>
       <svg:svg width="10" height="10" onload="x()"><svg:script>x()</svg:script><svg:a xlink:href="javascript:x()"><svg:rect width="5" height="5"/></svg:a>
         <svg:set attributeName="xlink:href" to="javascript:x()"/><svg:animate attributeName="href" values="javascript:x()"/><svg:circle r="2"/></svg:svg>
       <m:math><m:mi>x</m:mi></m:math>
       <iframe srcdoc="&lt;script&gt;x()&lt;/script&gt;" src="c2.xhtml" sandbox="allow-scripts allow-same-origin"></iframe>
       <iframe src="data:image/svg+xml,&lt;svg onload='x()'/&gt;"></iframe>
       <form action="javascript:x()"><button formaction="vbscript:y" formtarget="_top">b</button></form>
       <form action="c2.xhtml"><input name="q"/></form><a class="t" href="c3.xhtml" target="_top">t</a>
       <object data="evil.xhtml" type="application/xhtml+xml"><p>fallback text</p></object>
       <object data="../images/fig.svg" type="image/svg+xml" width="30">fig</object>
       <embed src="evil.swf"/>
       <frameset><frame src="x.html"/></frameset>`,
    );
    expect(stripActiveContent(doc, PLACE)).toBeGreaterThan(0);
    const all = Array.from(doc.getElementsByTagName('*'));
    expect(all.filter((e) => e.localName === 'script')).toEqual([]);
    expect(all.flatMap((e) => Array.from(e.attributes)).filter((a) => /^on/i.test(a.localName))).toEqual([]);
    expect(serialized(doc)).not.toMatch(/javascript:|vbscript:|srcdoc|data:text\/html|refresh/i);
    expect(
      all.filter((e) =>
        ['base', 'set', 'animate', 'embed', 'object', 'frame', 'frameset', 'form'].includes(e.localName),
      ),
    ).toEqual([]);
    expect(
      all.filter((e) => e.hasAttribute('target') || e.hasAttribute('formtarget') || e.hasAttribute('action')),
    ).toEqual([]);
    expect(doc.getElementsByTagName('input')).toHaveLength(1);
    const frames = Array.from(doc.getElementsByTagName('iframe'));
    expect(frames.map((f) => f.getAttribute('sandbox'))).toEqual(['', '']);
    expect(frames.map((f) => f.getAttribute('src'))).toEqual(['c2.xhtml', null]);
    // Kept: text, styles, pictures, drawings, formulas, in-book links, object fallbacks.
    expect(doc.getElementsByTagName('style')[0].textContent).toBe('p{color:red}');
    expect(doc.getElementsByTagName('link')[0].getAttribute('href')).toBe('../s.css');
    expect(doc.querySelector('p.keep')?.textContent).toContain('Text');
    expect(Array.from(doc.getElementsByTagName('a')).map((a) => a.getAttribute('href'))).toEqual([
      null,
      'c2.xhtml#n',
      null,
      'c3.xhtml',
    ]);
    expect(
      Array.from(doc.getElementsByTagName('img')).map((i) => [i.getAttribute('src'), i.getAttribute('alt')]),
    ).toEqual([
      ['../images/a.png', 'pic'],
      ['../images/fig.svg', 'fig'],
    ]);
    const kept = Array.from(doc.querySelectorAll('*')).map((e) => `${e.namespaceURI} ${e.localName}`);
    expect(kept).toContain('http://www.w3.org/2000/svg circle');
    expect(kept).toContain('http://www.w3.org/2000/svg rect');
    expect(kept).toContain('http://www.w3.org/1998/Math/MathML mi');
    expect(serialized(doc)).toContain('fallback text');
  });

  it('keeps a base inside the book and drops one outside it, or any base without a place', () => {
    const inside = xhtml('<base href="../"/>', '<p>x</p>');
    stripActiveContent(inside, PLACE);
    expect(inside.getElementsByTagName('base')).toHaveLength(1);
    const unknown = xhtml('<base href="../"/>', '<p>x</p>');
    stripActiveContent(unknown);
    expect(unknown.getElementsByTagName('base')).toHaveLength(0);
  });

  it('drops an XSLT transform but keeps a CSS style sheet instruction', () => {
    const text = `<?xml version="1.0"?><?xml-stylesheet type="text/xsl" href="evil.xsl"?><?xml-stylesheet type="text/css" href="s.css"?><html xmlns="http://www.w3.org/1999/xhtml"><head/><body/></html>`;
    const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
    stripActiveContent(doc);
    const out = serialized(doc);
    expect(out).not.toContain('evil.xsl');
    expect(out).toContain('s.css');
  });

  it.each([
    ['type="text/xsl" href="t.xsl" datatype="text/css"', false],
    ['href="t.xsl" title=\'type="text/css"\'', false],
    ['type="text/css" href="s.css"', true],
    ["type = 'TEXT/CSS'\thref='s.css' alternate=\"yes\"", true],
    ['type="text/css" type="text/xsl" href="s.css"', false],
    ['type="text/css"href="s.css"', false],
    ['type="text/css" href="s.css" junk', false],
    ['type="text/css; charset=utf-8" href="s.css"', false],
    ['type="text/css"', false],
    ['type="text/css" href="http://127.0.0.1:1/s.css"', false],
    ['type="text/css" href="//127.0.0.1:1/s.css"', false],
    ['type="text/css" href="../css/s.css"', true],
  ])('judges <?xml-stylesheet %s?> by its own pseudo-attributes', (data, kept) => {
    const text = `<?xml version="1.0"?><?xml-stylesheet ${data}?><html xmlns="http://www.w3.org/1999/xhtml"><head/><body/></html>`;
    const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
    stripActiveContent(doc, { docUrl: 'epub://localhost/t/c.xhtml', bookRoot: 'epub://localhost/' });
    expect(Array.from(doc.childNodes).some((n) => n.nodeType === 7)).toBe(kept);
  });

  it('reads pseudo-attributes as the instruction wrote them', () => {
    expect(pseudoAttributes(` type="text/css"  href='a "b".css' `)).toEqual(
      new Map([
        ['type', 'text/css'],
        ['href', 'a "b".css'],
      ]),
    );
    expect(pseudoAttributes('')).toEqual(new Map());
    for (const bad of ['type=text/css', 'type="a', '="x"', 'type="a"b="c"'])
      expect(pseudoAttributes(bad), bad).toBeUndefined();
  });

  it('drops resource hints, which reach a server whatever the policy says', () => {
    const doc = new DOMParser().parseFromString(
      '<html xmlns="http://www.w3.org/1999/xhtml"><head><link rel="preconnect" href="http://127.0.0.1:1/"/><link rel="DNS-Prefetch" href="//h"/><link rel="stylesheet" href="s.css"/></head><body/></html>',
      'application/xhtml+xml',
    );
    stripActiveContent(doc);
    expect(Array.from(doc.getElementsByTagName('link')).map((l) => l.getAttribute('rel'))).toEqual(['stylesheet']);
  });

  it('cleans HTML documents, template contents included', () => {
    const doc = new DOMParser().parseFromString(
      '<!doctype html><script>x()</script><p onclick="y()">a</p><template><script>z()</script><img src="a.png" onerror="z()"></template>',
      'text/html',
    );
    stripActiveContent(doc);
    const tpl = doc.querySelector('template') as HTMLTemplateElement;
    expect(doc.documentElement.outerHTML).not.toMatch(/<script|onclick|onerror/i);
    expect(tpl.content.querySelector('img')?.getAttribute('src')).toBe('a.png');
  });
});

describe('putPolicyFirst', () => {
  const policyOf = (doc: Document) => doc.documentElement.firstElementChild?.firstElementChild;

  it('puts the policy first in the document even when the book put elements before its head', () => {
    const doc = xhtml('<style>p{}</style>', '<p>x</p>', '<script>x()</script><style>q{}</style>');
    putPolicyFirst(doc, "script-src 'none'");
    const meta = policyOf(doc)!;
    expect(meta.localName).toBe('meta');
    expect(doc.documentElement.firstElementChild!.localName).toBe('head');
    expect([meta.getAttribute('http-equiv'), meta.getAttribute('content')]).toEqual([
      'Content-Security-Policy',
      "script-src 'none'",
    ]);
    // Nothing of the book stands before it, in document order.
    const order = Array.from(doc.getElementsByTagName('*'));
    expect(order.indexOf(meta)).toBe(2);
    expect(doc.getElementsByTagName('style')).toHaveLength(2);
  });

  it('gives a document without a head one, and puts an SVG chapter in an XHTML body first', () => {
    const doc = new DOMParser().parseFromString(
      '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>x</p></body></html>',
      'application/xhtml+xml',
    );
    putPolicyFirst(doc, 'p');
    expect(policyOf(doc)!.getAttribute('content')).toBe('p');
    const svg = new DOMParser().parseFromString(
      '<svg xmlns="http://www.w3.org/2000/svg"><circle r="1"/></svg>',
      'application/xhtml+xml',
    );
    putPolicyFirst(svg, 'p');
    const again = new DOMParser().parseFromString(serialized(svg), 'application/xhtml+xml');
    expect(again.documentElement.localName).toBe('html');
    expect(policyOf(again)!.getAttribute('content')).toBe('p');
    const body = again.documentElement.lastElementChild!;
    expect([
      body.localName,
      body.firstElementChild!.localName.toLowerCase(),
      body.firstElementChild!.namespaceURI,
    ]).toEqual(['body', 'svg', 'http://www.w3.org/2000/svg']);
  });

  it('makeInert does both, and the policy survives a round trip through text', () => {
    const doc = xhtml('', '<p onclick="x()">x</p>', '<script>x()</script>');
    makeInert(doc, 'script-src blob:', PLACE);
    const again = new DOMParser().parseFromString(serialized(doc), 'application/xhtml+xml');
    expect(policyOf(again)!.getAttribute('content')).toBe('script-src blob:');
    expect(serialized(again)).not.toMatch(/<script|onclick/);
  });
});
