import { beforeEach, describe, expect, it } from 'vitest';
import { PageCounter } from './counter';

const positions = (spec: Array<[string, number]>) =>
  spec.flatMap(([href, n]) => Array.from({ length: n }, () => ({ href })));

describe('PageCounter', () => {
  let c: PageCounter;
  beforeEach(() => {
    document.body.innerHTML = '<input id="page-input" type="number" value="1"><span id="page-total">/ ?</span>';
    c = new PageCounter();
    c.reset(
      positions([
        ['a.xhtml', 2],
        ['b.xhtml', 3],
        ['c.xhtml', 1],
      ]),
    );
  });

  it('shows "/ –" and an empty field until every chapter is counted, then the page and total', () => {
    c.counts = [4, undefined, 2];
    c.updatePageDisplay();
    expect(document.getElementById('page-total')!.textContent).toBe('/ –');
    expect((document.getElementById('page-input') as HTMLInputElement).value).toBe('');
    c.counts = [4, 5, 2];
    c.chapter = 1;
    c.screen = 2;
    c.updatePageDisplay();
    expect(document.getElementById('page-total')!.textContent).toBe('/ 11');
    expect((document.getElementById('page-input') as HTMLInputElement).value).toBe('7');
  });

  it('counts as settled once the missing chapters are known to be unreadable', () => {
    let offered = 0;
    c.onCounted = () => offered++;
    c.counts = [4, undefined, 2];
    c.updatePageDisplay();
    expect(offered).toBe(0);
    c.failed.add(1);
    expect(c.settled()).toBe(true);
    expect(c.allCounted()).toBe(false);
    c.updatePageDisplay();
    expect(offered).toBe(1);
    // the unreadable chapter is estimated: 6 screens / 3 positions = 2 per position
    expect(c.pageOfLocation({ href: 'c.xhtml', progression: 0 })).toBe(4 + 6 + 1);
  });

  it('forgets everything for another book', () => {
    c.counts = [1, 1, 1];
    c.failed.add(2);
    c.reset([]);
    expect(c.hrefs).toEqual([]);
    expect(c.settled()).toBe(false);
    expect(c.pageOfLocation({ href: 'a.xhtml' })).toBeUndefined();
  });
});
