import { describe, expect, it } from 'vitest';
import { readManifest, UNREADABLE_MANIFEST_TEXT } from './manifest';

const order = [{ href: 'a.xhtml', type: 'application/xhtml+xml' }];
const whole = { metadata: { title: '책' }, links: [], readingOrder: order };

describe('reading a manifest', () => {
  it.each([
    ['a whole manifest', whole, true],
    ['no links (media publications)', { metadata: { title: '책' }, readingOrder: order }, false],
    ['no title', { metadata: { identifier: 'urn:a' }, links: [], readingOrder: order }, false],
    ['an empty title', { metadata: { title: '' }, links: [], readingOrder: order }, false],
    ['no metadata', { links: [], readingOrder: order }, false],
    ['no reading order', { metadata: { title: '책' }, links: [] }, false],
    ['a reading order that is no list', { metadata: { title: '책' }, links: [], readingOrder: 'a.xhtml' }, false],
    ['nothing at all', {}, false],
  ])('%s: complete %s, and always a model', (_name, json, complete) => {
    const book = readManifest(json);
    expect(book.complete).toBe(complete);
    expect(book.model.readingOrder.items.length).toBeLessThanOrEqual(1);
  });

  it('keeps what the views read from a manifest the model had to fill in', () => {
    const { model } = readManifest({
      metadata: { identifier: 'urn:a', language: 'ar', readingProgression: 'rtl' },
      readingOrder: [{ href: 'a.wav', type: 'audio/wav', title: '하나', duration: 59.9 }],
    });
    expect(model.metadata.identifier).toBe('urn:a');
    expect(model.metadata.languages).toEqual(['ar']);
    expect(model.metadata.readingProgression).toBe('rtl');
    expect(model.metadata.title.getTranslation()).toBe('');
    const [link] = model.readingOrder.items;
    expect([link.href, link.type, link.title, link.duration]).toEqual(['a.wav', 'audio/wav', '하나', 59.9]);
  });

  it('keeps link properties and alternates', () => {
    const { model } = readManifest({
      ...whole,
      readingOrder: [
        { href: 'a.xhtml', properties: { page: 'left' }, alternate: [{ href: 'a.pdf', type: 'application/pdf' }] },
      ],
    });
    const [link] = model.readingOrder.items;
    expect(link.properties?.otherProperties).toEqual({ page: 'left' });
    expect(link.alternates?.items.map((l) => l.href)).toEqual(['a.pdf']);
  });

  it.each([
    [{ password: 'kestrel' }, 'kestrel'],
    [{ password: '' }, ''],
    [{ password: 42 }, ''],
    [{}, ''],
  ])('takes the PDF password of %j as %j', (extra, password) => {
    expect(readManifest({ ...whole, ...extra }).password).toBe(password);
  });

  it('names the manifest unreadable when even the filled-in one fails', () => {
    // A getter that throws stands for any field the model stumbles over.
    const hostile = {
      get metadata(): unknown {
        throw new Error('boom');
      },
    };
    expect(() => readManifest(hostile)).toThrow(UNREADABLE_MANIFEST_TEXT);
  });
});
