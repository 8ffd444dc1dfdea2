// The page: status line, model tree, the open diagram and the Problems
// panel. Start-up reads health, project and manifest, then opens the
// diagram the address names, else the model's home, else the root file's
// general diagram.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { NOT_ANSWERING, messageText } from '../api/messages';
import { app, fileByRelative, graphKeyOf, loadDiagnostics, loadFileGraph, loadHealth, loadManifest, loadPlaceGraph, loadProject, notify, queryOf } from '../state/app';
import { badges, definitionOf, fileOfName, sortedProblems, warningProblems } from '../state/model';
import { useStore } from '../state/store';
import { pageTitle, parsePlace, placeSearch, sameDiagram, type Place } from '../state/url';
import type { Viewport } from '../diagram/viewport';
import type { ModelFile } from '../state/model';
import type { ManifestAnswer } from '../api/read';
import { behaviourKindOf, behaviourSubject, ibdContexts } from '../diagram/views';
import { viewKey } from '../arrange/names';
import { startHub, startWatch } from '../live/live';
import { DiagramView } from './DiagramView';
import { readArrangementAhead } from '../arrange/saver';
import { ListCommands } from './ListCommands';
import { MakeModel } from './ModelActions';
import { OpenDialog } from './OpenDialog';
import { Problems } from './Problems';
import { SequenceView } from './SequenceView';
import { TableView } from './TableView';
import { Tree } from './Tree';
import { ExportMenu } from '../browse/ExportMenu';
import { SearchBox } from '../browse/SearchBox';
import { loadSession, placeOfSession, SessionSaver, sessionOf } from '../browse/session';
import { DeclaredView } from '../views/DeclaredView';
import { openArrangement } from '../views/open';
import type { ExportTarget } from '../browse/links';
import { KeptTextOffer, showSource, SourcePane, UndoRedo, useUnsavedWarning } from '../source/Pane';
import { panels, panelStyle, setPanels } from './panels';
import { Splitter } from './Splitter';

export const NOT_IN_PROJECT = 'That file is not in this project';

// Where the model opens when the address names no diagram: its home when
// it has one (also under "whereIWas" while there is no last place to go
// back to), else the root file's general diagram.
export function homePlace(index: { rootFile: string; opensOn: string; home?: Record<string, unknown>; packages: { name: string; file: string; members: { fqn: string; file: string }[] }[] }): Place {
  const root: Place = { file: index.rootFile, kind: 'general', subject: '', arrangement: '', select: '' };
  const home = index.home;
  if (!home) return root;
  const subject = typeof home['subject'] === 'string' ? home['subject'] : '';
  const lens = typeof home['lens'] === 'string' ? home['lens'] : '';
  const rendering = typeof home['rendering'] === 'string' ? home['rendering'] : '';
  if (subject) {
    const file = fileOfName(index as never, subject) ?? index.rootFile;
    if (lens === 'state' || lens === 'activity') return { file, kind: lens, subject, arrangement: '', select: subject };
    return { file, kind: 'general', subject: '', arrangement: '', select: subject };
  }
  if (rendering) return { ...root, arrangement: rendering };
  return root;
}

// Asks for what a place draws: its arrangement, read while its graph
// loads, and the graph. Settles when the graph's answer is in.
function askFor(place: Place, file: ModelFile, onMaxDepth: (depth: number) => void): Promise<unknown> {
  if (place.kind !== 'table' && place.kind !== 'sequence') readArrangementAhead(file.path, place.arrangement || 'default');
  return loadPlaceGraph(place, file.path).then((r) => r?.maxDepth !== undefined && onMaxDepth(r.maxDepth));
}

// How often the page asks whether the engine is back while it is away.
const AWAY_POLL_MS = 500;

export function App() {
  const state = useStore(app);
  const [openDialog, setOpenDialog] = useState(false);
  const [problemsOpen, setProblemsOpen] = useState(true);
  const layout = useStore(panels);
  // The pan and zoom a reopened session kept, for its diagram's first view.
  const [keptView, setKeptView] = useState<{ place: Place; viewport: Viewport }>();
  const [maxDepth, setMaxDepth] = useState(0);
  // The place the start-up asked for before drawing the page around it.
  const askedAtStart = useRef<Place | undefined>(undefined);
  useUnsavedWarning();

  const go = (p: Place, push = true): void => {
    if (push) history.pushState(null, '', placeSearch(p));
    app.set({ place: p, notice: undefined });
  };

  // Start-up, as soon as the page is rendered rather than after its first
  // paint: the diagram waits on these answers.
  useLayoutEffect(() => {
    void (async () => {
      const fromUrl = parsePlace(location.search);
      // The address's diagram is asked for as soon as the manifest names
      // its file, before the page draws the model's tree.
      let asked: Promise<unknown> | undefined;
      const askEarly = (m: ManifestAnswer, files: ModelFile[]): void => {
        const file = m.status === 'ok' && fromUrl ? files.find((f) => f.relative === fromUrl.file) : undefined;
        if (!fromUrl || !file) return;
        askedAtStart.current = fromUrl;
        asked = askFor(fromUrl, file, setMaxDepth);
      };
      // Three independent questions, asked at once.
      const [, , m] = await Promise.all([loadHealth(), loadProject(), loadManifest(askEarly)]);
      if (m?.status !== 'ok') return;
      // "whereIWas": the place this model's last window kept, when its file
      // is still in the model.
      const kept = !fromUrl && m.index.opensOn === 'whereIWas' && m.index.rootFilePath ? await loadSession(m.index.rootFilePath) : undefined;
      const keptPlace = kept && fileByRelative(kept.file) ? placeOfSession(kept) : undefined;
      if (kept) setProblemsOpen(kept.panels.problems);
      const place = fromUrl ?? keptPlace ?? homePlace(m.index);
      if (keptPlace && place === keptPlace && kept?.viewport) setKeptView({ place: keptPlace, viewport: kept.viewport });
      // The graph is asked for now: drawing the page around it first
      // would only delay the question.
      const first = fileByRelative(place.file);
      if (first && !asked) {
        askedAtStart.current = place;
        asked = askFor(place, first, setMaxDepth);
      }
      go(place, false);
      if (!fromUrl) history.replaceState(null, '', placeSearch(place));
      // The model's problems are asked for once the diagram has its answer
      // (or after a second without one): asked together, both answers
      // arrive together, and rendering the problems can come first.
      await Promise.race([asked, new Promise((r) => setTimeout(r, 1000))]);
      const root = m.index.rootFilePath || app.get().files[0]?.path;
      if (root) await loadDiagnostics(root, m.root);
    })();
    const onPop = (): void => {
      const p = parsePlace(location.search);
      if (p) go(p, false);
    };
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, []);

  // Health: every 5 s until the language server runs, then every 30 s.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const tick = async (): Promise<void> => {
      const h = await loadHealth();
      timer = setTimeout(() => void tick(), h?.lsp === 'running' ? 30000 : 5000);
    };
    timer = setTimeout(() => void tick(), 5000);
    return () => clearTimeout(timer);
  }, []);

  // While the engine is away, its health is asked twice a second: the page
  // is back (the banner gone, the watch resumed) as soon as it answers.
  const gone = state.engineGone;
  useEffect(() => {
    if (!gone) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout>;
    const tick = async (): Promise<void> => {
      await loadHealth();
      if (!stopped && app.get().engineGone) timer = setTimeout(() => void tick(), AWAY_POLL_MS);
    };
    timer = setTimeout(() => void tick(), AWAY_POLL_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [gone]);

  // Live state: one watch per open model, on one of its .sysml files, and
  // the WebSocket for pushed diagnostics.
  const watchFile = state.files.find((f) => /\.sysml$/i.test(f.path))?.path;
  useEffect(() => (watchFile ? startWatch(watchFile) : undefined), [watchFile]);
  useEffect(() => {
    const hub = startHub();
    return () => hub.stop();
  }, []);

  // The open place's graph.
  const place = state.place;
  const file = place ? fileByRelative(place.file) : undefined;
  const { context, focusScope, focusSubject, depth } = queryOf(place);
  // Only the graph asked for this place draws it: while the next place's
  // answer is on its way the store still holds the last one, whose boxes
  // under this place's name would be another diagram (and what an export
  // of it would send).
  const graph = place && file && state.graphFor === graphKeyOf(place, file.path) ? state.graph : undefined;
  // Asked in the render that names the place, not a paint later (the
  // start-up's place was asked for already).
  useLayoutEffect(() => {
    if (!place || !file) return;
    const early = askedAtStart.current === place;
    askedAtStart.current = undefined;
    if (!early) askFor(place, file, setMaxDepth);
  }, [place?.file, place?.kind === 'model', place?.kind === 'focus', focusSubject, focusScope, depth, context, file?.path, state.files.length]);

  // The session: where this window is, saved a while after each change and
  // when the page goes away.
  const { selection, viewport } = useStore(openArrangement, ['selection', 'viewport']);
  const sessionFile = state.manifest?.status === 'ok' ? state.manifest.index.rootFilePath : '';
  const sessions = useMemo(() => (sessionFile ? new SessionSaver(sessionFile) : undefined), [sessionFile]);
  useEffect(() => {
    if (!sessions) return;
    const flush = (): void => void sessions.flush(true);
    window.addEventListener('pagehide', flush);
    return () => {
      window.removeEventListener('pagehide', flush);
      sessions.stop();
    };
  }, [sessions]);
  // Only what the user did is kept: nothing is written before a gesture.
  const [gestured, setGestured] = useState(false);
  useEffect(() => {
    // Captured: the canvas keeps its own pointer events to itself.
    // A wheel zooms a diagram: as much the user's doing as a click.
    const on = (): void => setGestured(true);
    const gestures = ['pointerdown', 'keydown', 'wheel'] as const;
    for (const g of gestures) window.addEventListener(g, on, { once: true, capture: true, passive: true });
    return () => {
      for (const g of gestures) window.removeEventListener(g, on, { capture: true });
    };
  }, []);
  useEffect(() => {
    if (gestured && sessions && place && file) sessions.change(sessionOf(place, { selection, problemsOpen, viewport }));
  }, [gestured, sessions, place, selection, problemsOpen, viewport]);
  const shownAsKept = keptView !== undefined && place !== undefined && sameDiagram(keptView.place, place);
  useEffect(() => {
    if (keptView && !shownAsKept) setKeptView(undefined);
  }, [place]);

  // The tree lists the diagrams of each file's own graph, hundreds in a
  // large model: that list follows the diagram's first frame instead of
  // delaying it. After a frame, not as an effect: an effect may run before
  // a frame that a long drawing held back.
  const [treeGraphs, setTreeGraphs] = useState(state.fileGraphs);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => setTreeGraphs(state.fileGraphs), 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [state.fileGraphs]);
  // An internal structure, the whole model or a focus view is drawn from
  // another graph than the file's own (which every other diagram reads):
  // the file's own is read for the tree and its warnings, again whenever
  // the model's diagnostics change.
  const otherGraph = place?.kind === 'ibd' || place?.kind === 'model' || place?.kind === 'focus';
  useEffect(() => {
    if (file && otherGraph) void loadFileGraph(file.path);
  }, [file?.path, otherGraph, state.diagnostics]);

  const index = state.manifest?.status === 'ok' ? state.manifest.index : undefined;
  const title = pageTitle(place, index?.modelName ?? '');
  useEffect(() => {
    document.title = title;
  }, [title]);
  // The warnings of what the open diagram was mapped from: the whole model
  // or a focus view's graph, else the file's own graph.
  const warningsGraph = place?.kind === 'model' || place?.kind === 'focus' ? graph : file ? state.fileGraphs[file.path] : undefined;
  const warned = useMemo(() => warningProblems(state.files, warningsGraph?.warnings ?? []), [warningsGraph, state.files]);
  const problems = useMemo(
    () => (state.diagnostics ? sortedProblems(state.files, { files: [...state.diagnostics.files, { path: '', relativePath: '', diagnostics: warned.located }] }) : warned.located),
    [state.diagnostics, state.files, warned],
  );
  const fileBadges = useMemo(() => badges(problems), [problems]);

  const follow = (nodeId: string, linkIndex: number): void => {
    const g = graph;
    if (!g || !index || !place) return;
    const node = g.nodes.find((n) => n.id === nodeId);
    if (!node) return;
    const link = node.links[linkIndex];
    if (!link) {
      // Without a link of its own a typed usage leads to its definition,
      // a node with internal parts to its internal structure.
      const definition = node.declaredType ? definitionOf(index, node.declaredType) : undefined;
      const ctx = ibdContexts(g).find((c) => c.node.id === nodeId);
      if (definition) go({ file: definition.file, kind: 'general', subject: '', arrangement: '', select: definition.fqn });
      else if (ctx) go({ file: place.file, kind: 'ibd', subject: ctx.context, arrangement: '', select: '' });
      return;
    }
    const target = link.targetFqn;
    const targetFile = fileOfName(index, target) ?? place.file;
    if (link.kind === 'state' || link.kind === 'activity') go({ file: targetFile, kind: link.kind, subject: target, arrangement: '', select: '' });
    else if (link.kind === 'sequence') go({ file: targetFile, kind: 'sequence', subject: link.label || target, arrangement: '', select: '' });
    else go({ file: targetFile, kind: 'general', subject: '', arrangement: '', select: target });
  };

  // A search hit opens its file's general diagram; one that only a state
  // or activity diagram draws moves on to that diagram once the graph is in.
  const [hit, setHit] = useState('');
  useEffect(() => {
    if (!hit || !place || !file || place.kind !== 'general' || place.select !== hit || !graph) return;
    setHit('');
    const node = graph?.nodes.find((n) => n.id === hit);
    const kind = node && behaviourKindOf(node.kind);
    if (!node || !kind) return;
    const there = { ...place, kind, subject: behaviourSubject(graph!, node) };
    history.replaceState(null, '', placeSearch(there));
    go(there, false);
  }, [hit, place, graph]);

  const onFocus = (fqn: string, scope: string): void => {
    if (place) go({ file: place.file, kind: 'focus', subject: `${scope}:${fqn}`, arrangement: place.arrangement, select: fqn });
  };

  let body;
  if (state.manifest?.status === 'no_manifest')
    body = (
      <div class="pad">
        <p>{`No model (kavor.manifest.json) under ${state.manifest.root}. Use Open to choose a model, or make this folder one.`}</p>
        <MakeModel
          root={state.manifest.root}
          onMade={() => {
            const m = app.get().manifest;
            if (m?.status !== 'ok') return;
            go(homePlace(m.index));
            if (m.index.rootFilePath) void loadDiagnostics(m.index.rootFilePath);
          }}
        />
      </div>
    );
  else if (state.manifest?.status === 'error') body = <p class="pad error">{state.manifest.message}</p>;
  else if (place && !file && index) body = <p class="pad error" role="alert">{NOT_IN_PROJECT}</p>;
  else if (place?.kind === 'view' && file) body = <DeclaredView file={file.path} view={place.subject} arrangement={place.arrangement} />;
  else if (!graph || !place || !file)
    body = <p class="pad muted">{state.loadingGraph ? 'Loading the diagram…' : state.graph ? 'This diagram is not drawn: the engine gave no graph for it (the notice above says why). Reload the page to try again.' : 'Loading the model…'}</p>;
  else if (place.kind === 'sequence') {
    const s = graph.sequences.find((x) => x.fqn === place.subject || x.name === place.subject);
    body = s ? (
      <>
        <ListCommands kind="sequence" file={file.path} graph={graph} viewKey={viewKey('sequence', s.fqn || s.name)!} subject={s.fqn} ends={s.participants.map((p) => ({ fqn: `${s.fqn}::${p}`, name: p }))} />
        <SequenceView sequence={s} file={file.path} viewKey={viewKey('sequence', s.fqn || s.name)!} arrangement={place.arrangement} initialView={shownAsKept ? keptView.viewport : undefined} />
      </>
    ) : (
      <p class="pad error">{`This file has no sequence named ${place.subject}.`}</p>
    );
  } else if (place.kind === 'table')
    body = (
      <>
        <ListCommands
          kind="table"
          file={file.path}
          graph={graph}
          viewKey={viewKey('table', place.subject || place.file)!}
          subject={graph.nodes.find((n) => n.kind === 'package')?.fqn ?? ''}
          ends={graph.nodes.filter((n) => n.kind !== 'package').map((n) => ({ fqn: n.fqn || n.id, name: n.name }))}
        />
        <TableView
          graph={graph}
          file={file.path}
          viewKey={viewKey('table', place.subject || place.file)!}
          arrangement={place.arrangement}
          onSelect={(id) => go({ ...place, kind: 'general', select: id })}
        />
      </>
    );
  else
    body = (
      <DiagramView
        file={file.path}
        graph={graph}
        kind={place.kind}
        subject={place.subject}
        arrangement={place.arrangement}
        modelName={index?.modelName ?? ''}
        select={place.select}
        onFollow={follow}
        onArrangement={(name) => go({ ...place, arrangement: name === 'default' ? '' : name })}
        onFocus={onFocus}
        initialView={shownAsKept ? keptView.viewport : undefined}
      />
    );

  const depthSlider = place?.kind === 'model' && maxDepth > 0 && (
    <label class="depth">
      {`Depth ${depth ?? maxDepth}`}
      <input
        type="range"
        min={0}
        max={maxDepth}
        value={depth ?? maxDepth}
        onChange={(e) => {
          const v = Number((e.target as HTMLInputElement).value);
          go({ ...place, subject: v >= maxDepth ? '' : String(v) }, false);
          history.replaceState(null, '', placeSearch({ ...place, subject: v >= maxDepth ? '' : String(v) }));
        }}
      />
    </label>
  );
  const h = state.health;
  const exportTarget: ExportTarget | undefined =
    place && file
      ? {
          file: file.path,
          kind: place.kind,
          subject: place.kind === 'sequence' ? (graph?.sequences.find((x) => x.fqn === place.subject || x.name === place.subject)?.name ?? place.subject) : place.subject,
          arrangement: place.arrangement,
          viewKey: place.kind === 'general' || place.kind === 'view' ? undefined : viewKey(place.kind, place.subject, index?.modelName ?? ''),
          packageOverview: place.kind === 'general' ? (graph?.nodes.some((n) => n.kind === 'package') ?? false) : undefined,
        }
      : undefined;
  return (
    <div class={`app${layout.problems ? ' problems-sized' : ''}`} style={panelStyle(layout)}>
      <header class="top">
        <h1>{index ? `${index.modelName} ${index.version}` : 'Kavor'}</h1>
        {depthSlider}
        {place && <span class="where">{`${place.file} · ${place.kind}${place.subject ? `: ${place.subject}` : ''}`}</span>}
        {index && (
          <SearchBox
            file={file?.path ?? index.rootFilePath}
            onOpen={(h) => {
              setHit(h.id);
              go({ file: fileOfName(index, h.id) ?? place?.file ?? index.rootFile, kind: 'general', subject: '', arrangement: '', select: h.id });
            }}
          />
        )}
        {exportTarget && <ExportMenu target={exportTarget} />}
        <UndoRedo />
        <button type="button" onClick={() => setOpenDialog(true)} aria-label="Open another model">
          <svg class="icon" aria-hidden="true">
            <use href="/icons.svg#i-open" />
          </svg>
          Open…
        </button>
      </header>
      {state.notice && (
        <div class="banner warning" role="alert">
          {messageText(state.notice)}
          <button type="button" class="link" onClick={() => notify(undefined)} aria-label="Dismiss">
            Dismiss
          </button>
        </div>
      )}
      {state.engineGone && <div class="banner warning" role="alert">{NOT_ANSWERING}</div>}
      <KeptTextOffer />
      <div class="main">
        {layout.treeFolded && (
          <div class="panel-strip">
            <button type="button" aria-label="Expand the model tree" aria-expanded="false" aria-controls="model-tree" onClick={() => setPanels({ treeFolded: false })}>
              Model
            </button>
          </div>
        )}
        <nav id="model-tree" class="side" aria-label="Model tree" hidden={layout.treeFolded}>
          <div class="panel-head">
            <span>Model</span>
            <button type="button" class="fold" aria-label="Collapse the model tree" aria-expanded="true" aria-controls="model-tree" onClick={() => setPanels({ treeFolded: true })}>
              «
            </button>
          </div>
          {index && <Tree index={index} files={state.files} badges={fileBadges} graphs={treeGraphs} place={place} onOpen={(p) => go(p)} onSource={(f) => showSource(f.path, f.relative)} />}
          {index && index.warnings.length > 0 && (
            <ul class="index-warnings">
              {index.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          )}
        </nav>
        {!layout.treeFolded && <Splitter panel="tree" label="Resize the model tree" grows="right" controls="model-tree" value={layout.tree || 280} />}
        <main class="content">{body}</main>
        <SourcePane />
      </div>
      <footer class="bottom">
        <button
          type="button"
          class="link"
          aria-expanded={problemsOpen}
          aria-controls="problems-panel"
          title={`${problemsOpen ? 'Collapse' : 'Expand'} the Problems panel`}
          onClick={() => setProblemsOpen(!problemsOpen)}
        >
          {state.diagnostics ? `Problems (${problems.length + warned.model.length})` : 'Problems (not checked yet)'}
        </button>
        <span class="status-line" data-lsp={state.engineGone ? '' : (h?.lsp ?? '')}>
          {state.engineGone ? 'Engine: away' : h ? `Language server: ${h.lsp} · version ${h.version}` : 'Checking the engine…'}
        </span>
      </footer>
      {problemsOpen && <Splitter panel="problems" label="Resize the Problems panel" grows="up" controls="problems-panel" value={layout.problems || 160} />}
      {problemsOpen && (
        <Problems
          problems={problems}
          warnings={warned.model}
          checked={state.diagnostics !== undefined}
          checking={state.checking}
          onOpen={(d) => go({ file: d.relativePath, kind: 'general', subject: '', arrangement: '', select: '' })}
          onSource={(d) => showSource(d.file || fileByRelative(d.relativePath)?.path || d.relativePath, d.relativePath, d.line, d.column)}
        />
      )}
      {openDialog && (
        <OpenDialog
          onClose={() => setOpenDialog(false)}
          onOpened={() => {
            setOpenDialog(false);
            const m = app.get().manifest;
            if (m?.status === 'ok') go(homePlace(m.index));
          }}
        />
      )}
    </div>
  );
}
