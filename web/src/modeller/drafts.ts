// Drafts: what the user drew and has not applied yet. A draft lives only in
// this window (its id starts with "modeler-draft-", which no arrangement
// ever saves) and in the tab's session storage, so it survives a refused
// plan, a reload and a switch to another diagram, until it is applied or
// discarded. This module turns drafts into the engine's draft document and
// applied drafts into arrangement positions.
import type { Json } from '../api/read';
import { isTransientId } from '../arrange/names';
import { standardViews, type PaletteKind } from './palette';

export const DRAFT_PREFIX = 'modeler-draft-';
export const DRAFT_WIDTH = 180;
export const DRAFT_HEIGHT = 64;

export interface DraftEnd {
  // A qualified name of an existing element, or a draft's id.
  elementId: string;
  // A port of that element, as the port feature id.
  featureId?: string;
  // What the canvas shows for the end (a name), for the drafts list.
  label: string;
}

export interface DraftElement {
  id: string;
  capabilityId: string;
  // Where the box was put, in diagram units (its top left corner).
  x: number;
  y: number;
  // The element or draft it was dropped into, if any.
  ownerId?: string;
  // The diagram's container box holding the drop point: positions inside
  // it are saved relative to it.
  frame?: string;
  properties: Record<string, string>;
}

export interface DraftRelation {
  id: string;
  capabilityId: string;
  source: DraftEnd;
  target: DraftEnd;
  properties: Record<string, string>;
}

export interface Drafts {
  elements: DraftElement[];
  relations: DraftRelation[];
}

export const noDrafts: Drafts = { elements: [], relations: [] };

export function isDraftId(id: string): boolean {
  return id.startsWith(DRAFT_PREFIX);
}

// The next free draft id: one counter per tab, so ids never repeat across
// diagrams or reloads (without storage, across this page's life).
let counted = 0;
export function nextDraftId(storage: Pick<Storage, 'getItem' | 'setItem'> | undefined): string {
  const key = 'kavor.draft-counter';
  const n = Math.max(Number(storage?.getItem(key) ?? '0') || 0, counted) + 1;
  counted = n;
  storage?.setItem(key, String(n));
  return `${DRAFT_PREFIX}${n}`;
}

export function storageKey(file: string, viewKey: string | undefined): string {
  return `kavor.drafts:${file}\n${viewKey ?? 'general'}`;
}

export function readDrafts(storage: Pick<Storage, 'getItem'> | undefined, key: string): Drafts {
  const text = storage?.getItem(key);
  if (!text) return noDrafts;
  try {
    const v = JSON.parse(text) as Drafts;
    return Array.isArray(v.elements) && Array.isArray(v.relations) ? v : noDrafts;
  } catch {
    return noDrafts;
  }
}

export function writeDrafts(storage: Pick<Storage, 'setItem' | 'removeItem'> | undefined, key: string, d: Drafts): void {
  if (!d.elements.length && !d.relations.length) storage?.removeItem(key);
  else storage?.setItem(key, JSON.stringify(d));
}

// A port of an element as a relation end names it: the owner's qualified
// name and the port's name, each percent-encoded.
export function portFeatureId(owner: string, port: string): string {
  return `modeler-port::${encodeURIComponent(owner)}::${encodeURIComponent(port)}`;
}

export interface Scope {
  kind: PaletteKind;
  // The diagram's file, absolute.
  file: string;
  // The declaration new text goes into (see `subjectFor`).
  subject: string;
}

export interface Place {
  kind: PaletteKind;
  // The diagram's own subject: the behaviour, the IBD's context definition
  // (qualified), the sequence's owner.
  diagramSubject: string;
  // The package container under the drop point of the first drawn element.
  packageUnder?: string;
  // The file's first package.
  firstPackage: string;
}

export function subjectFor(p: Place): string {
  switch (p.kind) {
    case 'general':
      return p.packageUnder || p.firstPackage;
    case 'table':
      return p.firstPackage;
    default:
      return p.diagramSubject;
  }
}

function props(properties: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(properties)) if (v.trim() !== '') out[k] = v;
  return out;
}

function end(e: DraftEnd): Json {
  return e.featureId ? { elementId: e.elementId, featureId: e.featureId } : { elementId: e.elementId };
}

// The draft document the engine plans and applies. Sequence participants
// and messages go into "sequenceEntries", table rows and cells into
// "tableEntries"; every other drawn thing into "elements" or "relations".
export function draftDocument(scope: Scope, drafts: Drafts, operations: Json[] = []): Json {
  const elements: Json[] = [];
  const sequenceEntries: Json[] = [];
  const tableEntries: Json[] = [];
  drafts.elements.forEach((e, i) => {
    const base = { id: e.id, capabilityId: e.capabilityId, semanticKind: e.capabilityId, properties: props(e.properties) };
    if (scope.kind === 'sequence') sequenceEntries.push({ ...base, order: i });
    else if (scope.kind === 'table') tableEntries.push(base);
    else elements.push(e.ownerId ? { ...base, ownerId: e.ownerId } : base);
  });
  const relations: Json[] = [];
  drafts.relations.forEach((r, i) => {
    const base = { id: r.id, capabilityId: r.capabilityId, semanticKind: r.capabilityId, properties: props(r.properties) };
    if (scope.kind === 'sequence') sequenceEntries.push({ ...base, source: end(r.source), target: end(r.target), order: drafts.elements.length + i });
    else if (scope.kind === 'table') tableEntries.push({ ...base, rowId: r.source.elementId, columnId: r.target.elementId });
    else relations.push({ ...base, source: end(r.source), target: end(r.target) });
  });
  return {
    scope: { modelKey: scope.file, subjectFqn: scope.subject, standardView: standardViews[scope.kind] },
    elements,
    relations,
    sequenceEntries,
    tableEntries,
    operations,
  };
}

// An operation on an existing declaration.
export interface Target {
  file: string;
  fqn: string;
  name: string;
}
export function operation(type: 'update' | 'delete' | 'dissolve' | 'reparent', target: Target, extra: { name?: string; ownerId?: string; specialization?: string } = {}): Json {
  const sourceTarget: Json = { file: target.file, fqn: target.fqn, name: target.name };
  if (extra.specialization) sourceTarget['specialization'] = extra.specialization;
  const op: Json = { type, source: { elementId: target.fqn }, target: { elementId: '' }, sourceTarget };
  if (extra.name !== undefined) op['properties'] = { name: extra.name };
  if (extra.ownerId) op['ownerId'] = extra.ownerId;
  return op;
}

export function retargetOperation(target: Target, capabilityId: string, source: DraftEnd, to: DraftEnd, properties: Record<string, string> = {}): Json {
  return {
    type: 'retarget-relation',
    id: target.fqn,
    capabilityId,
    properties: props(properties),
    source: end(source),
    target: end(to),
    sourceTarget: { file: target.file, fqn: target.fqn, name: target.name },
  };
}

// A reconnect writes the relation afresh: what it keeps of the old one is
// its name, and the name of each declared end that still joins the same
// element (an end moved elsewhere is named after its new type).
export function reconnectProperties(
  backing: { name: string; sourceEnd?: string; targetEnd?: string },
  was: { source: string; target: string },
  to: { source: DraftEnd; target: DraftEnd },
): Record<string, string> {
  const out: Record<string, string> = {};
  if (backing.name) out['name'] = backing.name;
  if (backing.sourceEnd && to.source.elementId === was.source) out['sourceEnd'] = backing.sourceEnd;
  if (backing.targetEnd && to.target.elementId === was.target) out['targetEnd'] = backing.targetEnd;
  return out;
}

export interface Placement {
  // The arrangement key: the qualified name the element got.
  id: string;
  x: number;
  y: number;
  frame?: string;
}

// Where the applied drafts go on the diagram: each draft the engine named
// in its identity map, under that name. Drafts it did not name (written
// inside another draft, or nothing of their own) are placed automatically;
// a name that is itself transient is never a key.
export function placements(drafts: Drafts, identityMap: Record<string, string> | null | undefined, keyOf: (fqn: string) => string = (f) => f): Placement[] {
  const out: Placement[] = [];
  for (const e of drafts.elements) {
    const fqn = identityMap?.[e.id];
    if (!fqn) continue;
    const id = keyOf(fqn);
    if (isTransientId(id)) continue;
    // A frame that is itself a draft has no key yet: its own entry moves
    // with it, so this box is saved as a free box.
    const frame = e.frame && !isDraftId(e.frame) ? e.frame : undefined;
    out.push(frame ? { id, x: e.x, y: e.y, frame } : { id, x: e.x, y: e.y });
  }
  return out;
}

// The identity map of an answer: an object of texts, or nothing (null).
export function readIdentityMap(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return out;
  for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x;
  return out;
}
