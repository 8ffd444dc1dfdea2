// The source view's place on the page: beside the diagram, loaded with
// the modeller script when a file is first opened. It also offers text
// kept from before a reload, warns before the tab closes over unsaved text,
// and holds the Undo and Redo buttons of saved changes.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { app } from '../state/app';
import { buttonTitle, enabled, stepsStore } from '../state/steps';
import { useStore } from '../state/store';
import { choice, takeStep } from './history';
import { closeSource, dropBuffer, isDirty, keptBuffers, openSource, sourceStore, type KeptBuffer } from './store';
import { panels, setPanels } from '../ui/panels';
import { Splitter } from '../ui/Splitter';

type Modeller = typeof import('../modeller/index');

// Opening a file's text on the user's request also unfolds the pane.
export function showSource(file: string, relative: string, line?: number, column?: number): void {
  if (panels.get().sourceFolded) setPanels({ sourceFolded: false });
  openSource(file, relative, line, column);
}

export function SourcePane() {
  const s = useStore(sourceStore);
  const a = useStore(app);
  const layout = useStore(panels);
  const [mod, setMod] = useState<Modeller>();
  const [failed, setFailed] = useState<string>();
  const open = s.open;
  useEffect(() => {
    if (open && !mod) {
      import('../modeller/index').then(setMod, (e: unknown) => setFailed(`The editor could not be loaded (${String(e)}). Reload the page.`));
    }
  }, [open?.file]);
  // Another file's diagram opens: the source view shows that file (text
  // not yet saved stays kept in this tab, as on Close).
  const shownFile = a.place?.file;
  const lastShown = useRef(shownFile);
  useEffect(() => {
    const was = lastShown.current;
    lastShown.current = shownFile;
    if (!open || !shownFile || shownFile === was || shownFile === open.relative) return;
    const f = a.files.find((x) => x.relative === shownFile);
    if (f) openSource(f.path, f.relative);
  }, [shownFile]);
  // The same list while the model's diagnostics stay the same: the editor
  // looks at the disk again when they change.
  const marks = useMemo(
    () => (open ? (a.diagnostics?.files.find((f) => f.path === open.file || f.relativePath === open.relative)?.diagnostics ?? []) : []),
    [a.diagnostics, open?.file],
  );
  if (!open) return null;
  const toProblem = (relativePath: string, line: number): void => {
    const f = a.files.find((x) => x.relative === relativePath);
    if (f) openSource(f.path, f.relative, line, 1);
  };
  // Folded, the pane stays mounted (hidden): the editor keeps its text,
  // its place and its undo history.
  const folded = layout.sourceFolded;
  return (
    <>
      {!folded && <Splitter panel="source" label="Resize the source view" grows="left" controls="source-pane" value={layout.source || 360} />}
      <section id="source-pane" class="source-pane" aria-label={`Source of ${open.relative}`} hidden={folded}>
        <header class="source-head">
          <h2>{open.relative}</h2>
          <span class="source-head-buttons">
            <button type="button" class="link" onClick={closeSource} title={isDirty(open.file) ? 'Close; your unsaved text is kept in this tab' : 'Close the source view'}>
              Close
            </button>
            <button type="button" class="fold" aria-label="Collapse the source view" aria-expanded="true" aria-controls="source-pane" onClick={() => setPanels({ sourceFolded: true })}>
              »
            </button>
          </span>
        </header>
        {failed && <p class="pad error">{failed}</p>}
        {mod && (
          <mod.SourceEditor
            key={open.file}
            file={open.file}
            relative={open.relative}
            line={open.line}
            column={open.column}
            seq={open.seq}
            changedAt={s.changed?.file === open.file ? s.changed.at : undefined}
            diagnostics={marks}
            onOpenProblem={toProblem}
          />
        )}
      </section>
      {folded && (
        <div class="panel-strip panel-strip-end">
          <button type="button" aria-label={`Expand the source view of ${open.relative}`} aria-expanded="false" aria-controls="source-pane" onClick={() => setPanels({ sourceFolded: false })}>
            Source
          </button>
        </div>
      )}
    </>
  );
}

// Unsaved text kept in this tab from before a reload, offered back once.
export function KeptTextOffer() {
  const s = useStore(sourceStore);
  const a = useStore(app);
  const [kept, setKept] = useState<KeptBuffer[]>(() => keptBuffers());
  const shown = kept.filter((k) => k.file !== s.open?.file && !s.dirty.includes(k.file));
  if (shown.length === 0 || a.files.length === 0) return null;
  return (
    <div class="banner kept-text" role="status">
      {shown.map((k) => (
        <span key={k.file}>
          {`Unsaved text of ${k.relative} from before the reload is kept in this tab. `}
          <button type="button" onClick={() => showSource(k.file, k.relative)}>
            Open it
          </button>{' '}
          <button
            type="button"
            class="link"
            onClick={() => {
              dropBuffer(k.file);
              setKept(keptBuffers());
            }}
          >
            Discard it
          </button>
        </span>
      ))}
    </div>
  );
}

// A warning before the tab closes or reloads over unsaved text; the text is
// kept in sessionStorage either way.
export function useUnsavedWarning(): void {
  useEffect(() => {
    const onLeave = (e: BeforeUnloadEvent): void => {
      if (!isDirty()) return;
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onLeave);
    return () => window.removeEventListener('beforeunload', onLeave);
  }, []);
}

function isEditable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  return !!el && (el.isContentEditable || el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
}

// Undo and Redo of saved changes, as buttons and as Ctrl+Z, Ctrl+Shift+Z
// and Ctrl+Y outside text fields (the editor handles its own keys).
export function UndoRedo() {
  const st = useStore(stepsStore);
  useStore(sourceStore);
  useStore(app);
  const [busy, setBusy] = useState(false);
  const run = async (direction: 'undo' | 'redo'): Promise<void> => {
    setBusy(true);
    await takeStep(direction);
    setBusy(false);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || isEditable(e.target)) return;
      const k = e.key.toLowerCase();
      const direction = k === 'z' ? (e.shiftKey ? 'redo' : 'undo') : k === 'y' ? 'redo' : undefined;
      if (!direction) return;
      e.preventDefault();
      void run(direction);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const u = choice('undo');
  const r = choice('redo');
  return (
    <span class="undo-redo">
      <button type="button" onClick={() => void run('undo')} disabled={busy || !enabled(st, u, 'undo')} title={buttonTitle(u, 'undo')} aria-label={buttonTitle(u, 'undo')}>
        Undo
      </button>
      <button type="button" onClick={() => void run('redo')} disabled={busy || !enabled(st, r, 'redo')} title={buttonTitle(r, 'redo')} aria-label={buttonTitle(r, 'redo')}>
        Redo
      </button>
      <span class="undo-said" role="status" aria-live="polite">
        {st.said ?? ''}
      </span>
    </span>
  );
}
