// Canonical-fragment-identifier paths inside one content document. Highlights remember their
// ranges with these; the document itself is identified apart from the path (by its href), so
// paths start at the root element and carry no package or spine steps.

interface CfiStep {
  index: number;
  offset?: number;
}

interface CfiPoint {
  steps: number[];
  offset?: number;
}

interface DomPosition {
  node: Node;
  offset: number;
}

type ChildEntry = { kind: 'text'; index: number; nodes: Node[] } | { kind: 'element'; index: number; node: Element };

const TEXT_NODE = 3;
const CDATA_NODE = 4;
const ELEMENT_NODE = 1;
const PI_NODE = 7;
const COMMENT_NODE = 8;

function isTextLike(n: Node): boolean {
  return n.nodeType === TEXT_NODE || n.nodeType === CDATA_NODE;
}

function textLength(n: Node): number {
  return (n as CharacterData).data?.length ?? 0;
}

/** The children of `parent` as the CFI step rules number them: elements even, text runs odd. */
export function childEntries(parent: Node): ChildEntry[] {
  const entries: ChildEntry[] = [];
  let index = 0;
  let run: { kind: 'text'; index: number; nodes: Node[] } | null = null;
  for (let child = parent.firstChild; child; child = child.nextSibling) {
    const t = child.nodeType;
    if (t === COMMENT_NODE || t === PI_NODE) continue;
    if (isTextLike(child)) {
      if (!run) {
        index += 1;
        run = { kind: 'text', index, nodes: [] };
        entries.push(run);
      }
      run.nodes.push(child);
    } else if (t === ELEMENT_NODE) {
      index += run ? 1 : 2;
      run = null;
      entries.push({ kind: 'element', index, node: child as Element });
    } else {
      run = null;
    }
  }
  return entries;
}

function entryContaining(entries: ChildEntry[], node: Node): ChildEntry | undefined {
  return entries.find((e) => (e.kind === 'element' ? e.node === node : e.nodes.includes(node)));
}

/** Steps from `root` down to `node` (an element at or under root); null when it is not under root. */
function pathTo(node: Node, root: Element): number[] | null {
  const steps: number[] = [];
  let current: Node = node;
  while (current !== root) {
    const parent = current.parentNode;
    if (!parent) return null;
    const entry = entryContaining(childEntries(parent), current);
    if (!entry) return null;
    steps.unshift(entry.index);
    current = parent;
  }
  return steps;
}

export function pointOf(position: DomPosition, root: Element): CfiPoint | null {
  const { node, offset } = position;
  if (isTextLike(node)) {
    const parent = node.parentNode;
    if (!parent) return null;
    const entry = entryContaining(childEntries(parent), node);
    if (!entry || entry.kind !== 'text') return null;
    let before = 0;
    for (const n of entry.nodes) {
      if (n === node) break;
      before += textLength(n);
    }
    const path = pathTo(parent, root);
    if (!path) return null;
    return { steps: [...path, entry.index], offset: before + offset };
  }
  if (node.nodeType !== ELEMENT_NODE) return null;
  const path = pathTo(node, root);
  if (!path) return null;
  const entries = childEntries(node);
  if (entries.length === 0) return { steps: path };
  if (offset >= node.childNodes.length) {
    // After the last child: naming that child alone would resolve to its start and cut
    // it out of a range ending here, so the point goes to the child's own end instead.
    const last = entries[entries.length - 1];
    if (last.kind === 'element') {
      const inner = pointOf({ node: last.node, offset: last.node.childNodes.length }, root);
      return inner ?? { steps: [...path, last.index] };
    }
    const length = last.nodes.reduce((sum, n) => sum + textLength(n), 0);
    return { steps: [...path, last.index], offset: length };
  }
  path.push(entries[Math.min(offset, entries.length - 1)].index);
  return { steps: path };
}

function formatSteps(steps: number[], offset?: number): string {
  let text = steps.map((s) => `/${s}`).join('');
  if (offset !== undefined) text += `:${offset}`;
  return text;
}

function formatPoint(point: CfiPoint): string {
  return formatSteps(point.steps, point.offset);
}

export function rangeCfi(start: DomPosition, end: DomPosition, root: Element): string | null {
  const a = pointOf(start, root);
  const b = pointOf(end, root);
  if (!a || !b) return null;
  let s = 0;
  while (s < a.steps.length - 1 && s < b.steps.length - 1 && a.steps[s] === b.steps[s]) s += 1;
  const startText = formatSteps(a.steps.slice(s), a.offset);
  const endText = formatSteps(b.steps.slice(s), b.offset);
  if (startText === endText) return formatPoint(a);
  return `${formatSteps(a.steps.slice(0, s))},${startText},${endText}`;
}

export function selectionCfi(win: Window): string | null {
  const selection = win.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  const root = win.document.documentElement;
  if (!root) return null;
  return rangeCfi(
    { node: range.startContainer, offset: range.startOffset },
    { node: range.endContainer, offset: range.endOffset },
    root,
  );
}

const PART = /^(?:\/\d+(?:\[[^\]]*\])?(?::\d+)?)*$/;
const STEP = /\/(\d+)(?:\[[^\]]*\])?(?::(\d+))?/g;

/** Steps of one part of a CFI text; [] for an empty part; null when it does not match the grammar. */
export function parsePath(part: string): CfiStep[] | null {
  if (part === '') return [];
  if (!PART.test(part)) return null;
  const steps: CfiStep[] = [];
  for (const m of part.matchAll(STEP)) {
    const step: CfiStep = { index: Number(m[1]) };
    if (m[2] !== undefined) step.offset = Number(m[2]);
    steps.push(step);
  }
  return steps.length > 0 ? steps : null;
}

function resolveSteps(root: Element, steps: CfiStep[]): DomPosition | null {
  let current: Node = root;
  for (let i = 0; i < steps.length; i++) {
    const step = steps[i];
    const entry = childEntries(current).find((e) => e.index === step.index);
    if (!entry) return null;
    if (entry.kind === 'element') {
      current = entry.node;
      continue;
    }
    if (i !== steps.length - 1) return null;
    let remaining = step.offset ?? 0;
    for (const n of entry.nodes) {
      const len = textLength(n);
      if (len >= remaining) return { node: n, offset: remaining };
      remaining -= len;
    }
    const last = entry.nodes[entry.nodes.length - 1];
    return { node: last, offset: textLength(last) };
  }
  return { node: current, offset: 0 };
}

export function resolveCfi(root: Element, cfi: string): { start: DomPosition; end: DomPosition } | null {
  const parts = cfi.split(',');
  if (parts.length === 1) {
    const steps = parsePath(parts[0]);
    if (!steps || steps.length === 0) return null;
    const pos = resolveSteps(root, steps);
    return pos ? { start: pos, end: pos } : null;
  }
  if (parts.length !== 3) return null;
  const [common, startPart, endPart] = parts.map(parsePath);
  if (!common || !startPart || !endPart) return null;
  const start = resolveSteps(root, [...common, ...startPart]);
  const end = resolveSteps(root, [...common, ...endPart]);
  if (!start || !end) return null;
  return { start, end };
}
