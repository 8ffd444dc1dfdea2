// A diagram's own settings kept in the arrangement under "viewSurfaces":
// a table's filter and sort, a sequence's pan, zoom and moved lifelines
// and messages. Members this page does not use (colours) are kept.
import { isObject, num, str, type Json } from '../api/read';

export type TableColumn = 'name' | 'kind' | 'package' | 'doc';
export interface TableSettings {
  query: string;
  sort: { key: TableColumn; asc: boolean };
}
export interface SequenceSettings {
  x: number;
  y: number;
  scale: number;
  participantX: Record<string, number>;
  messageY: Record<string, number>;
}

// The stored sort keys and the table's columns.
const storedKey: Record<TableColumn, string> = { name: 'name', kind: 'title', doc: 'text', package: 'layer' };
const columnOf = Object.fromEntries(Object.entries(storedKey).map(([k, v]) => [v, k])) as Record<string, TableColumn>;

export const DEFAULT_TABLE: TableSettings = { query: '', sort: { key: 'name', asc: true } };
export const DEFAULT_SEQUENCE: SequenceSettings = { x: 0, y: 0, scale: 1, participantX: {}, messageY: {} };

function surfaceOf(doc: Json, key: string): Json | undefined {
  const all = doc['viewSurfaces'];
  if (!isObject(all)) return undefined;
  const own = all[key];
  return isObject(own) ? own : undefined;
}

function numbers(v: unknown): Record<string, number> {
  if (!isObject(v)) return {};
  return Object.fromEntries(Object.entries(v).filter((e): e is [string, number] => typeof e[1] === 'number' && Number.isFinite(e[1])));
}

export function tableSettings(doc: Json, key: string): TableSettings {
  const t = surfaceOf(doc, key)?.['table'];
  if (!isObject(t)) return DEFAULT_TABLE;
  const sort = isObject(t['sort']) ? t['sort'] : undefined;
  const column = sort ? columnOf[str(sort, 'key') ?? ''] : undefined;
  return {
    query: str(t, 'query') ?? '',
    sort: column ? { key: column, asc: str(sort!, 'direction') !== 'desc' } : DEFAULT_TABLE.sort,
  };
}

export function sequenceSettings(doc: Json, key: string): SequenceSettings {
  const s = surfaceOf(doc, key)?.['sequence'];
  if (!isObject(s)) return DEFAULT_SEQUENCE;
  const scale = num(s, 'scale');
  return {
    x: num(s, 'x') ?? 0,
    y: num(s, 'y') ?? 0,
    scale: scale !== undefined && scale > 0 ? scale : 1,
    participantX: numbers(s['participantX']),
    messageY: numbers(s['messageY']),
  };
}

// A copy of the document with one part of a diagram's surface replaced;
// the rest of the surface and of the document is kept as it came.
function withPart(doc: Json, key: string, part: 'table' | 'sequence', value: Json): Json {
  const out = structuredClone(doc);
  const all = isObject(out['viewSurfaces']) ? out['viewSurfaces'] : (out['viewSurfaces'] = {});
  const own = isObject(all[key]) ? (all[key] as Json) : (all[key] = {});
  const before = isObject(own[part]) ? (own[part] as Json) : {};
  own[part] = { ...before, ...value };
  if (!isObject(out['nodes'])) out['nodes'] = {};
  if (out['version'] === undefined) out['version'] = 2;
  return out;
}

export function withTable(doc: Json, key: string, t: TableSettings): Json {
  const value: Json = { sort: { key: storedKey[t.sort.key], direction: t.sort.asc ? 'asc' : 'desc' } };
  value['query'] = t.query;
  return withPart(doc, key, 'table', value);
}

const round = (n: number): number => Math.round(n * 100) / 100;

export function withSequence(doc: Json, key: string, s: SequenceSettings): Json {
  const rounded = (m: Record<string, number>): Json => Object.fromEntries(Object.entries(m).map(([k, v]) => [k, round(v)]));
  const value: Json = { x: round(s.x), y: round(s.y), scale: round(s.scale) };
  if (Object.keys(s.participantX).length) value['participantX'] = rounded(s.participantX);
  if (Object.keys(s.messageY).length) value['messageY'] = rounded(s.messageY);
  return withPart(doc, key, 'sequence', value);
}
