// What each diagram kind offers to create: element tiles placed on the
// canvas and relation tiles drawn between two ends. The ids are the
// engine's capability ids; the properties are the ones the engine reads
// when it writes that capability as SysML text, so the form asks for
// nothing that would be dropped.
import type { ViewKind } from '../arrange/names';

export type PaletteKind = 'general' | 'ibd' | 'state' | 'activity' | 'sequence' | 'table';
export type PropertyName = 'name' | 'type' | 'multiplicity' | 'value' | 'direction' | 'documentation' | 'payload' | 'sourceEnd' | 'targetEnd';

export interface Tile {
  id: string;
  label: string;
  relation: boolean;
  asks: PropertyName[];
}

const usage: PropertyName[] = ['name', 'type', 'multiplicity', 'value', 'direction'];
const declaration: PropertyName[] = ['name', 'type'];
const text: PropertyName[] = ['documentation'];
const named: PropertyName[] = ['name'];
const none: PropertyName[] = [];

// Element capability -> label and what its form asks.
const elementTiles: Record<string, [string, PropertyName[]]> = {
  package: ['Package', named],
  'part-definition': ['Part definition', declaration],
  'part-usage': ['Part', usage],
  'item-definition': ['Item definition', declaration],
  'attribute-definition': ['Attribute definition', declaration],
  'port-definition': ['Port definition', declaration],
  'interface-definition': ['Interface definition', declaration],
  enumeration: ['Enumeration', declaration],
  requirement: ['Requirement', declaration],
  constraint: ['Constraint', declaration],
  'use-case': ['Use case', declaration],
  actor: ['Actor', declaration],
  comment: ['Comment', text],
  documentation: ['Documentation', text],
  'item-usage': ['Item', usage],
  'reference-usage': ['Reference', usage],
  'port-usage': ['Port', usage],
  state: ['State', declaration],
  'composite-state': ['Composite state', declaration],
  'parallel-state': ['Parallel state', declaration],
  'initial-state': ['Initial state', none],
  'final-state': ['Final state', none],
  action: ['Action', declaration],
  'send-action': ['Send action', declaration],
  'accept-action': ['Accept action', declaration],
  'fork-node': ['Fork', named],
  'join-node': ['Join', named],
  'initial-action': ['Initial node', none],
  'final-action': ['Final node', none],
  'input-pin': ['Input pin', usage],
  'output-pin': ['Output pin', usage],
  'sequence-participant': ['Participant', ['name', 'type', 'multiplicity']],
  'element-row': ['Element row', named],
  'requirement-row': ['Requirement row', named],
};

// Relation capability -> label and what its form asks.
const relationTiles: Record<string, [string, PropertyName[]]> = {
  subclassification: ['Subclassification', none],
  composition: ['Composition', ['name', 'multiplicity']],
  aggregation: ['Aggregation', ['name', 'multiplicity']],
  dependency: ['Dependency', named],
  association: ['Association', ['name', 'sourceEnd', 'targetEnd']],
  satisfy: ['Satisfy', none],
  verify: ['Verify', none],
  allocation: ['Allocation', none],
  include: ['Include', none],
  connection: ['Connection', named],
  binding: ['Binding', none],
  'item-flow': ['Item flow', ['name', 'type']],
  transition: ['Transition', named],
  'action-succession': ['Succession', none],
  'object-flow': ['Object flow', ['name', 'type']],
  'succession-flow': ['Succession flow', ['name', 'type']],
  message: ['Message', ['name', 'payload']],
  'satisfy-cell': ['Satisfy cell', none],
  'verify-cell': ['Verify cell', none],
  'allocation-cell': ['Allocation cell', none],
  'traceability-cell': ['Traceability cell', none],
};

const byKind: Record<PaletteKind, { elements: string[]; relations: string[] }> = {
  general: {
    elements: ['package', 'part-definition', 'part-usage', 'item-definition', 'attribute-definition', 'port-definition', 'interface-definition', 'enumeration', 'requirement', 'constraint', 'use-case', 'actor', 'comment', 'documentation'],
    relations: ['subclassification', 'composition', 'aggregation', 'dependency', 'association', 'satisfy', 'verify', 'allocation', 'include'],
  },
  ibd: { elements: ['part-usage', 'item-usage', 'reference-usage', 'port-usage'], relations: ['connection', 'binding', 'item-flow'] },
  state: { elements: ['state', 'composite-state', 'parallel-state', 'initial-state', 'final-state'], relations: ['transition'] },
  activity: {
    elements: ['action', 'send-action', 'accept-action', 'fork-node', 'join-node', 'initial-action', 'final-action', 'input-pin', 'output-pin'],
    relations: ['action-succession', 'object-flow', 'succession-flow'],
  },
  sequence: { elements: ['sequence-participant'], relations: ['message'] },
  table: { elements: ['element-row', 'requirement-row'], relations: ['satisfy-cell', 'verify-cell', 'allocation-cell', 'traceability-cell'] },
};

export function isPaletteKind(kind: ViewKind): kind is PaletteKind {
  return kind in byKind;
}

// The palette of a diagram kind; the whole model, a focus view and a
// declared view have none (they write into no one file).
export function paletteFor(kind: ViewKind): Tile[] {
  if (!isPaletteKind(kind)) return [];
  const p = byKind[kind];
  return [
    ...p.elements.map((id) => ({ id, label: elementTiles[id]![0], relation: false, asks: elementTiles[id]![1] })),
    ...p.relations.map((id) => ({ id, label: relationTiles[id]![0], relation: true, asks: relationTiles[id]![1] })),
  ];
}

export function tileOf(id: string): Tile | undefined {
  const e = elementTiles[id];
  if (e) return { id, label: e[0], relation: false, asks: e[1] };
  const r = relationTiles[id];
  return r ? { id, label: r[0], relation: true, asks: r[1] } : undefined;
}

export const propertyLabels: Record<PropertyName, string> = {
  name: 'Name',
  type: 'Type',
  multiplicity: 'Multiplicity',
  value: 'Value',
  direction: 'Direction',
  documentation: 'Text',
  payload: 'Payload',
  sourceEnd: 'Source end name',
  targetEnd: 'Target end name',
};

// The name of the view a change was drawn in; the engine's history names
// the step after it.
export const standardViews: Record<PaletteKind, string> = {
  general: 'General',
  ibd: 'Interconnection',
  state: 'State',
  activity: 'Activity',
  sequence: 'Sequence',
  table: 'Table',
};
