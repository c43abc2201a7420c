// The audiobook and image-sequence views in Chromium, on generated WAV tracks
// and PNG images served over loopback.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { pageDelaysRunOut, screenshot } from './harness.mjs';
import { mediaSiteForTests } from './mediaserve.mjs';

const AUDIO = '/audio/manifest.json';
const COMIC = '/comic/manifest.json';

const audioState = (page) =>
  page.evaluate(() => {
    const a = document.querySelector('.audio-viewer audio');
    return {
      src: a?.src.split('/').pop() ?? '',
      time: a?.currentTime ?? -1,
      paused: a?.paused ?? true,
      now: document.querySelector('.now-playing')?.textContent ?? '',
      active: [...document.querySelectorAll('.track-list li')].findIndex((li) => li.classList.contains('active')),
      items: [...document.querySelectorAll('.track-list li')].map((li) => li.textContent),
      page: document.getElementById('page-input').value,
      total: document.getElementById('page-total').textContent,
      stored: JSON.parse(localStorage.getItem('audiobook:urn:fixture:audio') ?? 'null'),
    };
  });

const comicState = (page) =>
  page.evaluate(() => {
    const img = document.querySelector('.divina-viewer img');
    return {
      src: img?.src.split('/').pop() ?? '',
      width: img?.getBoundingClientRect().width ?? 0,
      page: document.getElementById('page-input').value,
      total: document.getElementById('page-total').textContent,
      zoom: document.getElementById('zoom-input').value,
      stored: localStorage.getItem('divina:urn:fixture:comic'),
      storedZoom: localStorage.getItem('zoom:urn:fixture:comic'),
    };
  });

describe('audiobook view', () => {
  const site = mediaSiteForTests();

  it('plays, advances to the next track by itself and resumes where it was', async () => {
    const { page, errors } = await site.open(AUDIO);
    await page.waitForSelector('.audio-viewer .track-list li');
    let s = await audioState(page);
    assert.deepEqual(s.items, ['첫째 곡 (0:02)', '둘째 곡 (0:06)', '셋째 곡 (0:03)']);
    assert.equal(s.src, 'track1.wav');
    assert.equal(s.total, '/ 3');
    assert.equal(s.paused, true);

    // A click on the first track plays it; its end starts the second.
    await page.click('.track-list li >> nth=0');
    await page.waitForFunction(() => !document.querySelector('.audio-viewer audio').paused, null, { timeout: 5000 });
    await page.waitForFunction(() => document.querySelector('.audio-viewer audio').src.endsWith('track2.wav'), null, {
      timeout: 10000,
    });
    s = await audioState(page);
    assert.equal(s.active, 1);
    assert.equal(s.now, '둘째 곡');
    assert.equal(s.page, '2');
    await page.waitForFunction(() => document.querySelector('.audio-viewer audio').currentTime > 3.5, null, {
      timeout: 8000,
    });
    await screenshot(page, 'audiobook-playing');
    await page.evaluate(() => document.querySelector('.audio-viewer audio').pause());
    const before = await audioState(page);
    assert.equal(before.stored.i, 1);
    assert.ok(before.stored.t > 0, 'a time was saved during playback');

    // Reopened: the same track, paused, at most about 2 s before where it was.
    await page.reload();
    await page.waitForFunction(() => document.querySelector('.audio-viewer audio')?.readyState >= 1, null, {
      timeout: 5000,
    });
    await page.waitForFunction(() => document.querySelector('.audio-viewer audio').currentTime > 0, null, {
      timeout: 5000,
    });
    s = await audioState(page);
    assert.equal(s.src, 'track2.wav');
    assert.equal(s.paused, true);
    assert.ok(
      Math.abs(s.time - before.stored.t) < 0.05 && s.time <= before.time + 0.05 && before.time - s.time <= 2.1,
      `resumed at ${s.time} of ${before.time}`,
    );

    // The last track's end restarts nothing.
    await page.click('.track-list li >> nth=2');
    await page.waitForFunction(() => document.querySelector('.audio-viewer audio').ended, null, { timeout: 10000 });
    s = await audioState(page);
    assert.equal(s.src, 'track3.wav');
    assert.equal(s.paused, true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('image-sequence view', () => {
  const site = mediaSiteForTests({ width: 1200, height: 800 });

  const loaded = (page, name) =>
    page.waitForFunction(
      (name) => {
        const img = document.querySelector('.divina-viewer img');
        return !!img && img.src.endsWith(name) && img.complete && img.naturalWidth > 0;
      },
      name,
      { timeout: 5000 },
    );

  async function swipe(page, dx) {
    const box = await page.locator('.divina-viewer').boundingBox();
    const y = box.y + box.height / 2;
    const x0 = box.x + box.width / 2;
    await page.evaluate(
      ({ x0, y, dx }) => {
        const el = document.querySelector('.divina-viewer');
        const touch = (x) => new Touch({ identifier: 1, target: el, clientX: x, clientY: y });
        el.dispatchEvent(
          new TouchEvent('touchstart', { touches: [touch(x0)], changedTouches: [touch(x0)], bubbles: true }),
        );
        el.dispatchEvent(new TouchEvent('touchend', { touches: [], changedTouches: [touch(x0 + dx)], bubbles: true }));
      },
      { x0, y, dx },
    );
  }

  it('pages by keys, taps and swipes, and zooms', async () => {
    const { page, errors } = await site.open(COMIC);
    await loaded(page, 'p1.png');
    let s = await comicState(page);
    assert.equal(s.total, '/ 5');
    assert.equal(s.page, '1');
    await screenshot(page, 'divina-1');

    await page.keyboard.press('ArrowRight');
    await loaded(page, 'p2.png');
    const box = await page.locator('.divina-viewer').boundingBox();
    await page.mouse.click(box.x + box.width * 0.9, box.y + box.height / 2);
    await loaded(page, 'p3.png');
    await swipe(page, -200);
    await loaded(page, 'p4.png');
    await swipe(page, 200);
    await loaded(page, 'p3.png');
    await page.mouse.click(box.x + box.width * 0.1, box.y + box.height / 2);
    await loaded(page, 'p2.png');
    await page.keyboard.press('ArrowLeft');
    await loaded(page, 'p1.png');
    assert.equal((await comicState(page)).stored, '0');

    // Zoom: the portrait image is fitted by its height; "width" makes it as wide as the view.
    await page.click('#last-btn');
    await loaded(page, 'p5.png');
    s = await comicState(page);
    assert.equal(s.page, '5');
    const fitted = s.width;
    const fit = Math.min(box.width / 300, box.height / 600);
    assert.ok(Math.abs(fitted - 300 * fit) < 1, `fitted width ${fitted}`);
    await page.click('#zoom-width-btn');
    await page.waitForFunction(() => localStorage.getItem('zoom:urn:fixture:comic') === 'width');
    s = await comicState(page);
    assert.ok(Math.abs(s.width - box.width) < 2, `width mode ${s.width} of ${box.width}`);
    assert.ok(Number(s.zoom) > 100);
    assert.equal(s.storedZoom, 'width');
    await screenshot(page, 'divina-width');

    await page.click('#zoom-width-btn');
    await page.keyboard.press('Control+=');
    await page.keyboard.press('Control+=');
    s = await comicState(page);
    assert.equal(s.zoom, '150');
    assert.ok(Math.abs(s.width / fitted - 1.5) < 0.01);
    // Zoomed in: swipes do nothing, taps in the edge quarters still turn.
    await swipe(page, 200);
    await pageDelaysRunOut(page, 200);
    assert.equal((await comicState(page)).page, '5');
    await page.mouse.click(box.x + box.width * 0.05, box.y + 40);
    await loaded(page, 'p4.png');
    assert.equal((await comicState(page)).zoom, '150');
    await screenshot(page, 'divina-150');

    // A double tap in the middle returns to the fitted page; another one zooms to 200 %.
    const storedZoom = (want) =>
      page
        .waitForFunction((w) => localStorage.getItem('zoom:urn:fixture:comic') === w, want, { timeout: 5000 })
        .catch(() => {});
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    await storedZoom('page');
    assert.equal((await comicState(page)).storedZoom, 'page');
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    await storedZoom('2');
    s = await comicState(page);
    assert.equal(s.storedZoom, '2');
    assert.equal(s.zoom, '200');

    // A stored index beyond the end shows the last image.
    await page.evaluate(() => localStorage.setItem('divina:urn:fixture:comic', '7'));
    await page.reload();
    await loaded(page, 'p5.png');
    s = await comicState(page);
    assert.equal(s.page, '5');
    assert.equal(s.zoom, '200');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
