// Arrangement names, view keys, the three-way merge and transient ids.
import { describe, expect, it } from 'vitest';
import { withPositions, withoutPositions } from '../src/arrange/document';
import { mergeArrangements, withoutTransient } from '../src/arrange/merge';
import { normalizeViewName, viewKey } from '../src/arrange/names';
import { defaultStyle, elementStyles, lockedIds, nextNoteId, notes, styleOf, withElementStyle, withLocked, withNote } from '../src/arrange/presentation';
import { DEFAULT_SEQUENCE, DEFAULT_TABLE, sequenceSettings, tableSettings, withSequence, withTable } from '../src/arrange/surface';

describe('arrangement names are normalised as the engine does', () => {
  it.each([
    ['', 'default'],
    ['   ', 'default'],
    ['default', 'default'],
    [' My view / Main ', 'My-view/Main'],
    ['../x', 'x'],
    ['a/../b', 'a/b'],
    ['Drone::Drone/structure/overview', 'DroneDrone/structure/overview'],
    ['-_weird_-', 'weird'],
    ['ünïcode', 'ncode'],
    ['100%', '100%'],
    ['///', 'default'],
  ])('%j -> %j', (name, want) => {
    expect(normalizeViewName(name)).toBe(want);
    expect(normalizeViewName(want)).toBe(want);
  });
});

describe('view keys', () => {
  it.each([
    ['general', 'Drone', undefined],
    ['model', '', 'model:Drone Model'],
    ['ibd', 'Drone::Drone', 'internal structure:Drone'],
    ['ibd', 'Drone', 'internal structure:Drone'],
    ['state', 'Behaviour::FlightModes', 'state:Behaviour::FlightModes'],
    ['activity', 'Behaviour::Deliver', 'activity:Behaviour::Deliver'],
    ['sequence', 'Handover', 'sequence:Handover'],
    ['table', 'drone.sysml', 'table:drone.sysml'],
  ] as const)('%s %s -> %s', (kind, subject, want) => {
    expect(viewKey(kind, subject, 'Drone Model')).toBe(want);
  });
});

const base = {
  version: 2,
  nodes: { A: { x: 0, y: 0 }, B: { x: 10, y: 10 }, C: { x: 20, y: 20 } },
  colors: { A: '#111111' },
  futureKey: { kept: { deep: true } },
};

describe('three-way merge per entry', () => {
  it.each([
    {
      name: 'only mine changed',
      mine: { ...base, nodes: { ...base.nodes, A: { x: 5, y: 5 } } },
      theirs: base,
      want: { A: { x: 5, y: 5 }, B: { x: 10, y: 10 } },
      clashes: 0,
    },
    {
      name: 'only theirs changed',
      mine: base,
      theirs: { ...base, nodes: { ...base.nodes, B: { x: 99, y: 99 } } },
      want: { A: { x: 0, y: 0 }, B: { x: 99, y: 99 } },
      clashes: 0,
    },
    {
      name: 'different entries on both sides',
      mine: { ...base, nodes: { ...base.nodes, A: { x: 5, y: 5 } } },
      theirs: { ...base, nodes: { ...base.nodes, B: { x: 99, y: 99 } } },
      want: { A: { x: 5, y: 5 }, B: { x: 99, y: 99 } },
      clashes: 0,
    },
    {
      name: 'same value on both sides',
      mine: { ...base, nodes: { ...base.nodes, A: { x: 7, y: 7 } } },
      theirs: { ...base, nodes: { ...base.nodes, A: { x: 7, y: 7 } } },
      want: { A: { x: 7, y: 7 } },
      clashes: 0,
    },
    {
      name: 'different values on both sides clash',
      mine: { ...base, nodes: { ...base.nodes, A: { x: 1, y: 1 } } },
      theirs: { ...base, nodes: { ...base.nodes, A: { x: 2, y: 2 } } },
      want: { A: { x: 2, y: 2 } },
      clashes: 1,
    },
    {
      name: 'an entry they deleted stays deleted',
      mine: base,
      theirs: { ...base, nodes: { A: { x: 0, y: 0 }, B: { x: 10, y: 10 } } },
      want: { A: { x: 0, y: 0 }, B: { x: 10, y: 10 }, C: undefined },
      clashes: 0,
    },
    {
      name: 'an entry I deleted goes',
      mine: { ...base, nodes: { A: { x: 0, y: 0 }, C: { x: 20, y: 20 } } },
      theirs: base,
      want: { B: undefined, C: { x: 20, y: 20 } },
      clashes: 0,
    },
  ])('$name', ({ mine, theirs, want, clashes }) => {
    const r = mergeArrangements(base, mine, theirs);
    expect(r.clashes).toHaveLength(clashes);
    for (const [id, p] of Object.entries(want)) expect((r.document['nodes'] as Record<string, unknown>)[id]).toEqual(p);
    expect(r.document['futureKey']).toEqual({ kept: { deep: true } });
    expect(r.document['colors']).toEqual({ A: '#111111' });
  });

  it('a clash settled as mine takes my value', () => {
    const mine = { ...base, nodes: { ...base.nodes, A: { x: 1, y: 1 } } };
    const theirs = { ...base, nodes: { ...base.nodes, A: { x: 2, y: 2 } } };
    const r = mergeArrangements(base, mine, theirs, () => 'mine');
    expect((r.document['nodes'] as Record<string, unknown>)['A']).toEqual({ x: 1, y: 1 });
    expect(r.clashes[0]).toMatchObject({ path: ['nodes', 'A'], mine: { x: 1, y: 1 }, theirs: { x: 2, y: 2 } });
  });

  it('keys unknown to this page ride along from their side', () => {
    const theirs = { ...base, newer: { a: 1 } };
    expect(mergeArrangements(base, base, theirs).document['newer']).toEqual({ a: 1 });
  });
});

describe('transient ids are never sent', () => {
  it('drops draft and derived ids and buckets under such view keys', () => {
    const doc = {
      version: 2,
      nodes: { 'modeler-draft-7': { x: 1, y: 1 }, 'x-modeler-draft-1': { x: 2, y: 2 }, Keep: { x: 3, y: 3 } },
      colors: { 'Pump::type::Motor': '#fff', Pump: '#000' },
      locked: ['modeler-draft-7', 'Keep'],
      viewNodes: { 'definition:modeler-draft-3': { A: { x: 1, y: 1 } }, 'state:S': { 'modeler-draft-9': { x: 1, y: 1 }, B: { x: 4, y: 4 } } },
    };
    expect(withoutTransient(doc)).toEqual({
      version: 2,
      nodes: { 'x-modeler-draft-1': { x: 2, y: 2 }, Keep: { x: 3, y: 3 } },
      colors: { Pump: '#000' },
      locked: ['Keep'],
      viewNodes: { 'state:S': { B: { x: 4, y: 4 } } },
    });
  });
});

describe('positions go to the diagram own buckets', () => {
  it('writes free boxes to viewNodes and contained ones to viewPackages, keeping the rest', () => {
    const doc = { version: 2, nodes: { Other: { x: 1, y: 1 } }, extra: [1] };
    const out = withPositions(doc, 'state:S', new Map([['A', { x: 1.26, y: 2 }]]), new Map([['B', { x: 3, y: 4 }]]), new Map([['P', { width: 300, height: 200 }]]));
    expect(out).toEqual({
      version: 2,
      nodes: { Other: { x: 1, y: 1 } },
      extra: [1],
      viewNodes: { 'state:S': { A: { x: 1.3, y: 2 } } },
      viewPackages: { 'state:S': { nodes: { B: { x: 3, y: 4 } }, sizes: { P: { width: 300, height: 200 } } } },
    });
    expect(doc).toEqual({ version: 2, nodes: { Other: { x: 1, y: 1 } }, extra: [1] });
  });

  it('the general diagram shares nodes and packages', () => {
    const out = withPositions({ version: 2, nodes: {} }, undefined, new Map([['A', { x: 1, y: 2 }]]), new Map([['B', { x: 3, y: 4 }]]), new Map());
    expect(out).toEqual({ version: 2, nodes: { A: { x: 1, y: 2 } }, packages: { nodes: { B: { x: 3, y: 4 } } } });
  });

  it.each<[string, string | undefined]>([
    ['the general diagram', undefined],
    ['a keyed diagram', 'state:S'],
  ])('taking places out of %s leaves the others and the other diagrams', (_name, key) => {
    const placed = withPositions({ version: 2, nodes: { Keep: { x: 0, y: 0 } } }, key, new Map([['A', { x: 1, y: 2 }], ['K', { x: 5, y: 5 }]]), new Map([['B', { x: 3, y: 4 }]]), new Map());
    const other = withPositions(placed, 'activity:T', new Map([['A', { x: 9, y: 9 }]]), new Map(), new Map());
    const out = withoutPositions(other, key, ['A', 'B']);
    expect(savedPlaces(out, key)).toEqual(['K']);
    expect(withoutPositions(out, key, ['A'])).toEqual(out);
    expect(out['viewNodes']).toMatchObject({ 'activity:T': { A: { x: 9, y: 9 } } });
    expect(out['nodes']).toMatchObject({ Keep: { x: 0, y: 0 } });
  });
});

function savedPlaces(doc: Record<string, unknown>, key: string | undefined): string[] {
  const pick = (shared: string, perView: string): Record<string, unknown> => {
    const b = (key === undefined ? doc[shared] : (doc[perView] as Record<string, unknown> | undefined)?.[key]) as Record<string, unknown> | undefined;
    return b ?? {};
  };
  const free = Object.keys(pick('nodes', 'viewNodes')).filter((k) => k !== 'Keep');
  const inner = Object.keys(((pick('packages', 'viewPackages')['nodes'] ?? {}) as Record<string, unknown>));
  return [...free, ...inner].sort();
}

describe('diagram surfaces', () => {
  const key = 'table:drone.sysml';
  it.each([
    ['nothing saved', {}, DEFAULT_TABLE],
    ['a saved filter and sort', { viewSurfaces: { [key]: { table: { query: 'bat', sort: { key: 'layer', direction: 'desc' } } } } }, { query: 'bat', sort: { key: 'package', asc: false } }],
    ['an unknown sort key', { viewSurfaces: { [key]: { table: { query: 1, sort: { key: 'colour' } } } } }, { query: '', sort: { key: 'name', asc: true } }],
    ['another view only', { viewSurfaces: { 'table:other': { table: { query: 'x' } } } }, DEFAULT_TABLE],
  ])('table settings from %s', (_name, doc, want) => {
    expect(tableSettings(doc, key)).toEqual(want);
  });

  it('a table setting round-trips and keeps the rest of the surface and document', () => {
    const doc = { version: 2, nodes: { A: { x: 1, y: 1 } }, viewSurfaces: { [key]: { table: { query: 'old', extra: true }, sequence: { x: 1, y: 2, scale: 1 } } }, unknownKey: [1] };
    const out = withTable(doc, key, { query: 'motor', sort: { key: 'doc', asc: true } });
    expect(out['viewSurfaces']).toEqual({ [key]: { table: { query: 'motor', extra: true, sort: { key: 'text', direction: 'asc' } }, sequence: { x: 1, y: 2, scale: 1 } } });
    expect(out['unknownKey']).toEqual([1]);
    expect(out['nodes']).toEqual({ A: { x: 1, y: 1 } });
    expect(tableSettings(out, key)).toEqual({ query: 'motor', sort: { key: 'doc', asc: true } });
    expect(doc.viewSurfaces[key]!.table.query).toBe('old');
  });

  it.each([
    ['nothing saved', {}, DEFAULT_SEQUENCE],
    ['a zero scale reads as 1 and non-numbers are skipped', { viewSurfaces: { 'sequence:S': { sequence: { x: 5, y: 6, scale: 0, participantX: { a: 10, b: 'x' }, messageY: { m: 3 } } } } }, { x: 5, y: 6, scale: 1, participantX: { a: 10 }, messageY: { m: 3 } }],
  ])('sequence settings from %s', (_name, doc, want) => {
    expect(sequenceSettings(doc, 'sequence:S')).toEqual(want);
  });

  it('sequence settings round-trip and keep the colours this page does not set', () => {
    const doc = { version: 2, nodes: {}, viewSurfaces: { 'sequence:S': { sequence: { x: 0, y: 0, scale: 1, participantColors: { a: '#3b82f6' } } } } };
    const out = withSequence(doc, 'sequence:S', { x: 10.123, y: -4, scale: 1.5, participantX: { a: 300 }, messageY: {} });
    expect((out['viewSurfaces'] as never)['sequence:S']).toEqual({ sequence: { x: 10.12, y: -4, scale: 1.5, participantX: { a: 300 }, participantColors: { a: '#3b82f6' } } });
    expect(sequenceSettings(out, 'sequence:S')).toEqual({ x: 10.12, y: -4, scale: 1.5, participantX: { a: 300 }, messageY: {} });
  });
});

describe('styles, notes and locks', () => {
  const k = 'state:S';
  it.each([
    ['the shared map without a key', {}, undefined, 'round'],
    ['the diagram map when it has entries', { viewElementStyles: { [k]: { A: { corners: 'sharp' } } } }, k, 'sharp'],
    ['the shared map when the diagram map is empty', { viewElementStyles: { [k]: {} } }, k, 'round'],
    ['the shared map for another diagram', { viewElementStyles: { 'state:T': { A: { corners: 'sharp' } } } }, k, 'round'],
  ])('element styles: %s', (_name, extra, key, corners) => {
    const doc = { version: 2, nodes: {}, elementStyles: { A: { corners: 'round', weight: 'bold' } }, ...extra };
    expect(elementStyles(doc, key).get('A')?.corners).toBe(corners);
  });

  it('an element style wins over the diagram default, word by word', () => {
    const doc = { viewDefaultStyles: { [k]: { corners: 'sharp', weight: 'thin' } }, viewElementStyles: { [k]: { A: { weight: 'bold' } } } };
    expect(styleOf(elementStyles(doc, k).get('A'), defaultStyle(doc, k))).toEqual({ corners: 'sharp', weight: 'bold', smoothing: '' });
    expect(defaultStyle(doc, undefined)).toEqual({ corners: '', weight: '', smoothing: '' });
  });

  it('a diagram that starts its own styles keeps the ones it showed; a cleared style goes', () => {
    const doc = { version: 2, nodes: {}, elementStyles: { A: { corners: 'round' }, B: { weight: 'bold' } } };
    const out = withElementStyle(doc, k, ['B'], 'weight', '');
    expect(out['viewElementStyles']).toEqual({ [k]: { A: { corners: 'round' } } });
    expect(out['elementStyles']).toEqual(doc.elementStyles);
    const shared = withElementStyle(doc, undefined, ['A'], 'weight', 'thin');
    expect(shared['elementStyles']).toEqual({ A: { corners: 'round', weight: 'thin' }, B: { weight: 'bold' } });
  });

  it.each([
    ['shared notes without a diagram map', { notes: { 'note::1': { x: 1, y: 2, text: 'a' } } }, ['note::1']],
    ['an empty diagram map hides the shared notes', { notes: { 'note::1': { x: 1, y: 2, text: 'a' } }, viewNotes: { [k]: {} } }, []],
    ['a diagram map of its own', { notes: { 'note::1': { x: 1, y: 2, text: 'a' } }, viewNotes: { [k]: { 'note::2': { x: 0, y: 0, text: 'b' } } } }, ['note::2']],
  ])('notes: %s', (_name, doc, ids) => {
    expect(notes(doc, k).map((n) => n.id)).toEqual(ids);
  });

  it('a new note takes the first free id and the diagram map starts from the notes it showed', () => {
    const doc = { version: 2, nodes: {}, notes: { 'note::1': { x: 1, y: 2, text: 'a', links: ['A'] } } };
    const id = nextNoteId(doc, k);
    expect(id).toBe('note::2');
    const out = withNote(doc, k, id, { x: 10.04, y: 20, width: 200, height: 80, text: 'b' });
    expect((out['viewNotes'] as never)[k]).toEqual({ 'note::1': { x: 1, y: 2, text: 'a', links: ['A'] }, 'note::2': { x: 10, y: 20, width: 200, height: 80, text: 'b' } });
    const moved = withNote(out, k, 'note::1', { x: 5, y: 6 });
    expect((moved['viewNotes'] as never)[k]['note::1']).toEqual({ x: 5, y: 6, text: 'a', links: ['A'] });
    expect(notes(withNote(moved, k, 'note::1', undefined), k).map((n) => n.id)).toEqual(['note::2']);
    expect(out['notes']).toEqual(doc.notes);
  });

  it('locks are one list: locking twice keeps one entry, unlocking the last removes the list', () => {
    const once = withLocked({ version: 2, nodes: {} }, ['A', 'B'], true);
    const twice = withLocked(once, ['A'], true);
    expect(twice['locked']).toEqual(['A', 'B']);
    expect([...lockedIds(twice)]).toEqual(['A', 'B']);
    expect('locked' in withLocked(twice, ['A', 'B'], false)).toBe(false);
  });
});
