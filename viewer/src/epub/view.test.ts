import { beforeEach, describe, expect, it } from 'vitest';
import { readManifest, UNREADABLE_MANIFEST_TEXT } from '../manifest';
import { loadPageMarkup } from '../testutil';
import { buildPublication } from './navigator';
import { openEpubView } from './view';

const order = [{ href: 'a.xhtml', type: 'application/xhtml+xml' }];

describe('EPUB view and its manifest', () => {
  beforeEach(() => loadPageMarkup());

  it.each([
    ['no links', { metadata: { title: '책' }, readingOrder: order }],
    ['no title', { metadata: {}, links: [], readingOrder: order }],
  ])('turns away a manifest with %s, as the model does', async (_name, json) => {
    const ctx = {
      container: document.getElementById('reader-container')!,
      baseUrl: 'http://127.0.0.1/book/manifest.json',
      manifest: readManifest(json),
      bookId: 'b',
      rtl: () => false,
      setPage: () => {},
    };
    await expect(openEpubView(ctx)).rejects.toThrow(UNREADABLE_MANIFEST_TEXT);
  });

  it('builds the publication with its own self link, leaving the read model as it was', () => {
    const { model } = readManifest({
      metadata: { title: '책' },
      links: [{ rel: 'self', href: 'old.json' }],
      readingOrder: order,
    });
    const pub = buildPublication(model, 'http://127.0.0.1/book/manifest.json');
    expect(pub.linkWithRel('self')?.href).toBe('http://127.0.0.1/book/manifest.json');
    expect(model.links.items.map((l) => l.href)).toEqual(['old.json']);
  });
});
