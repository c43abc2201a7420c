// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { childEntries, parsePath, pointOf, rangeCfi, resolveCfi, selectionCfi } from './cfi';

function doc(body: string): Document {
  return new DOMParser().parseFromString(`<html><body>${body}</body></html>`, 'text/html');
}

// <p>Hello <b>bold</b> world</p> as the only child of body.
function helloWorld() {
  const d = doc('<p>Hello <b>bold</b> world</p>');
  const root = d.documentElement;
  const p = d.querySelector('p')!;
  return { d, root, p, first: p.firstChild!, bold: p.children[0], last: p.lastChild! };
}

describe('child entries', () => {
  it('numbers text runs odd and elements even, merging runs across comments', () => {
    const d = doc('<div>a<!--c-->b<i></i><i></i>c</div>');
    const entries = childEntries(d.querySelector('div')!);
    expect(entries.map((e) => [e.kind, e.index])).toEqual([
      ['text', 1],
      ['element', 2],
      ['element', 4],
      ['text', 5],
    ]);
    expect(entries[0].kind === 'text' && entries[0].nodes.length).toBe(2);
  });
});

describe('points and ranges', () => {
  it('places positions in runs and on elements', () => {
    const { root, p, first, bold, last } = helloWorld();
    // head is /2, body /4, p /4/2
    expect(pointOf({ node: last, offset: 2 }, root)).toEqual({ steps: [4, 2, 3], offset: 2 });
    expect(pointOf({ node: first, offset: 1 }, root)).toEqual({ steps: [4, 2, 1], offset: 1 });
    expect(pointOf({ node: p, offset: 1 }, root)).toEqual({ steps: [4, 2, 2] });
    expect(pointOf({ node: bold, offset: 0 }, root)).toEqual({ steps: [4, 2, 2, 1] });
    // An offset past the last child lies at the end of the last entry.
    expect(pointOf({ node: p, offset: 9 }, root)).toEqual({ steps: [4, 2, 3], offset: 6 });
  });

  it.each([
    // [markup, expected CFI, text the resolved range holds]
    ['<p>Hello <b>bold</b> world</p>', '/4/2,/1:0,/3:6', 'Hello bold world'],
    ['<p>Hello <b>bold</b></p>', '/4/2,/1:0,/2/1:4', 'Hello bold'],
    ['<p>Hello <b>bo<i>ld</i></b></p>', '/4/2,/1:0,/2/2/1:2', 'Hello bold'],
    ['<p>Hello <b>bold</b><!--c--></p>', '/4/2,/1:0,/2/1:4', 'Hello bold'],
  ])('a range ending after the last child of %s keeps that child', (markup, cfi, text) => {
    const d = doc(markup);
    const root = d.documentElement;
    const p = d.querySelector('p')!;
    const made = rangeCfi({ node: p.firstChild!, offset: 0 }, { node: p, offset: p.childNodes.length }, root);
    expect(made).toBe(cfi);
    const back = resolveCfi(root, made!)!;
    // The text between the two resolved points, counted over the paragraph's text nodes.
    const texts: Text[] = [];
    const walker = d.createTreeWalker(p, 4);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n as Text);
    const flat = (node: Node, off: number) => {
      let total = 0;
      for (const t of texts) {
        if (t === node) return total + off;
        total += t.data.length;
      }
      return -1;
    };
    expect(p.textContent!.slice(flat(back.start.node, back.start.offset), flat(back.end.node, back.end.offset))).toBe(
      text,
    );
  });

  it('counts an offset across a comment that splits a run', () => {
    const d = doc('<p>ab<!--x-->cd</p>');
    const root = d.documentElement;
    const second = d.querySelector('p')!.lastChild!;
    expect(pointOf({ node: second, offset: 1 }, root)).toEqual({ steps: [4, 2, 1], offset: 3 });
    const back = resolveCfi(root, '/4/2/1:3')!;
    expect(back.start.node).toBe(second);
    expect(back.start.offset).toBe(1);
  });

  it.each([
    ['range inside one paragraph', (h: ReturnType<typeof helloWorld>) => [h.first, 1, h.last, 3], '/4/2,/1:1,/3:3'],
    ['collapsed range', (h: ReturnType<typeof helloWorld>) => [h.first, 2, h.first, 2], '/4/2/1:2'],
    ['same run, two offsets', (h: ReturnType<typeof helloWorld>) => [h.first, 0, h.first, 4], '/4/2,/1:0,/1:4'],
  ])('%s', (_name, pick, expected) => {
    const h = helloWorld();
    const [sn, so, en, eo] = pick(h) as [Node, number, Node, number];
    expect(rangeCfi({ node: sn, offset: so }, { node: en, offset: eo }, h.root)).toBe(expected);
  });

  it('reads the selection of a window', () => {
    document.body.innerHTML = '<p>Hello <b>bold</b> world</p>';
    const p = document.querySelector('p')!;
    const range = document.createRange();
    range.setStart(p.firstChild!, 1);
    range.setEnd(p.lastChild!, 3);
    window.getSelection()!.removeAllRanges();
    expect(selectionCfi(window)).toBeNull();
    window.getSelection()!.addRange(range);
    expect(selectionCfi(window)).toBe('/4/2,/1:1,/3:3');
  });
});

describe('parse and resolve', () => {
  it.each([
    ['', []],
    ['/4/2', [{ index: 4 }, { index: 2 }]],
    ['/4/2[chap1]/1:5', [{ index: 4 }, { index: 2 }, { index: 1, offset: 5 }]],
    ['/4/2/1:5[x]', null],
    ['epubcfi(/4/2)', null],
    ['/4/a', null],
    ['4/2', null],
    [':5', null],
  ])('parsePath(%j)', (text, expected) => {
    expect(parsePath(text)).toEqual(expected);
  });

  it('resolves assertions like plain steps and rejects wrapped or malformed texts', () => {
    const { root, first } = helloWorld();
    const a = resolveCfi(root, '/4/2[chap1]/1:5')!;
    expect(a.start).toEqual({ node: first, offset: 5 });
    expect(resolveCfi(root, '/4/2/1:5[x]')).toBeNull();
    expect(resolveCfi(root, 'epubcfi(/4/2/1:5)')).toBeNull();
    expect(resolveCfi(root, '/4/2,/1:1')).toBeNull(); // two parts
    expect(resolveCfi(root, '')).toBeNull();
  });

  it('resolves three parts with an empty common part from the root', () => {
    const { root, first, last } = helloWorld();
    const r = resolveCfi(root, ',/4/2/1:1,/4/2/3:2')!;
    expect(r.start).toEqual({ node: first, offset: 1 });
    expect(r.end).toEqual({ node: last, offset: 2 });
  });

  it('clamps an offset past the run to its end and refuses steps through text', () => {
    const { root, last } = helloWorld();
    expect(resolveCfi(root, '/4/2/3:999')!.start).toEqual({ node: last, offset: 6 });
    expect(resolveCfi(root, '/4/2/1/2')).toBeNull();
    expect(resolveCfi(root, '/4/9')).toBeNull();
  });

  it('round-trips random ranges in random documents', () => {
    let seed = 12345;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const words = ['alpha', 'be', 'γάμμα', '한글', ' ', 'x y', ''];
    const build = (depth: number): string => {
      let out = '';
      const count = 1 + rand(4);
      for (let i = 0; i < count; i++) {
        const pick = rand(4);
        if (pick === 0 && depth < 3) out += `<span>${build(depth + 1)}</span>`;
        else if (pick === 1) out += `<!--c${i}-->`;
        else out += words[rand(words.length)] || 'z';
      }
      return out;
    };
    for (let trial = 0; trial < 200; trial++) {
      const d = doc(`<div>${build(0)}</div><p>${build(1)}</p>`);
      const root = d.documentElement;
      const texts: Text[] = [];
      const walker = d.createTreeWalker(d.body, 4);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) if ((n as Text).data.length > 0) texts.push(n as Text);
      if (texts.length === 0) continue;
      let i = rand(texts.length);
      let j = rand(texts.length);
      if (j < i) [i, j] = [j, i];
      const so = rand(texts[i].data.length + 1);
      const eo = i === j ? so + rand(texts[j].data.length - so + 1) : rand(texts[j].data.length + 1);
      const cfi = rangeCfi({ node: texts[i], offset: so }, { node: texts[j], offset: eo }, root)!;
      expect(cfi).not.toBeNull();
      const back = resolveCfi(root, cfi)!;
      expect(back).not.toBeNull();
      // A boundary at the end of one text node and at the start of the next run node are the same
      // place; compare by the character offset within the whole body text.
      const flat = (node: Node, off: number) => {
        let total = 0;
        for (const t of texts) {
          if (t === node) return total + off;
          total += t.data.length;
        }
        return -1;
      };
      expect(flat(back.start.node, back.start.offset)).toBe(flat(texts[i], so));
      expect(flat(back.end.node, back.end.offset)).toBe(flat(texts[j], eo));
    }
  });
});
