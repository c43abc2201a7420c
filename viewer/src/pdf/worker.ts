// pdf.js's worker, with a watch on the pictures it drops. A picture past the document's size
// limit is left out of its page with only a warning in the worker's console, and the page would
// then show without a word; the watch tells the window which page lost a picture.
import './worker-watch';
import 'pdfjs-dist/build/pdf.worker.min.mjs';
