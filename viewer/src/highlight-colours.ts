// The reader's highlight colours, the one table every view reads (through marks.ts): the EPUB
// view's paint names and swatches, the highlight panel and menu, and the PDF view's chips and
// its editor's palette. A colour added here appears in all of them.

export interface HighlightColour {
  /** The tint painted under the text (a light colour: the text on it takes one dark colour). */
  tint: string;
  /** Its name for the reader, shown as the swatch's and the chip's tooltip. */
  name: string;
  /** Its name in pdf.js's highlight palette. */
  editorName: string;
}

export const HIGHLIGHT_COLOURS: readonly HighlightColour[] = [
  { tint: '#ffe08a', name: '노랑', editorName: 'yellow' },
  { tint: '#a8e6a1', name: '초록', editorName: 'green' },
  { tint: '#a9d4ff', name: '파랑', editorName: 'blue' },
  { tint: '#f7b1d8', name: '분홍', editorName: 'pink' },
];
