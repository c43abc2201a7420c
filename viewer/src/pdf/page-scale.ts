// The scale a page is shown at: fitted to the box by name, or a step up or down from the present one.

/** A page's size at scale 1, in CSS pixels. */
export interface PageBox {
  readonly width: number;
  readonly height: number;
}

const STEP = 1.1;
const MIN_SCALE = 0.1;
const MAX_SCALE = 25;

/**
 * The scale a named fit gives a page of `page`'s size in a box `width`×`height`; null for a value
 * that names no fit (a number) or a box or page with no size yet.
 */
export function fitScale(value: string, page: PageBox, width: number, height: number): number | null {
  if (!(page.width > 0 && page.height > 0 && width > 0 && height > 0)) return null;
  const across = width / page.width;
  const down = height / page.height;
  switch (value) {
    case 'page-fit':
      return Math.min(across, down);
    case 'page-width':
      return across;
    case 'page-height':
      return down;
    case 'page-actual':
      return 1;
    case 'auto':
      return Math.min(1.25, page.width <= page.height ? across : Math.min(across, down));
    default:
      return null;
  }
}

/** One zoom step up (`dir` 1) or down (-1): a tenth more or less, rounded to tenths, within 0.1 to 25. */
export function steppedScale(scale: number, dir: 1 | -1): number {
  const next =
    dir > 0 ? Math.ceil(Number((scale * STEP).toFixed(2)) * 10) : Math.floor(Number((scale / STEP).toFixed(2)) * 10);
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, next / 10));
}
