// The source view: the file's text in an editor with lint marks, the
// check's verdict, the save's outcome, and the banner and merge view for a
// file that changed on disk under unsaved text. Every text from the engine
// is shown as text.
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { MergeView } from '@codemirror/merge';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Diagnostic } from '../api/read';
import { Dialog } from '../ui/Dialog';
import { DISK_CHANGED, SourceSession, type SessionView } from './session';
import { sourceBasics } from './setup';

export interface SourceEditorProps {
  file: string;
  relative: string;
  line?: number;
  column?: number;
  seq: number;
  // Bumped when something else changed the file (an undo of a saved step).
  changedAt?: number;
  // The model's diagnostics, for the marks shown before the first check.
  diagnostics: Diagnostic[];
  onOpenProblem(relativePath: string, line: number): void;
}

export function SourceEditor(props: SourceEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const [session, setSession] = useState<SourceSession>();
  const [view, setView] = useState<SessionView>({ loading: true, dirty: false, saving: false, merging: false });

  useEffect(() => {
    const s = new SourceSession(props.file);
    const off = s.subscribe(setView);
    setSession(s);
    void s.open(host.current!, { line: props.line, column: props.column }, props.diagnostics);
    const onFocus = (): void => void s.checkDisk();
    window.addEventListener('focus', onFocus);
    return () => {
      off();
      window.removeEventListener('focus', onFocus);
      s.close();
    };
  }, [props.file]);

  // Opening the same file at another place moves the cursor there.
  useEffect(() => {
    const v = session?.view;
    if (!v || props.line === undefined) return;
    const doc = v.state.doc;
    const line = doc.line(Math.min(Math.max(props.line, 1), doc.lines));
    const head = Math.min(line.from + Math.max((props.column ?? 1) - 1, 0), line.to);
    v.dispatch({ selection: { anchor: head }, effects: EditorView.scrollIntoView(head, { y: 'center' }) });
    v.focus();
  }, [props.seq]);

  useEffect(() => {
    if (props.changedAt) void session?.checkDisk();
  }, [props.changedAt]);

  // The model's diagnostics changed: the file may have changed on disk,
  // and an unchanged buffer shows the new marks.
  useEffect(() => {
    void session?.modelMarks(props.diagnostics);
  }, [props.diagnostics]);

  const n = view.notice;
  return (
    <div class="source-editor">
      <div class="source-status" role="status">
        <span class="source-state" data-dirty={view.dirty ? 'yes' : 'no'}>
          {view.saving ? 'Saving…' : view.dirty ? 'Unsaved changes' : 'Saved'}
        </span>
        {view.check && (
          <span class="source-check" data-check={view.check.text}>
            {view.check.text}
          </span>
        )}
        {view.check?.others.map((o) => (
          <button key={o.relativePath} type="button" class="link" onClick={() => props.onOpenProblem(o.relativePath, o.line)}>
            {`${o.relativePath}: ${o.errors} error${o.errors === 1 ? '' : 's'}`}
          </button>
        ))}
        {view.lineEndNote && <span class="muted">{view.lineEndNote}</span>}
        <button type="button" onClick={() => void session?.save()} disabled={!view.dirty || view.saving} title="Save (Ctrl+S)">
          Save
        </button>
      </div>
      {view.failed && (
        <p class="pad error" role="alert">
          {view.failed}
        </p>
      )}
      {n && !view.disk && (
        <div class={`banner ${n.error ? 'warning' : ''} source-notice`} role={n.error ? 'alert' : 'status'}>
          <span>{n.text}</span>
          {n.problems && n.problems.length > 0 && (
            <ul class="source-problems">
              {n.problems.map((p, i) => (
                <li key={i}>
                  <button type="button" class="link" onClick={() => props.onOpenProblem(p.relativePath, p.line)}>{`${p.relativePath}:${p.line}`}</button>
                  {` ${p.message}`}
                </li>
              ))}
            </ul>
          )}
          {n.retryIn !== undefined && (
            <button type="button" onClick={() => session?.retryNow()}>
              Retry
            </button>
          )}
          <button type="button" class="link" onClick={() => session?.dismiss()}>
            Dismiss
          </button>
        </div>
      )}
      {view.disk && (
        <div class="banner warning source-conflict" role="alert" aria-label="File changed on disk">
          <span>{n?.text ?? DISK_CHANGED}</span>
          <button type="button" onClick={() => session?.openMerge()}>
            Compare and merge
          </button>
          <button type="button" onClick={() => void session?.discardAndReload()}>
            Discard mine and reload
          </button>
          <button type="button" onClick={() => void session?.copyMine()}>
            Copy my text
          </button>
        </div>
      )}
      {view.loading && <p class="pad muted">Loading the file…</p>}
      <div class="source-host" ref={host} />
      {view.merging && view.disk && session && (
        <MergeDialog file={props.file} mine={session.myText()} disk={view.disk.text} onCancel={() => session.cancelMerge()} onDone={(t) => void session.finishMerge(t)} />
      )}
    </div>
  );
}

// Side by side: the user's text (editable) and the file on disk. The
// arrows between them take a part of the disk's text into the user's; what
// the left side holds at the end is saved against the file on disk.
function MergeDialog({ file, mine, disk, onCancel, onDone }: { file: string; mine: string; disk: string; onCancel(): void; onDone(text: string): void }) {
  const host = useRef<HTMLDivElement>(null);
  const merge = useRef<MergeView | undefined>(undefined);
  // Made before the dialog places focus (a layout effect runs before any
  // effect): focus then starts in the user's text, not on "Save merged
  // text", the only control there would be, where Enter saves a merge the
  // user has not looked at (and where a later redraw would take it from).
  useLayoutEffect(() => {
    const m = new MergeView({
      parent: host.current!,
      a: { doc: mine, extensions: [sourceBasics(file, 1, 'Your text')] },
      b: { doc: disk, extensions: [sourceBasics(file, 1, 'The file on disk'), EditorState.readOnly.of(true), EditorView.editable.of(false)] },
      revertControls: 'b-to-a',
      renderRevertControl: () => {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'merge-take';
        b.textContent = '⇜';
        b.title = 'Take this part from the file on disk';
        b.setAttribute('aria-label', 'Take this part from the file on disk');
        return b;
      },
      collapseUnchanged: { margin: 3, minSize: 8 },
    });
    merge.current = m;
    return () => m.destroy();
  }, []);
  return (
    <Dialog kind="merge" title="Compare and merge" onClose={onCancel}>
      <div class="merge-labels">
        <span>Your text</span>
        <span>On disk now</span>
      </div>
      <div class="merge-host" ref={host} />
      <div class="dialog-buttons">
        <button type="button" onClick={() => merge.current && onDone(merge.current.a.state.doc.toString())}>
          Save merged text
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </Dialog>
  );
}
