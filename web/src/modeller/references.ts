// Where a rename reaches beyond the declaring file. The engine rewrites a
// renamed declaration's name in every other file of the model where an
// element refers to it, token by token: the bare name between
// non-identifier characters, or the name in single quotes, never inside a
// comment. The page reads the same files and finds the same tokens, so
// the preview can say which files and lines the change also rewrites. It
// finds no fewer lines than the engine rewrites; a line is left out only
// where the name is certainly not a reference (a comment, a string, the
// name a definition or package declares), so "no other file" is exact.
import type { ModelFile } from '../state/model';

export interface Span {
  start: number;
  end: number;
}

const isIdent = (c: string | undefined): boolean => c !== undefined && /^[A-Za-z0-9_]$/.test(c);

// Comments and double-quoted strings, in text order. A quoted run (either
// quote) ends at its closing quote or at the line's end, a backslash
// skipping the character after it; comment markers inside it count for
// nothing. Single quotes hold names, so only double-quoted runs are spans.
export function skippedSpans(text: string): Span[] {
  const out: Span[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i]!;
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < text.length && text[j] !== c && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1;
      const end = Math.min(j < text.length && text[j] === c ? j + 1 : j, text.length);
      if (c === '"') out.push({ start: i, end });
      i = end > i ? end : i + 1;
    } else if (c === '/' && text[i + 1] === '/') {
      const nl = text.indexOf('\n', i);
      const end = nl < 0 ? text.length : nl;
      out.push({ start: i, end });
      i = end;
    } else if (c === '/' && text[i + 1] === '*') {
      const close = text.indexOf('*/', i + 2);
      const end = close < 0 ? text.length : close + 2;
      out.push({ start: i, end });
      i = end;
    } else i++;
  }
  return out;
}

// The word before `at`, over white space: "def" and "package" are followed
// by the name they declare, which is no reference to anything.
function declaresAt(text: string, at: number): boolean {
  let j = at - 1;
  while (j >= 0 && /\s/.test(text[j]!)) j--;
  const end = j + 1;
  while (j >= 0 && isIdent(text[j])) j--;
  const word = text.slice(j + 1, end);
  return end < at && (word === 'def' || word === 'package');
}

export interface ReferenceLine {
  // 1-based, as the editor numbers lines.
  line: number;
  text: string;
}

// The lines of `text` holding a token of `name` outside comments and
// strings, each line once.
export function referenceLines(text: string, name: string): ReferenceLine[] {
  if (!name) return [];
  const spans = skippedSpans(text);
  const quoted = `'${name}'`;
  const hits: number[] = [];
  let s = 0;
  let p = 0;
  while (p < text.length) {
    while (s < spans.length && spans[s]!.end <= p) s++;
    const span = spans[s];
    if (span && span.start <= p) {
      p = span.end;
      continue;
    }
    let len = 0;
    if (text.startsWith(name, p) && !isIdent(text[p - 1]) && !isIdent(text[p + name.length])) len = name.length;
    else if (text.startsWith(quoted, p)) len = quoted.length;
    if (!len) {
      p++;
      continue;
    }
    if (!declaresAt(text, p)) hits.push(p);
    p += len;
  }
  const lines = text.split('\n');
  const starts: number[] = [];
  let at = 0;
  for (const l of lines) {
    starts.push(at);
    at += l.length + 1;
  }
  const out: ReferenceLine[] = [];
  let li = 0;
  for (const h of hits) {
    while (li + 1 < starts.length && starts[li + 1]! <= h) li++;
    if (out[out.length - 1]?.line !== li + 1) out.push({ line: li + 1, text: lines[li]! });
  }
  return out;
}

export interface FileReferences {
  file: ModelFile;
  lines: ReferenceLine[];
}

// Concurrent reads of the other files: enough to be quick on a model of a
// few dozen files without queueing hundreds of requests at the engine.
const READS_AT_ONCE = 4;

// The other files of the model that name `name`, in model order; undefined
// when one of them cannot be read, since the list would then be a guess.
export async function referencesElsewhere(files: readonly ModelFile[], declaring: string, name: string, read: (path: string) => Promise<string | undefined>): Promise<FileReferences[] | undefined> {
  const others = files.filter((f) => f.path !== declaring);
  const found: (FileReferences | undefined)[] = new Array(others.length);
  let failed = false;
  let next = 0;
  const worker = async (): Promise<void> => {
    while (!failed && next < others.length) {
      const i = next++;
      const text = await read(others[i]!.path);
      if (text === undefined) failed = true;
      else found[i] = { file: others[i]!, lines: referenceLines(text, name) };
    }
  };
  await Promise.all(Array.from({ length: Math.min(READS_AT_ONCE, others.length) }, worker));
  if (failed) return undefined;
  return found.filter((f): f is FileReferences => f !== undefined && f.lines.length > 0);
}
