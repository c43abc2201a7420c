// What the navigation aids share: the rows of their panels.

export const XHTML = 'application/xhtml+xml';

export function emptyRow(text: string): HTMLLIElement {
  const li = document.createElement('li');
  li.className = 'empty';
  li.textContent = text;
  return li;
}
