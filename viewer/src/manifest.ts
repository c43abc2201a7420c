// The one reading of a publication manifest: the shell fetches the JSON and turns it here into
// the shared library's typed model, which every view then reads.
//
// The model refuses a manifest without a `links` list or a title. The audiobook, image and PDF
// views never needed either (a manifest written by hand for an audiobook or a comic often has
// no `links`), so such a manifest is read again with those filled in empty, and marked
// incomplete: the EPUB view, whose navigator needs the whole model, turns it away with
// `UNREADABLE_MANIFEST_TEXT`, as it always has.

import { Manifest } from '@readium/shared';
import type { BookManifest } from './types';

export const UNREADABLE_MANIFEST_TEXT = 'manifest: 읽을 수 없는 형식입니다';

type Obj = Record<string, unknown>;

/** Whether parsed JSON is an object (a manifest can only be one). */
export const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A title the model accepts that reads as "" (the model's own key for an untagged language). */
const NO_TITLE = { undefined: '' };

/**
 * The model of the manifest, or undefined where the model refuses it or stumbles over a field.
 * Filled in, it gets an empty `links` list, title and reading order where it has none.
 */
function modelOf(json: Obj, filledIn: boolean): Manifest | undefined {
  try {
    if (!filledIn) return Manifest.deserialize(json);
    const metadata = isObj(json.metadata) ? json.metadata : {};
    return Manifest.deserialize({
      ...json,
      metadata: { ...metadata, title: metadata.title || NO_TITLE },
      links: Array.isArray(json.links) ? json.links : [],
      readingOrder: Array.isArray(json.readingOrder) ? json.readingOrder : [],
    });
  } catch {
    return undefined;
  }
}

/** The typed manifest of a parsed manifest object; throws `UNREADABLE_MANIFEST_TEXT` when even the filled-in one fails. */
export function readManifest(json: Obj): BookManifest {
  const password = typeof json.password === 'string' ? json.password : '';
  const model = modelOf(json, false);
  if (model) return { model, complete: true, password };
  const filled = modelOf(json, true);
  if (!filled) throw new Error(UNREADABLE_MANIFEST_TEXT);
  return { model: filled, complete: false, password };
}
