// The toolbar's page display: the page field and the total beside it, written by every view
// and by the page numbering.

/** Shows `page` of `total`; unsettled (while a layout is being built) the total reads "/ –". */
export function setPage(page: number, total: number, settled = true): void {
  const input = document.getElementById('page-input') as HTMLInputElement | null;
  const totalEl = document.getElementById('page-total');
  const focused = input !== null && document.activeElement === input;
  if (settled) {
    if (input) {
      if (!focused) input.value = String(page);
      input.max = String(total);
    }
    if (totalEl) totalEl.textContent = `/ ${total}`;
  } else {
    if (input && !focused) input.value = '';
    if (totalEl) totalEl.textContent = '/ –';
  }
}
