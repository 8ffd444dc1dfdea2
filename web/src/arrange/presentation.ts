// The arrangement's styles, free notes and locked elements for one
// diagram, read with the rules the engine's export uses, and written only
// into the open diagram's buckets.
import { isObject, num, str, type Json } from '../api/read';
import { NO_STYLE, type ElementStyle } from '../diagram/style';

export interface Note {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
  color: string;
}
export const NOTE_WIDTH = 200;
export const NOTE_HEIGHT = 80;

function mapAt(v: unknown): Json | undefined {
  return isObject(v) ? v : undefined;
}

function readStyle(v: unknown): ElementStyle {
  if (!isObject(v)) return NO_STYLE;
  return { corners: str(v, 'corners') ?? '', weight: str(v, 'weight') ?? '', smoothing: str(v, 'smoothing') ?? '' };
}

// Element styles: the diagram's own map when it has an entry, else the
// shared one.
export function elementStyles(doc: Json, key: string | undefined): Map<string, ElementStyle> {
  const own = key ? mapAt(mapAt(doc['viewElementStyles'])?.[key]) : undefined;
  const chosen = own && Object.keys(own).length ? own : mapAt(doc['elementStyles']);
  return new Map(Object.entries(chosen ?? {}).map(([id, v]) => [id, readStyle(v)]));
}

// The diagram's default style; a diagram without a key has none.
export function defaultStyle(doc: Json, key: string | undefined): ElementStyle {
  return key ? readStyle(mapAt(doc['viewDefaultStyles'])?.[key]) : NO_STYLE;
}

// What an element is drawn with: its own style's words, else the default's.
export function styleOf(own: ElementStyle | undefined, fallback: ElementStyle): ElementStyle {
  return {
    corners: own?.corners || fallback.corners,
    weight: own?.weight || fallback.weight,
    smoothing: own?.smoothing || fallback.smoothing,
  };
}

function styleValue(s: Partial<ElementStyle>): Json | undefined {
  const out: Json = {};
  for (const k of ['corners', 'weight', 'smoothing'] as const) if (s[k]) out[k] = s[k];
  return Object.keys(out).length ? out : undefined;
}

function ensure(doc: Json, name: string): Json {
  if (!isObject(doc[name])) doc[name] = {};
  return doc[name] as Json;
}

function finish(out: Json): Json {
  if (!isObject(out['nodes'])) out['nodes'] = {};
  if (out['version'] === undefined) out['version'] = 2;
  return out;
}

// Sets one word of the elements' styles ('' clears it); an element left
// with no word loses its entry.
export function withElementStyle(doc: Json, key: string | undefined, ids: string[], word: keyof ElementStyle, value: string): Json {
  const out = structuredClone(doc);
  const map = key ? ensure(ensure(out, 'viewElementStyles'), key) : ensure(out, 'elementStyles');
  // A diagram that starts its own map starts from the styles it showed.
  if (key && !Object.keys(map).length) for (const [id, s] of elementStyles(doc, key)) if (styleValue(s)) map[id] = styleValue(s)!;
  for (const id of ids) {
    const next = styleValue({ ...readStyle(map[id]), [word]: value });
    if (next) map[id] = next;
    else delete map[id];
  }
  return finish(out);
}

export function withDefaultStyle(doc: Json, key: string, word: keyof ElementStyle, value: string): Json {
  const out = structuredClone(doc);
  const all = ensure(out, 'viewDefaultStyles');
  const next = styleValue({ ...readStyle(all[key]), [word]: value });
  if (next) all[key] = next;
  else delete all[key];
  return finish(out);
}

// Free notes: the diagram's own map whenever it has one (even empty),
// else the shared map.
function notesMap(doc: Json, key: string | undefined): Json | undefined {
  const views = mapAt(doc['viewNotes']);
  if (key && views && key in views) return mapAt(views[key]) ?? {};
  return mapAt(doc['notes']);
}

export function notes(doc: Json, key: string | undefined): Note[] {
  return Object.entries(notesMap(doc, key) ?? {})
    .filter((e): e is [string, Json] => isObject(e[1]))
    .map(([id, v]) => ({
      id,
      x: num(v, 'x') ?? 0,
      y: num(v, 'y') ?? 0,
      width: (num(v, 'width') ?? 0) > 0 ? num(v, 'width')! : NOTE_WIDTH,
      height: (num(v, 'height') ?? 0) > 0 ? num(v, 'height')! : NOTE_HEIGHT,
      text: str(v, 'text') ?? '',
      color: str(v, 'color') ?? '',
    }));
}

// The first free "note::<n>" id of the diagram.
export function nextNoteId(doc: Json, key: string | undefined): string {
  const taken = new Set(notes(doc, key).map((n) => n.id));
  let n = 1;
  while (taken.has(`note::${n}`)) n++;
  return `note::${n}`;
}

// Writes a note (or removes it with `undefined`), keeping its other
// members. A keyed diagram writes into its own map, which then starts
// from the notes it showed.
export function withNote(doc: Json, key: string | undefined, id: string, note: Partial<Omit<Note, 'id'>> | undefined): Json {
  const out = structuredClone(doc);
  let map: Json;
  if (key) {
    const views = ensure(out, 'viewNotes');
    if (!isObject(views[key])) views[key] = structuredClone(notesMap(doc, key) ?? {});
    map = views[key] as Json;
  } else map = ensure(out, 'notes');
  if (note === undefined) delete map[id];
  else {
    const before = isObject(map[id]) ? (map[id] as Json) : {};
    const next: Json = { ...before };
    for (const [k, v] of Object.entries(note)) if (v !== undefined) next[k] = typeof v === 'number' ? Math.round(v * 10) / 10 : v;
    if (next['color'] === '') delete next['color'];
    map[id] = next;
  }
  return finish(out);
}

// Locked elements: one list for the whole arrangement.
export function lockedIds(doc: Json): Set<string> {
  const l = doc['locked'];
  return new Set(Array.isArray(l) ? l.filter((x): x is string => typeof x === 'string') : []);
}

export function withLocked(doc: Json, ids: string[], locked: boolean): Json {
  const out = structuredClone(doc);
  const list = Array.isArray(out['locked']) ? (out['locked'] as unknown[]).filter((x): x is string => typeof x === 'string') : [];
  const next = locked ? [...list, ...ids.filter((id) => !list.includes(id))] : list.filter((id) => !ids.includes(id));
  if (next.length) out['locked'] = next;
  else delete out['locked'];
  return finish(out);
}
