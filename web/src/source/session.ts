// One open source file: its text in an editor, the base the engine last
// confirmed, saving as checked text edits, the candidate check, changes on
// disk, and the text kept across a reload. The screen (`Editor.tsx`) draws
// what `SessionView` says and calls the actions; nothing here writes to the
// engine except a user's save or its named retries.
import { history, historyKeymap, defaultKeymap, indentWithTab, redo, undo } from '@codemirror/commands';
import { diff } from '@codemirror/merge';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';
import { lintGutter, setDiagnostics, type Diagnostic as LintMark } from '@codemirror/lint';
import { ChangeSet, EditorSelection, EditorState, Text, type Extension } from '@codemirror/state';
import { EditorView, keymap, tooltips } from '@codemirror/view';
import { call, type Answer } from '../api/http';
import { codeOf, explain, messageText } from '../api/messages';
import { readDiagnostics, type Diagnostic } from '../api/read';
import { clientLog } from '../live/clientlog';
import { refresh } from '../live/live';
import { baseName, recordStep, stepsStore } from '../state/steps';
import { loadSource, problemsOf, readSaved, sourceRevision, type NamedProblem, type SourceText } from './api';
import { CheckScheduler } from './check';
import { classifyLostSave, detectLineEnd, editsFromChanges, LINE_END_UNKNOWN, PendingChanges, sha256Hex, withLineEnd, type LineEnd } from './edits';
import { BufferKeeper } from './keep';
import { sourceBasics } from './setup';
import { dropBuffer, keptBuffer, ownWritesSettled, setDigest, setDirty, sourceStore } from './store';

export const KEPT_TEXT = 'Your text is kept here.';
export const PAGE_FAULT = 'Not saved because of an error in this page. Your text is kept here.';
export const REFUSED_ERRORS = 'Not saved: the model would have errors. Your text is kept here.';
export const DISK_CHANGED = 'This file changed on disk. Your unsaved text is kept here.';
export const KEPT_OLDER = 'Your unsaved text from before the reload was typed against an earlier version of this file. Your text is kept here.';

export interface Notice {
  text: string;
  problems?: NamedProblem[];
  // A busy model: the page retries by itself and offers Retry now.
  retryIn?: number;
  error: boolean;
}

export interface CheckState {
  text: string;
  // Problems of other files, by file, with their first line.
  others: { relativePath: string; errors: number; line: number }[];
}

export interface SessionView {
  loading: boolean;
  failed?: string;
  dirty: boolean;
  saving: boolean;
  check?: CheckState;
  lineEndNote?: string;
  notice?: Notice;
  // The text on disk when it changed under unsaved text.
  disk?: { text: string; sha256: string };
  merging: boolean;
}

const severity: Record<Diagnostic['severity'], LintMark['severity']> = { error: 'error', warning: 'warning', information: 'info', hint: 'hint' };

const BUSY_FIRST_MS = 2000;
const BUSY_MAX_MS = 30000;

export class SourceSession {
  view?: EditorView;
  private pending!: PendingChanges;
  private sha256 = '';
  private lineEnd: LineEnd = '\n';
  private relative = '';
  private checks: CheckScheduler<{ text: string; doc: Text }>;
  private busyTimer?: ReturnType<typeof setTimeout>;
  private busyDelay = 0;
  private tick?: ReturnType<typeof setInterval>;
  private keeper: BufferKeeper;
  private closed = false;
  state: SessionView = { loading: true, dirty: false, saving: false, merging: false };
  private listeners = new Set<(s: SessionView) => void>();

  constructor(readonly file: string) {
    this.checks = new CheckScheduler((c) => this.runCheck(c.text, c.doc));
    this.keeper = new BufferKeeper(file, () =>
      this.view && this.pending.dirty ? { file: this.file, relative: this.relative, text: this.view.state.doc.toString(), sha256: this.sha256 } : undefined,
    );
  }

  subscribe(l: (s: SessionView) => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  private set(patch: Partial<SessionView>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l(this.state);
  }

  // Reads the file and shows it in `host` with the cursor at `at` and the
  // lint marks the model's diagnostics give this file.
  async open(host: HTMLElement, at: { line?: number; column?: number }, marks: Diagnostic[]): Promise<void> {
    const read = await loadSource(this.file);
    if (this.closed) return;
    if (!read.ok) {
      this.set({ loading: false, failed: messageText(explain(read.endpoint, read.answer, 'Nothing was changed.')) });
      return;
    }
    this.relative = read.value.relativePath;
    await this.adopt(read.value);
    if (this.closed) return;
    this.view = new EditorView({ parent: host, state: this.editorState(read.value.text, at) });
    // Opened at a line (a problem's, a reference's): that line is in view.
    if (at.line !== undefined) this.view.dispatch({ effects: EditorView.scrollIntoView(this.view.state.selection.main.head, { y: 'center' }) });
    this.set({ loading: false });
    // The model's findings as last given: they may have come while the
    // file was read.
    this.showMarks((this.latestMarks ?? marks).filter((d) => d.relativePath === this.relative));
    // Unsaved text kept from before a reload (or a closed source view)
    // comes back: directly over the text it was typed against, else through
    // the merge view.
    const kept = keptBuffer(this.file);
    if (kept && kept.text !== read.value.text) {
      if (kept.sha256.toLowerCase() === read.value.sha256.toLowerCase()) this.replaceText(kept.text, true);
      else {
        this.mineForMerge = kept.text;
        this.set({ disk: { text: read.value.text, sha256: read.value.sha256 }, merging: true, notice: { text: KEPT_OLDER, error: false } });
      }
    } else if (kept) dropBuffer(this.file);
    // Changes on disk are noticed when the model's diagnostics change (the
    // watch and the socket both refetch them) and when the tab comes back.
    this.tick = setInterval(() => void this.checkDisk(), 15000);
  }

  // Set when the merge view opens over text that is not in the editor (the
  // text kept from before a reload).
  mineForMerge?: string;

  // The model's findings given last, kept for the editor that is not shown
  // yet.
  private latestMarks?: Diagnostic[];

  private async adopt(t: SourceText): Promise<void> {
    this.sha256 = t.sha256;
    setDigest(this.file, t.sha256);
    const le = await detectLineEnd(t.text, t.sha256);
    this.lineEnd = le ?? '\n';
    this.set({ lineEndNote: le ? undefined : LINE_END_UNKNOWN });
    this.pending = new PendingChanges(Text.of(t.text.split('\n')));
  }

  private editorState(text: string, at: { line?: number; column?: number }): EditorState {
    const doc = Text.of(text.split('\n'));
    const line = doc.line(Math.min(Math.max(at.line ?? 1, 1), doc.lines));
    const head = Math.min(line.from + Math.max((at.column ?? 1) - 1, 0), line.to);
    return EditorState.create({ doc, selection: EditorSelection.cursor(head), extensions: this.extensions() });
  }

  private extensions(): Extension {
    return [
      sourceBasics(this.file),
      history(),
      lintGutter(),
      // The editor is laid out on its own (contained), which would clip a
      // lint message at its edge: messages go into the page's body.
      tooltips({ parent: document.body }),
      highlightSelectionMatches(),
      EditorView.lineWrapping,
      // Pasted CR LF becomes LF: the file's own line end is put back when
      // the text is saved.
      EditorView.clipboardInputFilter.of((text) => text.replace(/\r\n/g, '\n')),
      keymap.of([
        // Ctrl+S saves this text. Ctrl+Z and Ctrl+Shift+Z (Ctrl+Y) are the
        // editor's own, and stop at the text it loaded: a key pressed once
        // too often changes nothing, least of all a file on disk. Taking a
        // saved change back is the toolbar's Undo, which names the step.
        { key: 'Mod-s', run: () => (void this.save(), true), preventDefault: true, stopPropagation: true },
        { key: 'Mod-z', run: (v) => (undo(v), true), preventDefault: true, stopPropagation: true },
        { key: 'Mod-Shift-z', run: (v) => (redo(v), true), preventDefault: true, stopPropagation: true },
        { key: 'Mod-y', run: (v) => (redo(v), true), preventDefault: true, stopPropagation: true },
        indentWithTab,
        ...searchKeymap,
        ...historyKeymap,
        ...defaultKeymap,
      ]),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged) return;
        this.pending.add(u.changes);
        this.changed();
      }),
    ];
  }

  private changed(): void {
    const dirty = this.pending.dirty;
    if (dirty !== this.state.dirty) {
      this.set({ dirty });
      setDirty(this.file, dirty);
    }
    this.keeper.changed();
    const view = this.view;
    if (view) this.checks.typed(() => ({ text: withLineEnd(view.state.doc.toString(), this.lineEnd), doc: view.state.doc }));
  }

  // The candidate check: the buffer as the file would be, checked with the
  // whole model; nothing is written.
  private async runCheck(text: string, doc: Text): Promise<void> {
    this.set({ check: { text: 'Checking…', others: [] } });
    const answer = await call('/api/validate', { method: 'POST', body: { file: this.file, text } });
    if (this.closed) return;
    const d = answer.kind === 'answer' && answer.status === 200 ? readDiagnostics(answer.body) : undefined;
    if (!d) {
      this.set({ check: { text: `Not checked: ${messageText(explain('/api/validate', answer, KEPT_TEXT))}`, others: [] } });
      return;
    }
    const all = d.files.flatMap((f) => f.diagnostics);
    const errors = all.filter((x) => x.severity === 'error').length;
    const others = d.files
      .filter((f) => !this.isThisFile(f) && f.diagnostics.some((x) => x.severity === 'error'))
      .map((f) => ({ relativePath: f.relativePath, errors: f.diagnostics.filter((x) => x.severity === 'error').length, line: f.diagnostics.find((x) => x.severity === 'error')!.line }));
    this.set({ check: { text: errors === 0 ? 'Would save without errors' : `Would be refused: ${errors} error${errors === 1 ? '' : 's'}`, others } });
    // Marks only fit the text they were computed for; a newer text gets its
    // own check after the next pause.
    if (this.view && this.view.state.doc.eq(doc)) this.showMarks(d.files.find((f) => this.isThisFile(f))?.diagnostics ?? []);
  }

  // The check names files relative to the model's folder, the file reader
  // relative to the project's: the absolute path settles it.
  private isThisFile(f: { path: string; relativePath: string }): boolean {
    return f.path === this.file || f.relativePath === this.relative;
  }

  private showMarks(marks: Diagnostic[]): void {
    const view = this.view;
    if (!view) return;
    const doc = view.state.doc;
    const at = (line: number, column: number): number => {
      const l = doc.line(Math.min(Math.max(line, 1), doc.lines));
      return Math.min(l.from + Math.max(column - 1, 0), l.to);
    };
    const out: LintMark[] = marks.map((m) => {
      const from = at(m.line, m.column);
      return { from, to: Math.max(from, at(m.endLine, m.endColumn)), severity: severity[m.severity], message: m.message, source: m.code || undefined };
    });
    view.dispatch(setDiagnostics(view.state, out));
  }

  // Ctrl+S: every unsaved change as one checked write.
  async save(): Promise<void> {
    if (!this.view || this.pending.inFlight || this.state.merging) return;
    if (!this.pending.dirty) {
      this.set({ notice: { text: 'Nothing to save.', error: false } });
      return;
    }
    clearTimeout(this.busyTimer);
    this.busyTimer = undefined;
    const base = this.pending.base;
    const baseSha = this.sha256;
    const { changes, text } = this.pending.begin();
    const edits = editsFromChanges(base, changes, this.lineEnd);
    const savedText = withLineEnd(text.toString(), this.lineEnd);
    const request = { file: this.file, expectedSha256: baseSha, label: `Edit ${baseName(this.file)}`, edits };
    this.set({ saving: true, notice: { text: 'Saving…', error: false } });
    const answer = await call('/api/model/edit', { method: 'POST', body: request });
    if (this.closed) return;
    const saved = answer.kind === 'answer' && answer.status === 200 ? readSaved(answer.body) : undefined;
    if (saved) return this.written(saved.sha256, saved.canUndo, saved.canRedo, request.label);
    if (answer.kind === 'network') return this.lost(savedText, baseSha, request.label);
    this.pending.failed();
    this.set({ saving: false });
    this.refused(answer, request);
  }

  private async written(sha256: string, canUndo: boolean, canRedo: boolean, label: string): Promise<void> {
    this.pending.saved();
    this.sha256 = sha256;
    setDigest(this.file, sha256);
    this.busyDelay = 0;
    recordStep({ file: this.file, label }, canUndo, canRedo);
    this.set({ saving: false, notice: { text: 'Saved.', error: false } });
    this.changed();
    // The file as the engine now has it: when it is not what was saved
    // (something wrote it right after), the editor shows the file.
    const read = await loadSource(this.file);
    if (read.ok && !this.closed && read.value.sha256 !== sha256) {
      void this.diskChangedTo(read.value);
    }
    await refresh();
  }

  // The answer never came: the file's digest says what happened.
  private async lost(savedText: string, baseSha: string, label: string): Promise<void> {
    const [now, savedSha] = await Promise.all([sourceRevision(this.file), sha256Hex(savedText)]);
    const outcome = classifyLostSave(now.ok ? now.value : undefined, savedSha ?? '', baseSha);
    if (outcome === 'saved') {
      const s = stepsStore.get().engine[this.file];
      return this.written(now.ok ? now.value : '', true, s?.canRedo ?? false, label);
    }
    this.pending.failed();
    if (outcome === 'not-saved') {
      this.set({ saving: false, notice: { text: `Not saved: the engine did not answer. ${KEPT_TEXT} Save again when it is back.`, error: true } });
      return;
    }
    this.set({ saving: false, notice: { text: `Not saved: the engine did not answer, and the file on disk is neither your text nor the text you started from. ${KEPT_TEXT}`, error: true } });
    await this.checkDisk();
  }

  private refused(answer: Answer, request: unknown): void {
    const code = codeOf(answer);
    const said = answer.kind === 'answer' && answer.body && typeof (answer.body as { message?: unknown }).message === 'string' ? (answer.body as { message: string }).message : '';
    if (code === 'validation_failed') {
      this.set({ notice: { text: REFUSED_ERRORS, problems: problemsOf(said), error: true } });
    } else if (code === 'source_conflict') {
      this.set({ notice: { text: `Not saved: ${said || 'the file changed on disk.'} ${KEPT_TEXT}`, error: true } });
      void this.checkDisk();
    } else if (code === 'model_busy') {
      this.busyDelay = this.busyDelay === 0 ? BUSY_FIRST_MS : Math.min(this.busyDelay * 2, BUSY_MAX_MS);
      const seconds = Math.round(this.busyDelay / 1000);
      this.set({ notice: { text: `Not saved: the model is busy (model_busy): another program is writing it. ${KEPT_TEXT} Retrying in ${seconds} s.`, retryIn: seconds, error: true } });
      // A retry of the user's own save, with the same text.
      this.busyTimer = setTimeout(() => void this.save(), this.busyDelay);
    } else if (code === 'invalid_edit' || code === 'invalid_request') {
      clientLog()?.add('error', `source save refused: ${code} ${said}`, JSON.stringify(request));
      clientLog()?.flush();
      this.set({ notice: { text: PAGE_FAULT, error: true } });
    } else if (code === 'interrupted_save' || code === 'outside_project' || code === 'lsp_unavailable') {
      const what = explain('/api/model/edit', answer, KEPT_TEXT).what;
      this.set({ notice: { text: `Not saved: ${what} ${KEPT_TEXT}`, error: true } });
    } else {
      const m = explain('/api/model/edit', answer, KEPT_TEXT);
      this.set({ notice: { text: messageText({ ...m, kept: KEPT_TEXT }), error: true } });
    }
  }

  retryNow(): void {
    void this.save();
  }

  // Compares the file on disk with the base; a newer file reloads a clean
  // buffer and meets unsaved text with the banner.
  async checkDisk(): Promise<void> {
    if (!this.view || this.pending.inFlight || this.closed) return;
    const same = (a: string): boolean => a.toLowerCase() === this.sha256.toLowerCase();
    const rev = await sourceRevision(this.file);
    if (!rev.ok || this.closed || same(rev.value)) return;
    const read = await loadSource(this.file);
    if (!read.ok || this.closed || same(read.value.sha256)) return;
    await this.diskChangedTo(read.value);
  }

  // The model's diagnostics changed: they may come after the view opened,
  // or a change to another file may have moved this file's findings. A
  // buffer that holds the file as it is on disk shows their marks; edited
  // text keeps the marks of its own candidate check.
  async modelMarks(marks: Diagnostic[]): Promise<void> {
    this.latestMarks = marks;
    await this.checkDisk();
    if (!this.view || this.closed || this.pending.dirty || this.pending.inFlight || !this.relative) return;
    this.showMarks(marks.filter((d) => d.relativePath === this.relative));
  }

  private async diskChangedTo(t: SourceText): Promise<void> {
    if (!this.pending.dirty && !this.pending.inFlight) {
      // A change this window wrote (a command, an undo) is no news from
      // outside: the editor just shows it.
      await ownWritesSettled();
      const own = sourceStore.get().digests[this.file]?.toLowerCase() === t.sha256.toLowerCase();
      await this.reloadFrom(t, own ? undefined : 'This file changed on disk; the editor shows it as it is now.');
      return;
    }
    this.set({ disk: { text: t.text, sha256: t.sha256 }, notice: { text: DISK_CHANGED, error: false } });
  }

  // Shows the file as it is, keeping the cursor's line and column.
  private async reloadFrom(t: SourceText, note?: string): Promise<void> {
    const view = this.view;
    if (!view) return;
    const head = view.state.selection.main.head;
    const line = view.state.doc.lineAt(head);
    await this.adopt(t);
    view.setState(this.editorState(t.text, { line: line.number, column: head - line.from + 1 }));
    this.set({ dirty: false, disk: undefined, merging: false, notice: note ? { text: note, error: false } : undefined });
    setDirty(this.file, false);
    dropBuffer(this.file);
  }

  async discardAndReload(): Promise<void> {
    const read = await loadSource(this.file);
    if (!read.ok) {
      this.set({ notice: { text: messageText(explain(read.endpoint, read.answer, KEPT_TEXT)), error: true } });
      return;
    }
    this.mineForMerge = undefined;
    await this.reloadFrom(read.value);
  }

  myText(): string {
    return this.mineForMerge ?? this.view?.state.doc.toString() ?? '';
  }

  openMerge(): void {
    if (this.state.disk) this.set({ merging: true });
  }

  cancelMerge(): void {
    this.set({ merging: false });
  }

  // The merged text becomes unsaved changes against the text on disk, and
  // is saved against that file's digest.
  async finishMerge(merged: string): Promise<void> {
    const disk = this.state.disk;
    const view = this.view;
    if (!disk || !view) return;
    const head = view.state.selection.main.head;
    await this.adopt({ text: disk.text, sha256: disk.sha256, relativePath: this.relative, absolutePath: this.file });
    view.setState(this.editorState(disk.text, { line: view.state.doc.lineAt(head).number }));
    this.mineForMerge = undefined;
    this.set({ disk: undefined, merging: false, notice: undefined, dirty: false });
    this.replaceText(merged, false);
    await this.save();
  }

  // Puts `text` in the editor as changes over what it shows, so only the
  // differing parts become edits.
  private replaceText(text: string, keepNote: boolean): void {
    const view = this.view;
    if (!view) return;
    const current = view.state.doc.toString();
    const changes = ChangeSet.of(
      diff(current, text).map((c) => ({ from: c.fromA, to: c.toA, insert: text.slice(c.fromB, c.toB) })),
      current.length,
      '\n',
    );
    view.dispatch({ changes });
    if (keepNote) this.set({ notice: { text: 'Your unsaved text from before the reload is back.', error: false } });
  }

  async copyMine(): Promise<void> {
    const text = this.myText();
    try {
      await navigator.clipboard.writeText(text);
      this.set({ notice: { text: 'Your text is on the clipboard.', error: false } });
    } catch {
      this.view?.dispatch({ selection: { anchor: 0, head: this.view.state.doc.length } });
      this.view?.focus();
      this.set({ notice: { text: 'The page may not use the clipboard: your text is selected; copy it with Ctrl+C.', error: true } });
    }
  }

  dismiss(): void {
    this.set({ notice: undefined });
  }

  close(): void {
    this.closed = true;
    this.keeper.stop();
    clearTimeout(this.busyTimer);
    clearInterval(this.tick);
    this.checks.stop();
    this.view?.destroy();
    this.view = undefined;
  }
}
