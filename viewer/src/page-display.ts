// The toolbar's page display: the page field and the total beside it, written by every view
// and by the page numbering. A new page is also said politely to assistive technology ("page /
// total"); a total that only grows while chapters are counted is not news.

let announced = 0;

/** Shows `page` of `total`; unsettled (while a layout is being built) the total reads "/ –". */
export function setPage(page: number, total: number, settled = true): void {
  if (typeof document === 'undefined') return;
  const input = document.getElementById('page-input') as HTMLInputElement | null;
  const totalEl = document.getElementById('page-total');
  const focused = input !== null && document.activeElement === input;
  if (settled) {
    if (input) {
      if (!focused) input.value = String(page);
      input.max = String(total);
    }
    if (totalEl) totalEl.textContent = `/ ${total}`;
    if (page !== announced) {
      announced = page;
      const live = document.getElementById('page-announce');
      if (live) live.textContent = `${page} / ${total}`;
    }
  } else {
    if (input && !focused) input.value = '';
    if (totalEl) totalEl.textContent = '/ –';
  }
}
