// The rows of the side panels (contents, search hits, bookmarks, highlights) and of the
// audiobook's track list: the row's own control, an empty-list row and a row's delete button,
// and the media type of the chapters the rows lead to.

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

/**
 * The control of a row that leads somewhere: a button holding the row's text, so that Tab
 * reaches it, Enter and Space press it and its text names it. The row's own click handler
 * does the work: the button's click reaches it. A row whose text is a control of its own (the
 * highlight's name field) gets an empty button named `name`, stretched under the row's other
 * controls by the style sheet.
 */
export function rowButton(content: Array<string | Node>, name?: string): HTMLButtonElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = content.length ? 'row-go' : 'row-go row-go--under';
  b.append(...content);
  if (name !== undefined) b.setAttribute('aria-label', name);
  return b;
}
