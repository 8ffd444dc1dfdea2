// The modeller's commands on one diagram: the palette, the drafts with
// their properties forms, the operations on existing elements, and the
// plan / preview / apply dialog every change goes through. Nothing is
// written before the user presses Apply in the preview.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { ViewKind } from '../arrange/names';
import { messageText } from '../api/messages';
import type { Json } from '../api/read';
import type { Graph } from '../diagram/graph';
import { allBoxes } from '../diagram/views';
import { SourceViewer } from '../source/Viewer';
import { Dialog, type DialogKind } from '../ui/Dialog';
import { useStore } from '../state/store';
import { recordStep, type Placement as StepPlacement } from '../state/steps';
import { ownWrite } from '../source/history';
import { ownWriteOnItsWay } from '../source/store';
import { loadSource } from '../source/api';
import { app, fileByRelative } from '../state/app';
import { fileOfName } from '../state/model';
import { currentRevision } from '../views/arrangements';
import { ownChange } from '../views/own';
import { apply, errorsBefore, newOperationId, plan, type Plan, type ReferringLine, type Refusal } from './commands';
import { showSource } from '../source/Pane';
import { draftDocument, operation, placements, reconnectProperties, retargetOperation, portFeatureId, subjectFor, type DraftEnd, type Drafts, type Placement, type Target } from './drafts';
import { draftTitle } from './DraftLayer';
import { acceptsMove } from './owners';
import { referencesElsewhere, type FileReferences } from './references';
import { isPaletteKind, paletteFor, propertyLabels, tileOf, type PaletteKind, type PropertyName, type Tile } from './palette';
import { boxesAt, newDraftId, placeDraft, removeDraft, type Session, type Surface } from './session';

// A request from the diagram: a key or a gesture on a box, or an edge's
// end dropped on another box (`id` the edge, `owner` that box).
export type CommandRequest = { n: number; op: 'rename' | 'delete' | 'reparent' | 'reconnect'; id: string; owner?: string; end?: 'source' | 'target' };

export interface CommandBarProps {
  session: Session;
  surface: Surface;
  graph: Graph;
  kind: ViewKind;
  // Whether the palette's tiles are shown.
  palette: boolean;
  // No canvas to click on: a tile adds its draft at once.
  placeOnClick?: boolean;
  // The diagram's file, absolute, and the file a box's element is declared
  // in (the same file, but on the whole-model diagram).
  file: string;
  declaringFile(fqn: string): string;
  // The diagram's subject: the behaviour, or the IBD's context definition.
  diagramSubject: string;
  firstPackage: string;
  selection: string[];
  // The middle of what the canvas shows now.
  centreOf(): { x: number; y: number };
  request?: CommandRequest;
  // The diagram's box id of a new element's qualified name.
  keyOf(fqn: string): string;
  // Saves positions for the applied drafts and answers the places it added
  // (the step's undo takes them out again); none when the save failed.
  place(p: Placement[], rewritten: boolean): Promise<StepPlacement[] | undefined>;
  onApplied(): void;
  onStatus(text: string): void;
}

interface Change {
  title: string;
  // What Undo and Redo call the change once it is written.
  label: string;
  operationId: string;
  document: Json;
  // Drafts this change writes: cleared and placed after Apply.
  drafts?: Drafts;
  // What the change writes beyond the plan's file, as far as the page can
  // tell: references to a renamed declaration in the model's other files,
  // or the file of a moved declaration's new owner.
  reach?: Reach;
}

type Reach = { kind: 'rename'; declaring: string; name: string } | { kind: 'move'; file: string; owner: string };

// The file of the model that declares `fqn`, by the model index; undefined
// without a model, or for a name the index does not know.
function declaringByIndex(fqn: string): string | undefined {
  const m = app.get().manifest;
  if (m?.status !== 'ok') return undefined;
  const rel = fileOfName(m.index, fqn);
  return rel ? fileByRelative(rel)?.path : undefined;
}

type Flow =
  | { step: 'working'; change: Change; what: string }
  | { step: 'preview'; change: Change; plan: Plan; replanned: boolean }
  // `retry`: the plan that may be applied again (the model was busy).
  | { step: 'refused'; change: Change; refusal: Refusal; retry?: Extract<Flow, { step: 'preview' }> };

type Ask = { kind: 'rename'; target: Target } | { kind: 'reparent'; target: Target; owner?: string } | { kind: 'reconnect' };

// The relation capability an edge of the graph is written as, when it can
// be reconnected.
export function relationOfEdge(edgeKind: string, diagram: ViewKind): string | undefined {
  if (edgeKind === 'flow') return diagram === 'activity' ? 'object-flow' : 'item-flow';
  const table: Record<string, string> = {
    transition: 'transition',
    action_succession: 'action-succession',
    succession_flow: 'succession-flow',
    satisfy: 'satisfy',
    allocation: 'allocation',
    allocate: 'allocation',
    dependency: 'dependency',
    binding: 'binding',
    connection: 'connection',
    association: diagram === 'ibd' ? 'connection' : 'association',
  };
  return table[edgeKind];
}

// A drawn change as Undo and Redo name it: "Add Part definition Camera".
export function drawnLabel(drafts: Drafts): string {
  return `Add ${[...drafts.elements, ...drafts.relations].map((d) => draftTitle(d.capabilityId, d.properties)).join(', ')}`;
}

// The edges that can get new ends: those with a declaration of their own
// that a relation capability writes.
export function reconnectableEdges<E extends { kind: string; backing?: { fqn: string } }>(edges: readonly E[], diagram: ViewKind): E[] {
  return edges.filter((e) => e.backing?.fqn && relationOfEdge(e.kind, diagram));
}

const simple = (fqn: string): string => (fqn.includes('::') ? fqn.slice(fqn.lastIndexOf('::') + 2) : fqn);

export function CommandBar(props: CommandBarProps) {
  const { session, surface, kind } = props;
  const state = useStore(session.store);
  const { drafts, armed, editing, relating } = state;
  const [flow, setFlow] = useState<Flow | undefined>();
  const [ask, setAsk] = useState<Ask | undefined>();
  const tiles = props.palette ? paletteFor(kind) : [];
  // The whole-model diagram and a focus view write into the declaring
  // files as a general diagram would.
  const paletteKind: PaletteKind = isPaletteKind(kind) ? kind : 'general';
  const boxes = allBoxes(surface.spec.boxes);
  const byId = new Map(boxes.map((b) => [b.id, b]));

  const targetOf = (id: string): Target | undefined => {
    const b = byId.get(id);
    if (!b) return undefined;
    const fqn = surface.fqnOf(b);
    return { file: props.declaringFile(fqn), fqn, name: b.node.name || simple(fqn) };
  };

  const run = async (change: Change): Promise<void> => {
    setFlow({ step: 'working', change, what: 'Checking the change…' });
    const r = await plan(change.operationId, change.document);
    if (r.kind === 'planned') setFlow({ step: 'preview', change, plan: r.plan, replanned: false });
    else setFlow({ step: 'refused', change, refusal: r });
  };

  const scopeSubject = (): string => {
    const first = drafts.elements[0];
    const pkg = first ? boxesAt(surface, { x: first.x + 1, y: first.y + 1 }).pkg : undefined;
    return subjectFor({ kind: paletteKind, diagramSubject: props.diagramSubject, packageUnder: pkg ? surface.fqnOf(pkg) : undefined, firstPackage: props.firstPackage });
  };
  const scope = () => ({ kind: paletteKind, file: props.file, subject: scopeSubject() });

  const previewDrafts = (): void => {
    void run({ title: 'Review the drawn change', label: drawnLabel(drafts), operationId: newOperationId(), document: draftDocument(scope(), drafts), drafts });
  };
  const runOperation = (title: string, op: Json, file: string, reach?: Reach): void => {
    const doc = draftDocument({ kind: paletteKind, file, subject: props.diagramSubject || props.firstPackage }, { elements: [], relations: [] }, [op]);
    void run({ title, label: title, operationId: newOperationId(), document: doc, reach });
  };

  // The boxes "Move into…" offers for the element `fqn`, by qualified name.
  const movableOwners = (fqn: string): string[] => {
    const moved = boxes.find((b) => surface.fqnOf(b) === fqn);
    const movedKind = moved ? { fqn, kind: moved.node.kind, usageKeyword: moved.node.usageKeyword } : { fqn, kind: '' };
    const out = new Set<string>();
    for (const b of boxes) {
      const o = surface.fqnOf(b);
      if (acceptsMove({ fqn: o, kind: b.node.kind, usageKeyword: b.node.usageKeyword }, movedKind)) out.add(o);
    }
    return [...out];
  };

  const reconnectable = reconnectableEdges(surface.spec.edges, kind);
  const rename = (t: Target): void => setAsk({ kind: 'rename', target: t });
  const remove = (t: Target): void => runOperation(`Delete ${t.name}`, operation('delete', t), t.file);
  const dissolve = (t: Target): void => runOperation(`Remove the package ${t.name} and keep its contents`, operation('dissolve', t), t.file);
  const reparent = (t: Target, owner?: string): void => setAsk({ kind: 'reparent', target: t, owner });

  // Writes a relation afresh between new ends, keeping what it can of it.
  const reconnect = (e: (typeof reconnectable)[number], source: DraftEnd, to: DraftEnd): void => {
    const t: Target = { file: props.declaringFile(e.backing!.fqn), fqn: e.backing!.fqn, name: e.backing!.name };
    const fqnOf = (id: string): string => (byId.get(id) ? surface.fqnOf(byId.get(id)!) : id);
    const kept = reconnectProperties(e.backing!, { source: fqnOf(e.source), target: fqnOf(e.target) }, { source, target: to });
    runOperation(`Reconnect ${t.name || e.kind}`, retargetOperation(t, relationOfEdge(e.kind, kind)!, source, to, kept), t.file);
  };
  // An end dropped on a box: that end moves there, the other stays (on its
  // port, when it had one).
  const reconnectEnd = (edgeId: string, end: 'source' | 'target', boxId: string): void => {
    const e = reconnectable.find((x) => x.id === edgeId);
    const onto = byId.get(boxId);
    if (!e || !onto) return;
    const endOf = (id: string, port: string): DraftEnd => {
      const fqn = byId.get(id) ? surface.fqnOf(byId.get(id)!) : id;
      return port ? { elementId: fqn, featureId: portFeatureId(fqn, port), label: `${simple(fqn)}.${port}` } : { elementId: fqn, label: simple(fqn) };
    };
    const moved = endOf(boxId, '');
    if (end === 'source') reconnect(e, moved, endOf(e.target, e.targetPort));
    else reconnect(e, endOf(e.source, e.sourcePort), moved);
  };

  // Keys and gestures on the diagram.
  useEffect(() => {
    const r = props.request;
    if (!r) return;
    if (r.op === 'reconnect') {
      if (r.owner && r.end) reconnectEnd(r.id, r.end, r.owner);
      return;
    }
    const t = targetOf(r.id);
    if (!t) return;
    if (r.op === 'rename') rename(t);
    else if (r.op === 'delete') remove(t);
    else reparent(t, r.owner);
  }, [props.request?.n]);

  const doApply = async (f: Extract<Flow, { step: 'preview' }>): Promise<void> => {
    setFlow({ step: 'working', change: f.change, what: 'Applying…' });
    // The files it writes are this window's change, not news from outside.
    const out = await ownWriteOnItsWay(
      apply(f.plan, f.change.document, f.replanned).then(async (o) => {
        if (o.kind === 'applied') await ownWrite(o.applied.file, o.applied.sha256);
        return o;
      }),
    );
    if (out.kind === 'replanned') {
      setFlow({ step: 'preview', change: f.change, plan: out.plan, replanned: true });
      return;
    }
    if (out.kind === 'refused') {
      setFlow({ step: 'refused', change: f.change, refusal: out, retry: out.code === 'model_busy' ? f : undefined });
      return;
    }
    const { applied } = out;
    // This window's own change: an arrangement behind the model by it alone
    // is re-stamped without a note.
    if (f.plan.modelRevision) ownChange(f.plan.modelRevision, await currentRevision(applied.file));
    let text = `Applied: ${f.change.drafts ? 'your drawing' : f.change.title} was written to ${applied.file.split('/').pop() ?? applied.file}.`;
    let added: StepPlacement[] = [];
    if (f.change.drafts) {
      const placed = placements(f.change.drafts, { ...f.plan.identityMap, ...applied.identityMap }, props.keyOf);
      const written = new Set([...f.change.drafts.elements.map((e) => e.id), ...f.change.drafts.relations.map((r) => r.id)]);
      const left = session.store.get().drafts;
      session.setDrafts({ elements: left.elements.filter((e) => !written.has(e.id)), relations: left.relations.filter((r) => !written.has(r.id)) });
      const saved = placed.length ? await props.place(placed, applied.renderingsRewritten) : [];
      if (saved) added = saved;
      else text += ' The new elements are in the model, but their places could not be saved, so they are placed automatically.';
    } else if (applied.renderingsRewritten) await props.place([], true);
    // The change joins this window's steps once its places are saved, so
    // its undo takes back the text and the places together.
    recordStep({ file: applied.file, label: f.change.label, placements: added }, applied.canUndo, applied.canRedo);
    setFlow(undefined);
    props.onStatus(text);
    props.onApplied();
  };

  const selected = props.selection.length === 1 ? props.selection[0]! : undefined;
  const selectedTarget = selected ? targetOf(selected) : undefined;
  const selectedBox = selected ? byId.get(selected) : undefined;
  const editedDraft = editing ? drafts.elements.find((d) => d.id === editing.id) ?? drafts.relations.find((r) => r.id === editing.id) : undefined;

  return (
    <div class="command-bar">
      {tiles.length > 0 && (
        <div class="palette" role="toolbar" aria-label="Create">
          {tiles.map((t) => (
            <button
              type="button"
              key={t.id}
              class={`tile${t.relation ? ' relation' : ''}`}
              data-capability={t.id}
              aria-pressed={armed?.id === t.id}
              title={t.relation ? `Draw a ${t.label.toLowerCase()}` : `Place a ${t.label.toLowerCase()}: click the diagram, or press Enter to put it in the middle`}
              onClick={(e) => {
                if (t.relation) session.store.set({ relating: t, armed: undefined });
                // Enter or Space on the tile: no pointer, so the middle of
                // what the canvas shows.
                else if (e.detail === 0 || props.placeOnClick) placeAtCentre(t);
                else session.store.set({ armed: armed?.id === t.id ? undefined : t });
              }}
            >
              {t.label}
            </button>
          ))}
        </div>
      )}
      {armed && (
        <p class="armed" role="status">
          {`Click the diagram where the ${armed.label.toLowerCase()} goes. `}
          <button type="button" class="link" onClick={() => session.store.set({ armed: undefined })}>
            Cancel
          </button>
        </p>
      )}
      <div class="commands" role="group" aria-label="Change the model">
        {drafts.elements.length + drafts.relations.length > 0 && (
          <>
            <span class="draft-count">{`Drafts: ${drafts.elements.length + drafts.relations.length}`}</span>
            <button type="button" class="primary" onClick={previewDrafts}>
              Preview and apply…
            </button>
            <button type="button" onClick={() => session.setDrafts({ elements: [], relations: [] })}>
              Discard drafts
            </button>
          </>
        )}
        {reconnectable.length > 0 && props.palette && (
          <button type="button" onClick={() => setAsk({ kind: 'reconnect' })}>
            Reconnect…
          </button>
        )}
        {selectedTarget && selectedBox && (
          <>
            <button type="button" onClick={() => rename(selectedTarget)} title="F2">
              Rename…
            </button>
            <button type="button" onClick={() => remove(selectedTarget)} title="Del">
              Delete
            </button>
            {selectedBox.node.kind === 'package' && (
              <button type="button" onClick={() => dissolve(selectedTarget)}>
                Dissolve
              </button>
            )}
            <button type="button" onClick={() => reparent(selectedTarget)} title="Alt+drag onto another box">
              Move into…
            </button>
          </>
        )}
      </div>
      {(drafts.elements.length > 0 || drafts.relations.length > 0) && (
        <ul class="draft-list" aria-label="Drafts">
          {[...drafts.elements, ...drafts.relations].map((d) => (
            <li key={d.id}>
              {draftTitle(d.capabilityId, d.properties)}
              {'source' in d ? ` (${d.source.label} → ${d.target.label})` : ''}
              <button type="button" class="link" onClick={() => session.store.set({ editing: { id: d.id, fresh: false } })} aria-label={`Edit ${draftTitle(d.capabilityId, d.properties)}`}>
                Edit
              </button>
              <button type="button" class="link" onClick={() => removeDraft(session, d.id)} aria-label={`Remove ${draftTitle(d.capabilityId, d.properties)}`}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      {editing && editedDraft && (
        <PropertiesDialog
          title={`${'source' in editedDraft ? '' : 'New '}${tileOf(editedDraft.capabilityId)?.label ?? editedDraft.capabilityId}`}
          asks={tileOf(editedDraft.capabilityId)?.asks ?? []}
          values={editedDraft.properties}
          onCancel={() => {
            if (editing.fresh) removeDraft(session, editing.id);
            session.store.set({ editing: undefined });
          }}
          onSave={(values) => {
            const d = session.store.get().drafts;
            session.setDrafts({
              elements: d.elements.map((e) => (e.id === editing.id ? { ...e, properties: values } : e)),
              relations: d.relations.map((r) => (r.id === editing.id ? { ...r, properties: values } : r)),
            });
            session.store.set({ editing: undefined });
          }}
        />
      )}
      {relating && (
        <RelationDialog
          tile={relating}
          ends={endsOf()}
          preset={props.selection}
          onCancel={() => session.store.set({ relating: undefined })}
          onSave={(source, target, values) => {
            const d = session.store.get().drafts;
            const id = newDraftId();
            session.setDrafts({ ...d, relations: [...d.relations, { id, capabilityId: relating.id, source, target, properties: values }] });
            session.store.set({ relating: undefined });
          }}
        />
      )}
      {ask?.kind === 'rename' && (
        <AskDialog
          kind="rename-element"
          title={`Rename ${ask.target.name}`}
          initial={ask.target.name}
          valid={(v) => v.trim() !== '' && v.trim() !== ask.target.name}
          field={(v, set) => (
            <>
              <label for="new-name">New name</label>
              <input id="new-name" type="text" value={v} onInput={(e) => set((e.target as HTMLInputElement).value)} />
            </>
          )}
          onCancel={() => setAsk(undefined)}
          onSave={(name) => {
            setAsk(undefined);
            const t = ask.target;
            runOperation(`Rename ${t.name} to ${name}`, operation('update', t, { name }), t.file, { kind: 'rename', declaring: declaringByIndex(t.fqn) ?? t.file, name: t.name });
          }}
        />
      )}
      {ask?.kind === 'reparent' && (
        <AskDialog
          kind="move-element"
          title={`Move ${ask.target.name} into…`}
          initial={ask.owner ?? ''}
          valid={(v) => v !== ''}
          field={(v, set) => (
            <>
              <label for="move-owner">New owner</label>
              <select id="move-owner" value={v} onChange={(e) => set((e.target as HTMLSelectElement).value)}>
                <option value="">choose…</option>
                {movableOwners(ask.target.fqn)
                  .map((o) => (
                    <option key={o} value={o}>
                      {o}
                    </option>
                  ))}
              </select>
            </>
          )}
          onCancel={() => setAsk(undefined)}
          onSave={(owner) => {
            setAsk(undefined);
            const into = declaringByIndex(owner);
            const reach: Reach | undefined = into && into !== ask.target.file ? { kind: 'move', file: into, owner: simple(owner) } : undefined;
            runOperation(`Move ${ask.target.name} into ${simple(owner)}`, operation('reparent', ask.target, { ownerId: owner }), ask.target.file, reach);
          }}
        />
      )}
      {ask?.kind === 'reconnect' && (
        <ReconnectDialog
          edges={reconnectable.map((e) => ({
            id: e.id,
            label: `${e.backing!.name || e.kind} (${byId.get(e.source)?.node.name ?? e.source} → ${byId.get(e.target)?.node.name ?? e.target})`,
          }))}
          ends={endsOf()}
          onCancel={() => setAsk(undefined)}
          onSave={(edgeId, source, to) => {
            setAsk(undefined);
            reconnect(reconnectable.find((x) => x.id === edgeId)!, source, to);
          }}
        />
      )}
      {flow && (
        <PreviewDialog
          flow={flow}
          onApply={(f) => void doApply(f)}
          onBack={() => setFlow(undefined)}
          onDiscard={() => {
            if (flow.change.drafts) session.setDrafts({ elements: [], relations: [] });
            setFlow(undefined);
          }}
          onTakeBack={() => {
            // Ctrl+Z in the preview takes back the change it shows, which
            // nothing has written: never a step of the engine's history.
            if (flow.step === 'working') return;
            setFlow(undefined);
            props.onStatus(`Took back “${flow.change.label}”: nothing was written${flow.change.drafts ? '; your drafts stay on the diagram' : ''}.`);
          }}
        />
      )}
    </div>
  );

  function placeAtCentre(t: Tile): void {
    // The same as a click at the middle of the canvas.
    placeDraft(session, surface, t, props.centreOf());
  }

  // Every end a relation can have on this diagram: its boxes, their ports
  // (as "owner.port") and the drafts.
  function endsOf(): DraftEnd[] {
    const out: DraftEnd[] = [];
    for (const b of boxes) {
      const fqn = surface.fqnOf(b);
      out.push({ elementId: fqn, label: b.node.name || simple(fqn) });
      if (!b.container) for (const p of b.node.ports) out.push({ elementId: fqn, featureId: portFeatureId(fqn, p.name), label: `${b.node.name}.${p.name}` });
    }
    for (const d of session.store.get().drafts.elements) out.push({ elementId: d.id, label: draftTitle(d.capabilityId, d.properties) });
    return out;
  }
}

function Field({ name, value, onInput }: { name: PropertyName; value: string; onInput(v: string): void }) {
  const id = `prop-${name}`;
  if (name === 'direction')
    return (
      <>
        <label for={id}>{propertyLabels[name]}</label>
        <select id={id} value={value} onChange={(e) => onInput((e.target as HTMLSelectElement).value)}>
          <option value="">none</option>
          <option value="in">in</option>
          <option value="out">out</option>
          <option value="inout">inout</option>
        </select>
      </>
    );
  if (name === 'documentation')
    return (
      <>
        <label for={id}>{propertyLabels[name]}</label>
        <textarea id={id} rows={3} value={value} onInput={(e) => onInput((e.target as HTMLTextAreaElement).value)} />
      </>
    );
  return (
    <>
      <label for={id}>{propertyLabels[name]}</label>
      <input id={id} type="text" value={value} onInput={(e) => onInput((e.target as HTMLInputElement).value)} />
    </>
  );
}

function PropertiesDialog(props: { title: string; asks: PropertyName[]; values: Record<string, string>; onCancel(): void; onSave(v: Record<string, string>): void }) {
  const [values, setValues] = useState(props.values);
  return (
    <Dialog kind="draft-properties" title={props.title} onClose={props.onCancel}>
      <form
        class="properties-form"
        onSubmit={(e) => {
          e.preventDefault();
          props.onSave(values);
        }}
      >
        {props.asks.length === 0 && <p class="muted">This element has nothing to fill in: it is written through the line that reaches it.</p>}
        {props.asks.map((a) => (
          <Field key={a} name={a} value={values[a] ?? ''} onInput={(v) => setValues({ ...values, [a]: v })} />
        ))}
        <p class="muted">Names are written as you type them; the engine quotes a name that needs it.</p>
        <FormButtons label="Keep draft" onCancel={props.onCancel} />
      </form>
    </Dialog>
  );
}

function RelationDialog(props: { tile: Tile; ends: DraftEnd[]; preset: string[]; onCancel(): void; onSave(source: DraftEnd, target: DraftEnd, values: Record<string, string>): void }) {
  const pick = (id: string | undefined): string => {
    const e = props.ends.find((x) => !x.featureId && (x.elementId === id || x.elementId.endsWith(`::${id}`)));
    return e ? endKey(e) : '';
  };
  const [source, setSource] = useState(pick(props.preset[0]));
  const [target, setTarget] = useState(pick(props.preset[1]));
  const [values, setValues] = useState<Record<string, string>>({});
  const find = (k: string): DraftEnd | undefined => props.ends.find((e) => endKey(e) === k);
  const options = props.ends.map((e) => ({ key: endKey(e), label: e.label }));
  const a = find(source);
  const b = find(target);
  return (
    <Dialog kind="new-relation" title={`New ${props.tile.label.toLowerCase()}`} onClose={props.onCancel}>
      <form
        class="properties-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (a && b) props.onSave(a, b, values);
        }}
      >
        <Choice id="relation-source" label="From" value={source} set={setSource} options={options} />
        <Choice id="relation-target" label="To" value={target} set={setTarget} options={options} />
        {props.tile.asks.map((k) => (
          <Field key={k} name={k} value={values[k] ?? ''} onInput={(v) => setValues({ ...values, [k]: v })} />
        ))}
        <FormButtons label="Keep draft" disabled={!a || !b} onCancel={props.onCancel} />
      </form>
    </Dialog>
  );
}

// The value of a relation end in a choice list.
const endKey = (e: DraftEnd): string => `${e.elementId}\n${e.featureId ?? ''}`;

function Choice(props: { id: string; label: string; value: string; set(v: string): void; options: { key: string; label: string }[] }) {
  return (
    <>
      <label for={props.id}>{props.label}</label>
      <select id={props.id} value={props.value} onChange={(e) => props.set((e.target as HTMLSelectElement).value)}>
        <option value="">choose…</option>
        {props.options.map((o) => (
          <option key={o.key} value={o.key}>
            {o.label}
          </option>
        ))}
      </select>
    </>
  );
}

function ReconnectDialog(props: { edges: { id: string; label: string }[]; ends: DraftEnd[]; onCancel(): void; onSave(edge: string, source: DraftEnd, target: DraftEnd): void }) {
  const [edge, setEdge] = useState('');
  const ends = props.ends.filter((e) => !e.elementId.startsWith('modeler-draft-'));
  const [source, setSource] = useState('');
  const [target, setTarget] = useState('');
  const a = ends.find((e) => endKey(e) === source);
  const b = ends.find((e) => endKey(e) === target);
  const endOptions = ends.map((e) => ({ key: endKey(e), label: e.label }));
  return (
    <Dialog kind="reconnect" title="Reconnect a relation" onClose={props.onCancel}>
      <form
        class="properties-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (edge && a && b) props.onSave(edge, a, b);
        }}
      >
        <Choice id="reconnect-edge" label="Relation" value={edge} set={setEdge} options={props.edges.map((e) => ({ key: e.id, label: e.label }))} />
        <Choice id="reconnect-source" label="From" value={source} set={setSource} options={endOptions} />
        <Choice id="reconnect-target" label="To" value={target} set={setTarget} options={endOptions} />
        <FormButtons label="Preview…" disabled={!edge || !a || !b} onCancel={props.onCancel} />
      </form>
    </Dialog>
  );
}

function FormButtons({ label, disabled, onCancel }: { label: string; disabled?: boolean; onCancel(): void }) {
  return (
    <div class="dialog-buttons">
      <button type="submit" disabled={disabled}>
        {label}
      </button>
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

// A one-field question before a change is previewed: a new name, or the
// new owner of a move.
function AskDialog(props: {
  kind: DialogKind;
  title: string;
  initial: string;
  valid(v: string): boolean;
  field(value: string, set: (v: string) => void): ComponentChildren;
  onCancel(): void;
  onSave(v: string): void;
}) {
  const [value, setValue] = useState(props.initial);
  return (
    <Dialog kind={props.kind} title={props.title} onClose={props.onCancel}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (props.valid(value)) props.onSave(value.trim());
        }}
      >
        {props.field(value, setValue)}
        <FormButtons label="Preview…" disabled={!props.valid(value)} onCancel={props.onCancel} />
      </form>
    </Dialog>
  );
}

function count(n: number, one: string): string {
  return `${n} ${one}${n === 1 ? '' : 's'}`;
}

const baseName = (path: string): string => path.split('/').pop() ?? path;

async function sourceText(path: string): Promise<string | undefined> {
  const r = await loadSource(path);
  return r.ok ? r.value.text : undefined;
}

// The files a change writes besides the plan's, and for a rename the
// lines it rewrites there. Nothing is said while the page cannot know:
// without a model index, or when a file cannot be read.
function AlsoWrites({ reach, planFile }: { reach: Reach; planFile: string }) {
  const [found, setFound] = useState<FileReferences[] | 'looking' | undefined>(reach.kind === 'rename' ? 'looking' : undefined);
  useEffect(() => {
    if (reach.kind !== 'rename') return;
    let live = true;
    const m = app.get().manifest;
    if (m?.status !== 'ok') setFound(undefined);
    else void referencesElsewhere(app.get().files, reach.declaring, reach.name, sourceText).then((r) => live && setFound(r));
    return () => {
      live = false;
    };
  }, [reach]);
  if (reach.kind === 'move')
    return reach.file === planFile ? null : (
      <p class="also-writes">
        {'Also writes '}
        <strong class="also-file">{baseName(reach.file)}</strong>
        {`, where ${reach.owner} is declared: the moved declaration goes there.`}
      </p>
    );
  if (found === 'looking')
    return (
      <p class="also-writes muted" role="status">
        {`Looking for ${reach.name} in the model’s other files…`}
      </p>
    );
  if (found === undefined) return null;
  if (found.length === 0) return <p class="also-writes">{`No other file of the model names ${reach.name}.`}</p>;
  return (
    <div class="also-writes">
      <p>
        {'Also rewrites references in: '}
        {found.map((f, i) => (
          <span key={f.file.path}>
            {i > 0 && ', '}
            <strong class="also-file">{f.file.relative}</strong>
            {` (${count(f.lines.length, 'line')})`}
          </span>
        ))}
      </p>
      {found.map((f) => (
        <pre key={f.file.path} class="reference-lines" aria-label={`Lines of ${f.file.relative} that name ${reach.name}`}>
          {f.lines.map((l) => `${f.file.relative}:${l.line}  ${l.text.trim()}`).join('\n')}
        </pre>
      ))}
      <p class="muted">{`These are the lines that name ${reach.name} outside comments and strings; the rename rewrites the names there that refer to it.`}</p>
    </div>
  );
}

function PreviewDialog(props: { flow: Flow; onApply(f: Extract<Flow, { step: 'preview' }>): void; onBack(): void; onDiscard(): void; onTakeBack(): void }) {
  const { flow, onApply, onBack, onDiscard, onTakeBack } = props;
  // A line a refusal names opens in the source view, where it can be
  // changed; the dialog closes, keeping the drafts.
  const onShow = (r: ReferringLine): void => {
    const f = fileByRelative(r.file);
    if (!f) return;
    onBack();
    showSource(f.path, f.relative, r.line, 1);
  };
  return (
    <Dialog kind="preview" title={flow.change.title} onClose={onBack} onUndo={onTakeBack}>
      <div class="preview-dialog">
        {flow.step === 'working' && (
          <p role="status" aria-live="polite">
            {flow.what}
          </p>
        )}
        {flow.step === 'refused' && (
          <div role="alert" class="refusal">
            <p>{messageText(flow.refusal.message)}</p>
            {errorsBefore(flow.refusal.problems, app.get().diagnostics).map((t) => (
              <p key={t} class="errors-before">
                {t}
              </p>
            ))}
            {flow.refusal.references.length > 0 && (
              <ul class="referring-lines" aria-label="Lines that name it">
                {flow.refusal.references.map((r) => (
                  <li key={`${r.file}:${r.line}`}>
                    <code>{`${r.file}:${r.line}  ${r.text.trim()}`}</code>{' '}
                    <button type="button" class="link" onClick={() => onShow(r)} aria-label={`Show ${r.file} line ${r.line} in the source view`}>
                      Show
                    </button>
                  </li>
                ))}
              </ul>
            )}
            {flow.refusal.problems.length > 0 && (
              <ul class="problems-list">
                {flow.refusal.problems.map((p, i) => (
                  <li key={i}>{`${p.file.split('/').pop() ?? p.file}:${p.line} ${p.message}`}</li>
                ))}
              </ul>
            )}
          </div>
        )}
        {flow.step === 'preview' && (
          <>
            {flow.replanned && (
              <p role="status" class="note">
                The file changed since this preview was made, so the change was worked out again. This is the new preview.
              </p>
            )}
            <p>
              {'Writes '}
              <strong class="target-file">{flow.plan.file.split('/').pop()}</strong>
              <span class="muted">{` (${flow.plan.file})`}</span>
            </p>
            {flow.plan.preview.trim() ? (
              <div class="preview-text">
                <SourceViewer file={flow.plan.file} text={flow.plan.preview} label="Text that will be written" />
              </div>
            ) : (
              <p class="preview-text-none">This change is written into declarations that already exist; the lines below name what it adds.</p>
            )}
            {flow.change.reach && <AlsoWrites reach={flow.change.reach} planFile={flow.plan.file} />}
            <p class="diagnostics-summary">
              {`The checked model: ${count(flow.plan.diagnostics.errors, 'error')}, ${count(flow.plan.diagnostics.warnings, 'warning')}.`}
            </p>
            {flow.plan.identityHints.length > 0 && (
              <ul class="identity-hints" aria-label="New elements">
                {flow.plan.identityHints.map((h) => (
                  <li key={h.clientId}>
                    {`${h.name || h.semanticKind} (${h.semanticKind})${h.ownerId && !h.ownerId.startsWith('modeler-draft-') ? ` inside ${h.ownerId}` : ''}${flow.plan.identityMap[h.clientId] ? ` becomes ${flow.plan.identityMap[h.clientId]}` : ''}`}
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
        <div class="dialog-buttons">
          {/* A refused change has nothing to apply, unless it may be tried again. */}
          {!(flow.step === 'refused' && !flow.retry) && (
            <button
              type="button"
              class="primary"
              disabled={flow.step !== 'preview' && !(flow.step === 'refused' && flow.retry)}
              onClick={() => (flow.step === 'preview' ? onApply(flow) : flow.step === 'refused' && flow.retry && onApply(flow.retry))}
            >
              Apply
            </button>
          )}
          <button type="button" onClick={onBack}>
            Back to drawing
          </button>
          <button type="button" onClick={onDiscard}>
            Discard
          </button>
        </div>
      </div>
    </Dialog>
  );
}
