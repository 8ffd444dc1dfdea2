// The engine's diagram graph as the page reads it: only the fields the
// canvas, the tree and the properties panel use, each checked on the way in.
import { bool, isObject, list, objects, str, strings, type Json } from '../api/read';

export interface Attribute {
  name: string;
  type: string;
  value: string;
  direction: string;
  relation: string;
  reference: boolean;
}
export interface Port {
  name: string;
  type: string;
  relation: string;
  conjugated: boolean;
}
export interface Compartment {
  name: string;
  entries: string[];
}
export interface NodeLink {
  kind: string;
  targetFqn: string;
  label: string;
}
export interface MetadataImage {
  role: string;
  dataUri: string;
}
export interface GraphNode {
  id: string;
  fqn: string;
  name: string;
  kind: string;
  isNary: boolean;
  declaredType: string;
  usageKeyword: string;
  declaredValue: string;
  multiplicity: string;
  parentId: string;
  doc: string;
  lane: string;
  hasInternalParts: boolean;
  isVariation: boolean;
  isParallel: boolean;
  // A state's entry, do and exit actions (empty for other nodes).
  stateActions: { entry: string[]; do: string[]; exit: string[] };
  attributes: Attribute[];
  parts: Attribute[];
  ports: Port[];
  compartments: Compartment[];
  links: NodeLink[];
  images: MetadataImage[];
}
export interface GraphEdge {
  id: string;
  source: string;
  target: string;
  kind: string;
  label: string;
  sourceMultiplicity: string;
  targetMultiplicity: string;
  sourcePort: string;
  targetPort: string;
  // The declaration the edge stands for, when it has one of its own (a
  // connection, a transition, a satisfy…): what a reconnect rewrites.
  backing?: { name: string; fqn: string; sourceEnd?: string; targetEnd?: string };
}
export interface SequenceMessage {
  name: string;
  from: string;
  to: string;
  payload: string;
}
// A message's label, as the engine's drawing writes it: what it carries
// (`message m1 of Order` reads "Order"), else its name.
export function messageLabel(m: SequenceMessage): string {
  return m.payload.trim() || m.name.trim();
}
export interface Sequence {
  name: string;
  fqn: string;
  participants: string[];
  messages: SequenceMessage[];
}
// A warning of the graph: what the mapping could not carry, with the file
// (absolute path) and 1-based line it was found at when the engine knows
// them.
export interface GraphWarning {
  message: string;
  code: string;
  file: string;
  line: number;
}
export interface Graph {
  nodes: GraphNode[];
  edges: GraphEdge[];
  sequences: Sequence[];
  views: { name: string; fqn: string }[];
  warnings: GraphWarning[];
}

function readAttribute(a: Json): Attribute {
  return {
    name: str(a, 'name') ?? '',
    type: str(a, 'type') ?? '',
    value: str(a, 'value') ?? '',
    direction: str(a, 'direction') ?? '',
    relation: str(a, 'relation') ?? '',
    reference: bool(a, 'reference'),
  };
}

function readNode(n: Json): GraphNode | undefined {
  const id = str(n, 'id');
  if (id === undefined) return undefined;
  const state = isObject(n['state']) ? n['state'] : {};
  const images: MetadataImage[] = [];
  for (const m of objects(n, 'metadata')) {
    for (const img of objects(m, 'images')) images.push({ role: str(img, 'role') ?? '', dataUri: str(img, 'dataUri') ?? '' });
  }
  return {
    id,
    fqn: str(n, 'fqn') ?? id,
    name: str(n, 'name') ?? '',
    kind: str(n, 'kind') ?? '',
    isNary: bool(n, 'isNary'),
    declaredType: str(n, 'declaredType') ?? '',
    usageKeyword: str(n, 'usageKeyword') ?? '',
    declaredValue: str(n, 'declaredValue') ?? '',
    multiplicity: str(n, 'multiplicity') ?? '',
    parentId: str(n, 'parentId') ?? '',
    doc: str(n, 'doc') ?? '',
    lane: str(n, 'lane') ?? '',
    hasInternalParts: bool(n, 'hasInternalParts'),
    isVariation: bool(n, 'isVariation'),
    isParallel: bool(state, 'isParallel'),
    stateActions: { entry: strings(state, 'entryActions'), do: strings(state, 'doActions'), exit: strings(state, 'exitActions') },
    attributes: objects(n, 'attributes').map(readAttribute),
    parts: objects(n, 'parts').map(readAttribute),
    ports: objects(n, 'ports').map((p) => ({
      name: str(p, 'name') ?? '',
      type: str(p, 'type') ?? '',
      relation: str(p, 'relation') ?? '',
      conjugated: bool(p, 'conjugated'),
    })),
    compartments: objects(n, 'compartments').map((c) => ({ name: str(c, 'name') ?? '', entries: strings(c, 'entries') })),
    links: objects(n, 'links').map((l) => ({
      kind: str(l, 'kind') ?? '',
      targetFqn: str(l, 'targetFqn') ?? '',
      label: str(l, 'label') ?? '',
    })),
    images,
  };
}

function readEdge(e: Json): GraphEdge | undefined {
  const source = str(e, 'source');
  const target = str(e, 'target');
  if (source === undefined || target === undefined) return undefined;
  return {
    id: str(e, 'id') ?? `${source}->${target}`,
    source,
    target,
    kind: str(e, 'kind') ?? '',
    label: str(e, 'label') ?? '',
    sourceMultiplicity: str(e, 'sourceMultiplicity') ?? '',
    targetMultiplicity: str(e, 'targetMultiplicity') ?? '',
    sourcePort: str(e, 'sourcePort') ?? '',
    targetPort: str(e, 'targetPort') ?? '',
    ...(isObject(e['backing']) ? { backing: backingOf(e['backing']) } : {}),
  };
}

function readSequences(v: unknown): Sequence[] {
  // A map of name to sequence, or a list of sequences.
  const items: Json[] = Array.isArray(v) ? v.filter(isObject) : isObject(v) ? Object.values(v).filter(isObject) : [];
  return items.map((s) => ({
    name: str(s, 'name') ?? '',
    fqn: str(s, 'fqn') ?? '',
    participants: list(s, 'participants')
      .map((p) => (typeof p === 'string' ? p : isObject(p) ? (str(p, 'name') ?? '') : ''))
      .filter((p) => p !== ''),
    messages: objects(s, 'messages').map((m) => ({ name: str(m, 'name') ?? '', from: str(m, 'from') ?? '', to: str(m, 'to') ?? '', payload: str(m, 'payload') ?? '' })),
  }));
}

function readGraphWarning(w: unknown): GraphWarning {
  if (typeof w === 'string') return { message: w, code: '', file: '', line: 0 };
  if (!isObject(w)) return { message: '', code: '', file: '', line: 0 };
  const line = w['line'];
  const code = str(w, 'code') ?? '';
  return { message: str(w, 'message') ?? code, code, file: str(w, 'file') ?? '', line: typeof line === 'number' && line > 0 ? line : 0 };
}

export function readGraph(v: unknown): Graph | undefined {
  if (!isObject(v) || !Array.isArray(v['nodes'])) return undefined;
  return {
    nodes: objects(v, 'nodes')
      .map(readNode)
      .filter((n): n is GraphNode => n !== undefined),
    edges: objects(v, 'edges')
      .map(readEdge)
      .filter((e): e is GraphEdge => e !== undefined),
    sequences: readSequences(v['sequences']),
    views: objects(v, 'views').map((x) => ({ name: str(x, 'name') ?? '', fqn: str(x, 'fqn') ?? '' })),
    warnings: list(v, 'warnings')
      .map(readGraphWarning)
      .filter((w) => w.message !== ''),
  };
}

// The declaration behind an edge; the names of its ends when it declares
// them (a connection definition's "end" features).
function backingOf(b: Json): NonNullable<GraphEdge['backing']> {
  const sourceEnd = str(b, 'sourceEndName');
  const targetEnd = str(b, 'targetEndName');
  return { name: str(b, 'name') ?? '', fqn: str(b, 'fqn') ?? '', ...(sourceEnd ? { sourceEnd } : {}), ...(targetEnd ? { targetEnd } : {}) };
}
