// Which source file is open beside the diagram, and which files hold text
// the user has not saved. Kept apart from the editor itself, which loads
// with the modeller script, so the page can ask about unsaved text (before
// it unloads, before Ctrl+Z on a diagram) without loading an editor.
import { createStore } from '../state/store';

export interface SourceOpen {
  // Absolute path, as the engine's answers name the file.
  file: string;
  relative: string;
  // Where to put the cursor, 1-based; none keeps the top.
  line?: number;
  column?: number;
  // Counts requests to open, so opening the same place again moves there.
  seq: number;
}

export interface SourceState {
  open?: SourceOpen;
  // Absolute paths of files with unsaved text in this window.
  dirty: string[];
  // Bumped when something other than the editor changed a file (an undo
  // or redo of a saved step): the editor reloads the file.
  changed: { file: string; at: number } | undefined;
  // The digest of each file as this window last read or wrote it: undo and
  // redo send it, so a file changed on disk since is refused, not replaced.
  digests: Record<string, string>;
}

export const sourceStore = createStore<SourceState>({ dirty: [], changed: undefined, digests: {} });

let seq = 0;
export function openSource(file: string, relative: string, line?: number, column?: number): void {
  sourceStore.set({ open: { file, relative, line, column, seq: ++seq } });
}

export function closeSource(): void {
  sourceStore.set({ open: undefined });
}

export function setDirty(file: string, dirty: boolean): void {
  const now = sourceStore.get().dirty.filter((f) => f !== file);
  sourceStore.set({ dirty: dirty ? [...now, file] : now });
}

export function setDigest(file: string, sha256: string): void {
  sourceStore.set({ digests: { ...sourceStore.get().digests, [file]: sha256 } });
}

// A file written by something other than the editor (a modeller command, an
// undo or redo): its new digest is the one the next step sends, and an
// editor showing it reloads.
export function writtenElsewhere(file: string, sha256: string): void {
  sourceStore.set({ digests: { ...sourceStore.get().digests, [file]: sha256 }, changed: { file, at: Date.now() } });
}

// Writes this window has on their way (an apply, an undo): until they are
// answered, a file seen changed on disk may be this window's own change.
const writes = new Set<Promise<unknown>>();

export function ownWriteOnItsWay<T>(p: Promise<T>): Promise<T> {
  writes.add(p);
  void p.finally(() => writes.delete(p)).catch(() => undefined);
  return p;
}

export async function ownWritesSettled(): Promise<void> {
  while (writes.size) await Promise.allSettled([...writes]);
}

export function isDirty(file?: string): boolean {
  const d = sourceStore.get().dirty;
  return file === undefined ? d.length > 0 : d.includes(file);
}

// Unsaved text survives a reload of the tab (not a closed tab): each dirty
// buffer is kept in sessionStorage with the digest it was typed against.
export interface KeptBuffer {
  file: string;
  relative: string;
  text: string;
  sha256: string;
}

const KEY = 'kavor.source.';

export function keepBuffer(b: KeptBuffer): void {
  try {
    sessionStorage.setItem(KEY + b.file, JSON.stringify(b));
  } catch {
    // A full or disabled storage only loses the offer after a reload.
  }
}

export function dropBuffer(file: string): void {
  try {
    sessionStorage.removeItem(KEY + file);
  } catch {
    // Nothing kept, nothing to drop.
  }
}

export function keptBuffers(): KeptBuffer[] {
  const out: KeptBuffer[] = [];
  try {
    for (let i = 0; i < sessionStorage.length; i++) {
      const k = sessionStorage.key(i);
      if (!k?.startsWith(KEY)) continue;
      const v = JSON.parse(sessionStorage.getItem(k) ?? 'null') as Partial<KeptBuffer> | null;
      if (v && typeof v.file === 'string' && typeof v.text === 'string' && typeof v.sha256 === 'string') {
        out.push({ file: v.file, relative: typeof v.relative === 'string' ? v.relative : v.file, text: v.text, sha256: v.sha256 });
      }
    }
  } catch {
    return out;
  }
  return out;
}

export function keptBuffer(file: string): KeptBuffer | undefined {
  return keptBuffers().find((b) => b.file === file);
}
