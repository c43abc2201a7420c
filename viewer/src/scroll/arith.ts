// Arithmetic of the continuous-scroll view: chapters stacked by height in one column,
// pages of one viewport height, the place under the scroll position and which
// chapters deserve a live frame.

export const sum = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0);

export function offsetOf(heights: readonly number[], k: number): number {
  return sum(heights.slice(0, Math.max(0, k)));
}

export function totalPages(heights: readonly number[], viewport: number): number {
  return Math.max(1, Math.ceil(sum(heights) / Math.max(1, viewport)));
}

export function currentPage(heights: readonly number[], viewport: number, scrollTop: number): number {
  const v = Math.max(1, viewport);
  return Math.min(totalPages(heights, v), Math.floor(scrollTop / v) + 1);
}

/** The chapter under the scroll position and how far into it, or null without chapters. */
export function placeAt(
  heights: readonly number[],
  scrollTop: number,
): { chapter: number; progression: number } | null {
  if (!heights.length) return null;
  let off = 0;
  let k = heights.length - 1;
  for (let i = 0; i < heights.length; i++) {
    if (scrollTop < off + heights[i]) {
      k = i;
      break;
    }
    off += heights[i];
  }
  if (k === heights.length - 1 && scrollTop >= sum(heights)) off = offsetOf(heights, k);
  const h = heights[k];
  const p = h > 0 ? (scrollTop - off) / h : 0;
  return { chapter: k, progression: Math.min(1, Math.max(0, p)) };
}

/** A scroll position kept within the column. */
export function clampScroll(y: number, heights: readonly number[], viewport: number): number {
  const max = Math.max(0, sum(heights) - viewport);
  return Math.min(max, Math.max(0, Number.isFinite(y) ? y : 0));
}

export function pageOffset(n: number, heights: readonly number[], viewport: number): number {
  const total = totalPages(heights, viewport);
  const p = Math.min(total, Math.max(1, Math.round(Number.isFinite(n) ? n : 1)));
  return (p - 1) * Math.max(1, viewport);
}

export function placeOffset(heights: readonly number[], chapter: number, progression: number): number {
  return offsetOf(heights, chapter) + (Number.isFinite(progression) ? progression : 0) * (heights[chapter] ?? 0);
}

/** The chapters to keep mounted: one before the first visible to one after the last visible. */
export function mountRange(heights: readonly number[], scrollTop: number, viewport: number): [number, number] {
  let first = -1;
  let last = -1;
  let off = 0;
  const bottom = scrollTop + viewport;
  for (let i = 0; i < heights.length; i++) {
    const top = off;
    const end = off + heights[i];
    if (top >= bottom) break;
    if (end > scrollTop && top < bottom) {
      if (first < 0) first = i;
      last = i;
    }
    off = end;
  }
  if (first < 0) return [0, Math.min(1, heights.length - 1)];
  return [Math.max(0, first - 1), Math.min(heights.length - 1, last + 1)];
}

/** Whether a chapter lies wholly above the viewport (its growth must move the scroll position). */
export function wholeAbove(heights: readonly number[], k: number, scrollTop: number): boolean {
  return scrollTop > 0 && offsetOf(heights, k) + (heights[k] ?? 0) <= scrollTop;
}

/** A drag's travel beyond which the click that ends it is swallowed. */
const CLICK_SLOP_PX = 4;
export const dragSwallowsClick = (travel: number) => travel > CLICK_SLOP_PX;

/**
 * Heights for the chapters not measured yet (`measured[i]` false), from their share of the book
 * (`weights`, e.g. positions) at the height per weight of the measured ones; one `viewport` per
 * weight when none is measured. Measured heights are kept.
 */
export function estimatedHeights(
  heights: readonly number[],
  measured: readonly boolean[],
  weights: readonly number[],
  viewport: number,
): number[] {
  let h = 0;
  let w = 0;
  heights.forEach((x, i) => {
    if (measured[i] && weights[i] > 0) {
      h += x;
      w += weights[i];
    }
  });
  const perWeight = w > 0 ? h / w : Math.max(1, viewport);
  return heights.map((x, i) => (measured[i] ? x : Math.max(1, Math.round(Math.max(1, weights[i] ?? 1) * perWeight))));
}
