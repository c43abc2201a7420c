// The rows of the side panels (contents, search hits, bookmarks, highlights): an empty-list row
// and a row's delete button, and the media type of the chapters the rows lead to.

export const XHTML = 'application/xhtml+xml';

export function emptyRow(text: string): HTMLLIElement {
  const li = document.createElement('li');
  li.className = 'empty';
  li.textContent = text;
  return li;
}

/** A row's "삭제" button; the click stays with the button, so the row itself does not open. */
export function deleteButton(onDelete: () => void): HTMLButtonElement {
  const del = document.createElement('button');
  del.className = 'del';
  del.type = 'button';
  del.textContent = '삭제';
  del.addEventListener('click', (e) => {
    e.stopPropagation();
    onDelete();
  });
  return del;
}
