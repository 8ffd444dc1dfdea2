// One open diagram: its graph, automatic layout, saved arrangement and the
// canvas. Opening a diagram or laying it out writes nothing; a gesture does.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { savedContainerSizes, savedInnerPositions, savedPositions, savedColour, withPositions, type XY } from '../arrange/document';
import type { Clash } from '../arrange/merge';
import { viewKey, type ViewKind } from '../arrange/names';
import { ArrangementSaver, arrangementAlreadyRead, firstArrangement, loadArrangement, type ClashChoice, type SaveEvent } from '../arrange/saver';
import { withoutTransient } from '../arrange/merge';
import { messageText } from '../api/messages';
import type { Json } from '../api/read';
import type { Graph } from '../diagram/graph';
import { everyBoxSaved, parentOf, placeBoxes, quickPlacement } from '../diagram/place';
import { allBoxes, behaviourDiagram, generalDiagram, ibdDiagram, type DiagramSpec } from '../diagram/views';
import { layouts } from '../routing/client';
import { whenSettled } from '../diagram/drag';
import type { Placed } from '../routing/protocol';
import type { Viewport } from '../diagram/viewport';
import { layoutBoxes, layoutLinks } from '../routing/request';
import { currentRoutes, layoutState, useRoutedConnectors } from '../routing/routed';
import { announceSave } from '../live/live';
import { app } from '../state/app';
import { useStore } from '../state/store';
import { Canvas } from './Canvas';
import { ClashDialog } from './ClashDialog';
import { Properties } from './Properties';
import { showDeclaration } from '../source/locate';
import { SaveAsDialog } from './SaveAsDialog';
import { call, withQuery } from '../api/http';
import { isObject, strings } from '../api/read';
import { defaultStyle, elementStyles, lockedIds, notes, styleOf, withNote } from '../arrange/presentation';
import { loadDiagnostics, loadGraph, loadManifest, loadModelGraph, loadProjection, fileByRelative } from '../state/app';
import { isPaletteKind } from '../modeller/palette';
import { fileOfName } from '../state/model';
import { HomeActions, homeOf } from './ModelActions';
import type { Placement } from '../modeller/drafts';
import { stepsStore, type Placement as StepPlacement } from '../state/steps';
import type { CommandRequest } from '../modeller/CommandBar';
import { boxesAt, draftAt, hasStoredDrafts, placeDraft, sessionFor, type Surface } from '../modeller/session';
import { ArrangementMenu } from '../views/ArrangementMenu';
import { arrangementDirty, openArrangement } from '../views/open';
import { lossesHere, type Loss } from '../views/arrangements';
import { RestampButton, StaleNote } from '../views/Restamp';
import { FocusButton } from '../browse/FocusButton';

// Shared empty values: the canvas draws again only when its input changes.
const NO_ROUTES: Record<string, [number, number][]> = {};
const NOTHING_UNSAVED = new Set<string>();

export const STRAIGHT_NOTE = 'Connectors are drawn straight: this diagram is too dense to route quickly.';
export const UNREADABLE_ARRANGEMENT =
  'The saved arrangement could not be read, so it is shown laid out automatically. The file is kept as it is.';

function specFor(graph: Graph, kind: ViewKind, subject: string): DiagramSpec {
  if (kind === 'state' || kind === 'activity') return behaviourDiagram(graph, kind, subject);
  if (kind === 'ibd') return ibdDiagram(graph, subject);
  return { ...generalDiagram(graph), kind };
}

export interface DiagramViewProps {
  file: string;
  graph: Graph;
  kind: ViewKind;
  subject: string;
  arrangement: string;
  modelName: string;
  select: string;
  onFollow(nodeId: string, linkIndex: number): void;
  onArrangement(name: string): void;
  // Opens the part of the model around an element.
  onFocus?(fqn: string, scope: string): void;
  // The pan and zoom to open with (the session's), else the diagram is fitted.
  initialView?: Viewport;
}

const lensOf: Record<ViewKind, string> = {
  general: 'structure',
  model: 'structure',
  ibd: 'structure',
  state: 'state',
  activity: 'activity',
  sequence: 'sequence',
  table: 'table',
  focus: 'structure',
  view: 'structure',
};

const sameIds = (a: readonly string[], b: readonly string[]): boolean => a.length === b.length && a.every((id, i) => id === b[i]);

export function DiagramView(props: DiagramViewProps) {
  const { graph, kind, subject } = props;
  const spec = useMemo(() => specFor(graph, kind, subject), [graph, kind, subject]);
  const key = viewKey(kind, subject, props.modelName);
  const view = props.arrangement || 'default';
  const [auto, setAuto] = useState<{ boxes: Record<string, Placed>; routes: Record<string, [number, number][]> } | undefined>();
  const [straight, setStraight] = useState(false);
  // The layout of the current graph has not answered yet.
  const [laying, setLaying] = useState(true);
  // The arrangement read while the graph loaded, when it is already in:
  // then the diagram is drawn in this very render.
  const [early] = useState(() => arrangementAlreadyRead(props.file, view));
  const [doc, setDoc] = useState<Json>(early?.document ?? { version: 2, nodes: {} });
  const [selection, setSelection] = useState<string[]>(props.select ? [props.select] : []);
  const [status, setStatus] = useState('');
  // "Applied: …" tells of the last change: once Undo or Redo takes a step,
  // it no longer does.
  const taken = useStore(stepsStore).taken ?? 0;
  useEffect(() => setStatus((s) => (s.startsWith('Applied: ') ? '' : s)), [taken]);
  const [unreadable, setUnreadable] = useState(false);
  const [clash, setClash] = useState<{ clashes: Clash[]; decide: (c: ClashChoice) => void } | undefined>();
  const saver = useRef<ArrangementSaver | undefined>(undefined);
  const { hint } = useStore(app, ['hint']);
  const [names, setNames] = useState<string[]>([]);
  // "clash": saving this window's side of a clash under a new name; the
  // clash stays open until that save succeeds.
  const [saveAs, setSaveAs] = useState<false | 'plain' | 'clash'>(false);
  const [refused, setRefused] = useState(false);

  // The model's saved arrangements, for the picker.
  useEffect(() => {
    void call(withQuery('/api/renderings', { file: props.file })).then((a) => {
      if (a.kind === 'answer' && a.status === 200 && isObject(a.body)) setNames(strings(a.body, 'renderings'));
    });
  }, [props.file, saveAs, view]);
  const [reread, setReread] = useState(0);
  // Nothing is drawn before the arrangement is read (or found unreadable),
  // so boxes never jump from the automatic layout to their saved places.
  const [arranged, setArranged] = useState(early !== undefined);
  const arrangementOf = useRef('');
  // Drawn from the arrangement read ahead: its first read does not hide the diagram again.
  const drawnEarly = useRef(early ? `${props.file}\n${view}` : '');
  // Counts saves, and reads of the arrangement again, so the
  // stale-arrangement note is checked again against the window's new copy.
  const [savedTick, setSavedTick] = useState(0);
  const [readTick, setReadTick] = useState(0);

  // An unchanged selection keeps its array, so the drawing is not rendered
  // again just after it is first drawn.
  useEffect(() => {
    const next = props.select ? [props.select] : [];
    setSelection((s) => (sameIds(s, next) ? s : next));
  }, [props.select, spec]);

  // Automatic layout, in the worker; an answer for an older graph is
  // dropped, and one that comes while a box is being moved waits for the drop.
  useEffect(() => {
    let live = true;
    setStraight(false);
    setLaying(true);
    void layouts()
      .layout({ direction: spec.direction, boxes: layoutBoxes(spec), links: layoutLinks(spec) })
      .then((outcome) =>
        whenSettled(() => {
          if (!live || !outcome) return;
          setLaying(false);
          // A worker that gave up leaves the boxes where they are drawn.
          if (outcome.kind === 'done') setAuto({ boxes: outcome.answer.boxes, routes: outcome.answer.routes });
          else setStraight(true);
        }),
      );
    return () => {
      live = false;
    };
  }, [spec]);

  // The arrangement: loaded once per file and name; kept across refetches
  // of the graph.
  useEffect(() => {
    let live = true;
    setUnreadable(false);
    if (arrangementOf.current !== `${props.file}\n${view}` && drawnEarly.current !== `${props.file}\n${view}`) setArranged(false);
    drawnEarly.current = '';
    // Read again after another window saved: a change this window makes
    // meanwhile goes to the saver it has (`current` is then another
    // document), and must not be drawn over by what was read.
    const rereading = arrangementOf.current === `${props.file}\n${view}` ? saver.current : undefined;
    const shownBefore = rereading?.current;
    const onEvent = (e: SaveEvent, from: ArrangementSaver): void => {
      setRefused(e.kind === 'refused' || e.kind === 'offline');
      if (e.kind === 'saved') {
        setStatus(e.merged ? 'Another window saved this arrangement; your changes were applied on top of it.' : 'Arrangement saved');
        // What was saved holds the other window's changes too: draw them.
        if (e.merged && saver.current === from) setDoc(from.current);
        setSavedTick((n) => n + 1);
        announceSave(props.file, view);
      }
      else if (e.kind === 'refused') setStatus(messageText(e.message));
      else if (e.kind === 'offline') setStatus('Not saved yet — nothing is lost: your arrangement is kept here and saved when the engine is back.');
    };
    const ask = (clashes: Clash[]): Promise<ClashChoice> =>
      new Promise((resolve) => setClash({ clashes, decide: (c) => (setClash(undefined), resolve(c)) }));
    // The first read of a diagram's arrangement takes the one read ahead.
    void (arrangementOf.current !== `${props.file}\n${view}` ? firstArrangement : loadArrangement)(props.file, view).then(({ loaded, answer }) => {
      if (!live) return;
      // This window's next save merges its change with the other window's.
      if (rereading && saver.current === rereading && rereading.current !== shownBefore) return;
      arrangementOf.current = `${props.file}\n${view}`;
      setArranged(true);
      if (!loaded) {
        const code = answer.kind === 'answer' && typeof (answer.body as { status?: unknown })?.status === 'string' ? (answer.body as { status: string }).status : '';
        if (code === 'layout_failed') setUnreadable(true);
        else setStatus(messageText({ what: 'The saved arrangement could not be loaded.', kept: 'The diagram is laid out automatically.', next: 'Reload to try again.' }));
        saver.current = undefined;
        setDoc({ version: 2, nodes: {} });
        return;
      }
      const made: ArrangementSaver = new ArrangementSaver(props.file, view, loaded, (e) => onEvent(e, made), undefined, ask);
      saver.current = made;
      saver.current.watch((dirty) => arrangementDirty.set({ dirty }));
      setDoc(loaded.document);
      if (rereading) setReadTick((n) => n + 1);
    });
    const onSaveKey = (e: KeyboardEvent): void => {
      if ((e.ctrlKey || e.metaKey) && e.key === 's') {
        e.preventDefault();
        void saver.current?.save();
      }
    };
    window.addEventListener('keydown', onSaveKey);
    return () => {
      live = false;
      window.removeEventListener('keydown', onSaveKey);
      void saver.current?.save();
    };
  }, [props.file, view, reread]);

  // Another window saved this arrangement: read it again, unless this
  // window holds changes of its own (its next save merges them).
  useEffect(() => {
    if (!hint || hint.file !== props.file || hint.view !== view) return;
    if (saver.current?.dirty) return;
    setReread((n) => n + 1);
  }, [hint]);

  const saved = useMemo(
    () => ({ free: savedPositions(doc, key), inner: savedInnerPositions(doc, key), sizes: savedContainerSizes(doc, key) }),
    [doc, key],
  );
  // The diagram is drawn as soon as its arrangement is read: saved boxes
  // where they were saved, the others where the quick placement puts them
  // until the automatic layout answers. A diagram whose every box has a
  // saved place does not move then: the layout only brings the routes of
  // connectors whose boxes sit where it would put them.
  const allSaved = useMemo(() => everyBoxSaved(spec.boxes, saved), [spec, saved]);
  const quick = useMemo(() => (allSaved ? {} : quickPlacement(spec)), [spec, allSaved]);
  // With every box saved, the layout's answer changes no place: the boxes
  // stay as they are and are not routed again when it comes.
  const autoBoxes = allSaved ? undefined : auto?.boxes;
  const { placed, unsaved } = useMemo(
    () => (arranged ? placeBoxes(spec.boxes, autoBoxes ?? quick, saved) : { placed: {}, unsaved: new Set<string>() }),
    [arranged, autoBoxes, quick, saved, spec],
  );
  // Routes hold while both ends of a connector stay where they were
  // computed; an edge of a box moved since is drawn straight until the
  // routing worker answers for the new places. Boxes of the quick placement
  // are not routed: the layout moves them soon.
  const { routed, asking: routing } = useRoutedConnectors(spec, placed, arranged && (auto !== undefined || allSaved));
  // Once the router has answered for a diagram whose every box is saved,
  // the layout's routes add nothing (its places are not used), and its late
  // answer must not draw every connector again.
  const elkRoutes = allSaved && routed ? undefined : auto;
  const routes = useMemo(() => currentRoutes(spec.edges, placed, [routed, elkRoutes]), [elkRoutes, routed, placed, spec]);
  const layout = layoutState({ allSaved, routed: routed !== undefined, routing, laying, straight });
  const colours = useMemo(() => {
    const out = new Map<string, string>();
    for (const b of allBoxes(spec.boxes)) {
      const c = savedColour(doc, key, b.id);
      if (c) out.set(b.id, c);
    }
    return out;
  }, [doc, key, spec]);

  // The position of every box of the diagram as `target` places it, and
  // where the boxes without a saved place were drawn before (`placed`).
  const positionsOf = (target: Record<string, Placed>) => {
    const free = new Map<string, XY>();
    const inner = new Map<string, XY>();
    const sizes = new Map<string, { width: number; height: number }>();
    const drawnFree = new Map<string, XY>();
    const drawnInner = new Map<string, XY>();
    const drawnSizes = new Map<string, { width: number; height: number }>();
    for (const b of allBoxes(spec.boxes)) {
      const p = target[b.id];
      const before = placed[b.id];
      if (!p || !before) continue;
      const parent = parentOf(spec.boxes, b.id);
      const isInner = parent !== undefined && target[parent.id] !== undefined;
      if (isInner) {
        inner.set(b.id, { x: p.x - target[parent.id]!.x, y: p.y - target[parent.id]!.y });
        if (!saved.inner.has(b.id)) drawnInner.set(b.id, { x: before.x - placed[parent.id]!.x, y: before.y - placed[parent.id]!.y });
      } else {
        free.set(b.id, { x: p.x, y: p.y });
        if (!saved.free.has(b.id)) drawnFree.set(b.id, { x: before.x, y: before.y });
      }
      if (b.container) {
        sizes.set(b.id, { width: p.width, height: p.height });
        if (!saved.sizes.has(b.id)) drawnSizes.set(b.id, { width: before.width, height: before.height });
      }
    }
    return { free, inner, sizes, drawn: withPositions({}, key, drawnFree, drawnInner, drawnSizes) };
  };

  // Moving a box saves a position for every box of the diagram, so the
  // diagram looks the same when it is opened again.
  const onMove = (id: string, x: number, y: number): void => {
    const s = saver.current;
    if (!s || unreadable) {
      setStatus(unreadable ? UNREADABLE_ARRANGEMENT : 'This arrangement cannot be saved; your change is shown here only.');
    }
    const { free, inner, sizes, drawn } = positionsOf({ ...placed, [id]: { ...placed[id]!, x, y } });
    const next = withPositions(s ? s.current : doc, key, free, inner, sizes);
    setDoc(next);
    if (s && !unreadable) {
      setStatus('Saving…');
      s.change(next, drawn);
    }
  };

  // After an applied change: the new elements go where their drafts were
  // drawn, with every other box kept where it is; when the engine moved
  // arrangement keys (a rename), the arrangement is read again first.
  const placeApplied = async (list: Placement[], rewritten: boolean): Promise<StepPlacement[] | undefined> => {
    const s = saver.current;
    if (!s || unreadable) return undefined;
    if (rewritten) {
      const { loaded } = await loadArrangement(props.file, view);
      if (!loaded) return undefined;
      s.base = loaded.document;
      s.current = structuredClone(loaded.document);
      s.sha256 = loaded.sha256;
      setDoc(s.current);
    }
    if (!list.length) return [];
    const at = rewritten ? { free: new Map<string, XY>(), inner: new Map<string, XY>(), sizes: new Map(), drawn: {} } : positionsOf(placed);
    const added: StepPlacement[] = [];
    for (const p of list) {
      const frame = p.frame ? placed[p.frame] : undefined;
      const xy = frame ? { x: p.x - frame.x, y: p.y - frame.y } : { x: p.x, y: p.y };
      (frame ? at.inner : at.free).set(p.id, xy);
      added.push({ file: props.file, arrangement: props.arrangement, viewKey: key, id: p.id, ...xy, inner: frame !== undefined });
    }
    const next = withPositions(s.current, key, at.free, at.inner, at.sizes);
    setDoc(next);
    s.change(next, at.drawn);
    await s.save();
    return s.dirty ? undefined : added;
  };

  // The arrangement tools and the modeller's commands live in the
  // modeller script, loaded on first use (or at once when this diagram has
  // drafts kept from before).
  const [modeller, setModeller] = useState<typeof import('../modeller/index') | undefined>();
  const loadModeller = (): Promise<typeof import('../modeller/index')> => import('../modeller/index').then((m) => (setModeller(m), m));
  const [arranging, setArranging] = useState(false);
  const [creating, setCreating] = useState(false);
  const openTools = (): void => {
    setArranging(true);
    void loadModeller();
  };
  const session = useMemo(() => sessionFor(props.file, key), [props.file, key]);
  useEffect(() => {
    if (hasStoredDrafts(props.file, key)) void loadModeller();
  }, [session]);
  // A selected element's commands (rename, delete, move) are in the same
  // script: it loads as soon as something is selected, so they show without
  // the palette or a key having been used first. Loaded when the browser is
  // idle: a press that selects may start a drag, which it must not slow.
  const commandsWanted = selection.length === 1 && isPaletteKind(kind);
  useEffect(() => {
    if (!commandsWanted || modeller) return undefined;
    const idle = requestIdleCallback(() => void loadModeller(), { timeout: 500 });
    return () => cancelIdleCallback(idle);
  }, [commandsWanted]);
  const surface: Surface = useMemo(() => {
    // On an internal structure, ids are the diagram's own: an element is
    // written as the context definition's name and its own.
    const frame = spec.boxes.find((b) => b.container && kind === 'ibd');
    const context = frame ? frame.node.fqn || subject : subject;
    return {
      spec,
      placed,
      fqnOf: (b) => b.node.fqn || (kind !== 'ibd' ? b.id : b === frame ? context : `${context}::${b.node.name}`),
    };
  }, [spec, placed, kind, subject]);
  const [request, setRequest] = useState<CommandRequest | undefined>();
  const ask = (op: CommandRequest['op'], id: string, owner?: string, end?: CommandRequest['end']): void => {
    void loadModeller().then(() => setRequest({ n: (request?.n ?? 0) + 1, op, id, owner, end }));
  };
  const onPick = (at: { x: number; y: number }): boolean => {
    const st = session.store.get();
    if (st.armed) {
      placeDraft(session, surface, st.armed, at);
      return true;
    }
    const d = draftAt(st.drafts, at);
    if (d) {
      session.store.set({ editing: { id: d.id, fresh: false } });
      return true;
    }
    return false;
  };
  const onAltDrop = (id: string, at: { x: number; y: number }): void => {
    const { box } = boxesAt({ ...surface, placed: Object.fromEntries(Object.entries(placed).filter(([k]) => k !== id && !isWithin(k, id))) }, at);
    if (box) ask('reparent', id, surface.fqnOf(box));
  };
  // Dragging a relation's end onto another box reconnects it (while the
  // palette is open, as the Reconnect… button).
  const reconnectable = useMemo(
    () => (modeller && creating ? new Set(modeller.reconnectableEdges(spec.edges, kind).map((e) => e.id)) : undefined),
    [modeller, creating, spec, kind],
  );
  const onEndDrop = (edgeId: string, end: 'source' | 'target', at: { x: number; y: number }): void => {
    const { box } = boxesAt(surface, at);
    const e = spec.edges.find((x) => x.id === edgeId);
    if (!box || !e || box.id === (end === 'source' ? e.source : e.target)) return;
    ask('reconnect', edgeId, box.id, end);
  };
  const isWithin = (candidate: string, id: string): boolean => {
    for (let p = parentOf(spec.boxes, candidate); p; p = parentOf(spec.boxes, p.id)) if (p.id === id) return true;
    return false;
  };
  const onDiagramKey = (e: KeyboardEvent): void => {
    if (!(e.target instanceof Element) || !e.target.closest('svg.diagram') || selection.length !== 1) return;
    if (e.key === 'F2') ask('rename', selection[0]!);
    else if (e.key === 'Delete') ask('delete', selection[0]!);
    else return;
    e.preventDefault();
  };
  const index = app.get().manifest?.status === 'ok' ? (app.get().manifest as { index: import('../api/read').ModelIndex }).index : undefined;
  const declaringFile = (fqn: string): string => {
    if ((kind !== 'model' && kind !== 'focus') || !index) return props.file;
    const rel = fileOfName(index, fqn);
    return (rel && fileByRelative(rel)?.path) || props.file;
  };
  const afterApply = async (): Promise<void> => {
    await loadManifest();
    if (kind === 'model') await loadModelGraph(props.file);
    else if (kind === 'focus') await loadProjection(props.file, subject.slice(subject.indexOf(':') + 1), subject.slice(0, Math.max(0, subject.indexOf(':'))));
    else await loadGraph(props.file, kind === 'ibd' ? subject : '');
    await loadDiagnostics(props.file);
  };
  const firstPackage = graph.nodes.find((n) => n.kind === 'package')?.fqn ?? '';
  const diagramSubject = kind === 'ibd' ? surface.fqnOf(spec.boxes.find((b) => b.container) ?? spec.boxes[0]!) : kind === 'state' || kind === 'activity' ? subject : '';
  // A change made with a tool: applied to what the saver holds, which may
  // already carry another window's entries merged in.
  const current = (): Json => (saver.current ? saver.current.current : doc);
  const arrange = (next: Json): void => {
    setDoc(next);
    if (saver.current && !unreadable) {
      setStatus('Saving…');
      saver.current.change(next);
    }
  };
  const styles = useMemo(() => {
    const own = elementStyles(doc, key);
    const fallback = defaultStyle(doc, key);
    return new Map(allBoxes(spec.boxes).map((b) => [b.id, styleOf(own.get(b.id), fallback)]));
  }, [doc, key, spec]);
  const shownNotes = useMemo(() => notes(doc, key), [doc, key]);
  const locked = useMemo(() => lockedIds(doc), [doc]);
  // The middle of what the canvas shows, where a new element or note goes.
  // It is read when a command places one, not drawn: the canvas reports it
  // on every pan and zoom, and when it first opens, where drawing the whole
  // view again for it would come before the first paint.
  const centre = useRef({ x: 200, y: 200 });
  const centreOf = (): { x: number; y: number } => centre.current;

  const selected = selection.length === 1 ? graph.nodes.find((n) => n.id === selection[0]) : undefined;
  // What export and the session need of this diagram. Export draws what
  // is on screen: the latest places are read when it asks.
  const screen = useRef<() => Json | undefined>(() => undefined);
  screen.current = () => {
    if (!arranged || !Object.keys(placed).length) return undefined;
    const { free, inner, sizes } = positionsOf(placed);
    return withPositions(withoutTransient(current()), key, free, inner, sizes);
  };
  useEffect(() => {
    openArrangement.set({
      current: {
        file: props.file,
        view,
        get dirty() {
          return saver.current?.dirty ?? false;
        },
        save: async () => void (await saver.current?.save()),
        screen: () => screen.current(),
      },
    });
    return () => openArrangement.set({ current: undefined, viewport: undefined });
  }, [props.file, view]);
  useEffect(() => {
    if (!sameIds(openArrangement.get().selection, selection)) openArrangement.set({ selection });
  }, [selection]);
  const readAgain = (): void => setReread((n) => n + 1);
  const restampProps = {
    file: props.file,
    view,
    sha256: () => saver.current?.sha256,
    flush: async () => void (await saver.current?.save()),
    // A stamp rewrites the file: read either way.
    onStamped: readAgain,
    reread: readAgain,
    onLosses: (losses: Loss[]) => {
      const here = lossesHere(losses, key);
      setSelection(graph.nodes.filter((n) => here.has(n.id)).map((n) => n.id));
    },
  };
  const stale = useMemo(() => {
    const ids = new Set(graph.nodes.map((n) => n.id));
    return [...saved.free.keys(), ...saved.inner.keys()].filter((id) => !ids.has(id));
  }, [saved, graph]);

  return (
    <div class="diagram-view" data-layout={layout} data-diagram={props.subject ? `${props.kind}:${props.subject}` : props.kind}>
      {unreadable && (
        <div class="banner warning" role="status">
          {UNREADABLE_ARRANGEMENT}
        </div>
      )}
      {layout === 'straight' && <div class="banner" role="status">{STRAIGHT_NOTE}</div>}
      {stale.length > 0 && kind !== 'general' && (
        <div class="banner" role="status">
          {`Saved places of elements this diagram no longer has: ${stale.join(', ')}`}
          <RestampButton {...restampProps} />
        </div>
      )}
      <StaleNote {...restampProps} tick={`${savedTick} ${readTick}`} graph={graph} />
      <div class="arrange-tools" role="toolbar" aria-label="Arrangement">
        <label>
          {'Arrangement '}
          <select value={view} onChange={(e) => props.onArrangement((e.target as HTMLSelectElement).value)}>
            {[...new Set(['default', view, ...names])].map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={() => setSaveAs('plain')}>
          Save as…
        </button>
        <ArrangementMenu
          file={props.file}
          view={view}
          flush={async () => void (await saver.current?.save())}
          saving={(on) => saver.current && (saver.current.disabled = !on)}
          onOpen={props.onArrangement}
        />
        {props.onFocus && selected && <FocusButton fqn={selected.fqn} onFocus={(scope) => props.onFocus?.(selected.fqn, scope)} />}
        <button type="button" onClick={openTools} aria-expanded={arranging}>
          <svg class="icon" aria-hidden="true">
            <use href="/icons.svg#i-palette" />
          </svg>
          Arrange
        </button>
        {isPaletteKind(kind) && (
          <button
            type="button"
            aria-expanded={creating}
            onClick={() => {
              setCreating(!creating);
              void loadModeller();
            }}
          >
            Create
          </button>
        )}
        {index && isPaletteKind(kind) && (
          <HomeActions root={index.root} home={homeOf(kind, kind === 'general' ? (selected?.fqn ?? firstPackage) : diagramSubject, props.arrangement)} onStatus={setStatus} />
        )}
        {modeller && arranging && <modeller.ArrangeTools doc={current()} viewKey={key} selection={selection} centreOf={centreOf} onChange={arrange} onSelect={setSelection} />}
      </div>
      {!modeller && commandsWanted && (
        <div class="command-bar">
          <p class="muted" role="status">
            Loading the commands…
          </p>
        </div>
      )}
      {modeller && (
        <modeller.CommandBar
          session={session}
          surface={surface}
          graph={graph}
          kind={kind}
          palette={creating}
          file={props.file}
          declaringFile={declaringFile}
          diagramSubject={diagramSubject}
          firstPackage={firstPackage}
          selection={selection}
          centreOf={centreOf}
          request={request}
          place={placeApplied}
          keyOf={(fqn) => (kind === 'ibd' ? `ibd::${subject}::${fqn.slice(fqn.lastIndexOf('::') + 2)}` : fqn)}
          onApplied={() => void afterApply()}
          onStatus={setStatus}
        />
      )}
      <div class="diagram-body" onKeyDown={onDiagramKey}>
        {arranged ? (
          <Canvas
            spec={spec}
            placed={placed}
            routes={layout === 'straight' ? NO_ROUTES : routes}
            refit={auto}
            colours={colours}
            styles={styles}
            notes={shownNotes}
            locked={locked}
            onMoveNote={(id, x, y) => arrange(withNote(current(), key, id, { x, y }))}
            onCentre={(c) => (centre.current = c)}
            selection={selection}
            unsaved={saved.free.size || saved.inner.size ? unsaved : NOTHING_UNSAVED}
            onSelect={setSelection}
            onMove={onMove}
            onOpen={(id) => props.onFollow(id, 0)}
            onPick={onPick}
            onAltDrop={onAltDrop}
            reconnectable={reconnectable}
            onEndDrop={onEndDrop}
            initialView={props.initialView}
            onView={(v) => openArrangement.set({ viewport: v })}
            overlay={modeller && <modeller.DraftLayer session={session} placed={placed} boxOf={(fqn) => allBoxes(spec.boxes).find((b) => surface.fqnOf(b) === fqn)?.id} />}
          />
        ) : (
          <p class="muted pad">Laying out…</p>
        )}
        <Properties node={selected} graph={graph} onFollow={(i) => selected && props.onFollow(selected.id, i)} onSource={(n) => void showDeclaration(props.file, n.fqn, n.name)} />
      </div>
      <p class="save-status" role="status" aria-live="polite">
        {status}
        {refused && (
          <button type="button" class="link retry" onClick={() => void saver.current?.save()}>
            Retry
          </button>
        )}
      </p>
      {saveAs && (
        <SaveAsDialog
          file={props.file}
          proposal={`${(subject || selected?.fqn || props.modelName).split('::').pop() ?? ''}/${lensOf[kind]}/arrangement`}
          document={saver.current ? saver.current.current : doc}
          onClose={() => setSaveAs(false)}
          onSaved={(name) => {
            if (saveAs === 'clash') clash?.decide('new');
            setSaveAs(false);
            props.onArrangement(name);
          }}
        />
      )}
      {clash && saveAs !== 'clash' && <ClashDialog clashes={clash.clashes} onDecide={clash.decide} onSaveAsNew={() => setSaveAs('clash')} />}
    </div>
  );
}
