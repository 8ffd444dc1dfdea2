// Saves one arrangement: 1 s after the last gesture (or at once on demand),
// one save in flight, later changes queued. A save that meets another
// window's save is merged per entry; entries both windows changed are
// clashes the user settles. Nothing is dropped while a save is refused.
import { call, withQuery, type Answer } from '../api/http';
import { explain, type Message } from '../api/messages';
import { isObject, str, type Json } from '../api/read';
import { mergeArrangements, overlay, withoutTransient, type Clash } from './merge';

export const SAVE_DELAY_MS = 1000;
export const BUSY_RETRY_MS = 5000;

export type SaveEvent =
  | { kind: 'saved'; merged: boolean }
  | { kind: 'refused'; message: Message; retrying: boolean }
  | { kind: 'clash'; clashes: Clash[] }
  | { kind: 'offline' };

export interface Loaded {
  document: Json;
  sha256: string;
}

export type Fetcher = typeof call;

// How a clash is settled: one side wins every clashing entry, or this
// window's arrangement goes under a new name and the other window's stays.
export type ClashChoice = 'mine' | 'theirs' | 'new';

export function readLayoutAnswer(a: Answer): Loaded | undefined {
  if (a.kind !== 'answer' || a.status !== 200 || !isObject(a.body)) return undefined;
  const layout = a.body['layout'];
  const sha = str(a.body, 'sha256');
  if (!isObject(layout) || sha === undefined) return undefined;
  return { document: layout, sha256: sha };
}

type ArrangementRead = { loaded?: Loaded; answer: Answer };

export async function loadArrangement(file: string, view: string, fetcher: Fetcher = call): Promise<ArrangementRead> {
  const answer = await fetcher(withQuery('/api/layout', { file, view }));
  return { loaded: readLayoutAnswer(answer), answer };
}

// The arrangement of a diagram about to open, asked for while its graph
// loads. The diagram's first read takes it while it is fresh; any later
// read asks the engine again.
const AHEAD_MS = 10000;
type Ahead = { at: number; answer: Promise<ArrangementRead>; settled?: ArrangementRead };
const ahead = new Map<string, Ahead>();

export function readArrangementAhead(file: string, view: string, fetcher: Fetcher = call, now = Date.now()): void {
  const entry: Ahead = { at: now, answer: loadArrangement(file, view, fetcher) };
  void entry.answer.then((r) => (entry.settled = r));
  ahead.set(`${file}\n${view}`, entry);
}

// The arrangement read ahead, when it is in and still fresh, without
// taking it: a diagram whose arrangement is already here is drawn in the
// same render as its graph instead of a frame later. Its first read still
// takes the same answer.
export function arrangementAlreadyRead(file: string, view: string, now = Date.now()): Loaded | undefined {
  const early = ahead.get(`${file}\n${view}`);
  return early && now - early.at < AHEAD_MS ? early.settled?.loaded : undefined;
}

export function firstArrangement(file: string, view: string, fetcher: Fetcher = call, now = Date.now()): Promise<ArrangementRead> {
  const key = `${file}\n${view}`;
  const early = ahead.get(key);
  ahead.delete(key);
  return early && now - early.at < AHEAD_MS ? early.answer : loadArrangement(file, view, fetcher);
}

export class ArrangementSaver {
  base: Json;
  current: Json;
  sha256: string;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private running: Promise<void> | undefined;
  // Where this window drew the boxes it had no saved place for, before it
  // saved them: the merge counts these as the common starting point, so
  // another window that saved the same automatic place changed nothing.
  private drawn: Json = {};
  private again = false;
  disabled = false;
  private readonly watchers = new Set<(dirty: boolean) => void>();
  private toldDirty = false;

  constructor(
    readonly file: string,
    readonly view: string,
    loaded: Loaded,
    private readonly onEvent: (e: SaveEvent) => void,
    private readonly fetcher: Fetcher = call,
    private readonly askClash: (clashes: Clash[]) => Promise<ClashChoice> = async () => 'theirs',
  ) {
    this.base = loaded.document;
    this.current = structuredClone(loaded.document);
    this.sha256 = loaded.sha256;
  }

  get dirty(): boolean {
    return JSON.stringify(this.base) !== JSON.stringify(this.current);
  }

  // Calls `listener` each time the arrangement becomes unsaved or saved, for
  // what shows that state while the arrangement changes under it.
  watch(listener: (dirty: boolean) => void): () => void {
    this.watchers.add(listener);
    return () => this.watchers.delete(listener);
  }

  private tell(): void {
    const dirty = this.dirty;
    if (dirty === this.toldDirty) return;
    this.toldDirty = dirty;
    for (const w of [...this.watchers]) w(dirty);
  }

  // `drawn`: a document of the places the page drew, before this change,
  // for the boxes the arrangement held no place for.
  change(next: Json, drawn: Json = {}): void {
    this.drawn = overlay(this.drawn, drawn);
    this.current = next;
    this.tell();
    this.schedule(SAVE_DELAY_MS);
  }

  schedule(ms: number): void {
    if (this.disabled) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.save(), ms);
  }

  // Settles once what was changed before the call has been sent: a call
  // made while a save runs waits for it and for the save after it, so a
  // caller that must read the saved arrangement (export) can rely on it.
  async save(): Promise<void> {
    if (this.disabled) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
    if (this.running) {
      this.again = true;
      return this.running;
    }
    if (!this.dirty) return;
    const run = async (): Promise<void> => {
      try {
        await this.post(false);
      } finally {
        this.running = undefined;
        this.tell();
      }
      if (this.again) {
        this.again = false;
        await this.save();
      }
    };
    this.running = run();
    return this.running;
  }

  private async post(merged: boolean): Promise<void> {
    const sent = withoutTransient(this.current);
    const a = await this.fetcher('/api/layout', {
      method: 'POST',
      body: { uri: this.file, view: this.view, layout: sent, expectedSha256: this.sha256 },
    });
    if (a.kind === 'network') {
      this.onEvent({ kind: 'offline' });
      this.schedule(BUSY_RETRY_MS);
      return;
    }
    const saved = readLayoutAnswer(a);
    if (saved) {
      this.sha256 = saved.sha256;
      this.base = sent;
      if (JSON.stringify(this.current) === JSON.stringify(sent)) this.current = structuredClone(sent);
      this.onEvent({ kind: 'saved', merged });
      return;
    }
    const code = isObject(a.body) ? str(a.body, 'status') : undefined;
    // Another window saved first: a changed arrangement, or one that did
    // not exist when this window read it.
    if (code === 'presentation_conflict' || (code === 'missing_presentation_revision' && this.sha256 === '')) {
      await this.merge();
      return;
    }
    const retrying = code === 'model_busy';
    this.onEvent({ kind: 'refused', message: explain('/api/layout', a, 'Your arrangement is kept in this window.'), retrying });
    if (retrying) this.schedule(BUSY_RETRY_MS);
  }

  // Re-reads the other window's arrangement and puts this window's changes
  // on top of it.
  private async merge(): Promise<void> {
    const { loaded, answer } = await loadArrangement(this.file, this.view, this.fetcher);
    if (!loaded) {
      this.onEvent({ kind: 'refused', message: explain('/api/layout', answer, 'Your arrangement is kept in this window.'), retrying: false });
      return;
    }
    const base = overlay(this.drawn, this.base);
    const first = mergeArrangements(base, this.current, loaded.document);
    let choice: ClashChoice = 'theirs';
    if (first.clashes.length) {
      this.onEvent({ kind: 'clash', clashes: first.clashes });
      choice = await this.askClash(first.clashes);
    }
    if (choice === 'new') {
      // This window's arrangement now lives under another name: this one
      // is left as the other window saved it.
      this.base = loaded.document;
      this.current = structuredClone(loaded.document);
      this.sha256 = loaded.sha256;
      this.drawn = {};
      return;
    }
    const side = choice;
    const result = mergeArrangements(base, this.current, loaded.document, () => side);
    this.base = loaded.document;
    this.sha256 = loaded.sha256;
    this.current = result.document;
    await this.post(true);
  }
}
