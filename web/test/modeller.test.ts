// The modeller's palette, draft documents, placements and the plan/apply
// client against a fake engine.
import { acceptsMove } from '../src/modeller/owners';
import { describe, expect, it } from 'vitest';
import type { Answer, CallOptions } from '../src/api/http';
import { codes } from '../src/api/messages';
import type { ViewKind } from '../src/arrange/names';
import type { GraphNode } from '../src/diagram/graph';
import type { Box, DiagramSpec } from '../src/diagram/views';
import { relationOfEdge } from '../src/modeller/CommandBar';
import { apply, errorsBefore, plan, type Plan } from '../src/modeller/commands';
import { draftDocument, nextDraftId, placements, portFeatureId, reconnectProperties, subjectFor, type Drafts } from '../src/modeller/drafts';
import { paletteFor } from '../src/modeller/palette';
import { referenceLines, referencesElsewhere } from '../src/modeller/references';
import { placeDraft, sessionFor, type Surface } from '../src/modeller/session';

// The engine's capability tables: element keywords, relation forms, the
// sequence and table entries, and the capabilities it never writes.
const elementCapabilities = new Set([
  'package', 'part-definition', 'item-definition', 'occurrence-definition', 'attribute-definition', 'enumeration', 'port-definition',
  'interface-definition', 'metadata-definition', 'flow-definition', 'requirement', 'constraint', 'calculation', 'case', 'analysis-case',
  'verification-case', 'use-case', 'actor', 'view', 'viewpoint', 'part-usage', 'reference-usage', 'item-usage', 'occurrence-usage',
  'interface-usage', 'attribute-usage', 'port-usage', 'input-pin', 'output-pin', 'action', 'send-action', 'accept-action', 'fork-node',
  'join-node', 'state', 'composite-state', 'parallel-state', 'submachine-state',
  // Fixed forms.
  'comment', 'documentation', 'representation', 'browser-import', 'final-state', 'final-action', 'initial-state', 'initial-action',
  // Sequence and table entries.
  'sequence-participant', 'element-row', 'requirement-row',
]);
const relationCapabilities = new Set([
  'binding', 'satisfy', 'allocation', 'dependency', 'connection', 'item-flow', 'object-flow', 'succession-flow', 'transition',
  'action-succession', 'association', 'verify', 'include', 'composition', 'aggregation', 'view-expose', 'subclassification',
  'message', 'verify-cell', 'satisfy-cell', 'allocation-cell', 'traceability-cell',
]);
const refused = ['loop-action', 'assignment-action', 'terminate-action', 'connection-definition', 'swim-lane', 'interaction', 'decision-merge'];
const kinds: ViewKind[] = ['general', 'ibd', 'state', 'activity', 'sequence', 'table'];

describe('palette', () => {
  it.each(kinds)('%s offers only written capabilities, never a refused one', (kind) => {
    const tiles = paletteFor(kind);
    expect(tiles.length).toBeGreaterThan(0);
    for (const t of tiles) {
      expect(refused).not.toContain(t.id);
      expect((t.relation ? relationCapabilities : elementCapabilities).has(t.id), t.id).toBe(true);
    }
  });

  it('no kind offers a refused capability and the whole-model diagram offers none', () => {
    const all = kinds.flatMap((k) => paletteFor(k).map((t) => t.id));
    expect(all.filter((id) => refused.includes(id))).toEqual([]);
    expect(paletteFor('model')).toEqual([]);
  });
});

const node = (id: string, kind: string, name: string): GraphNode =>
  ({ id, fqn: id, name, kind, ports: [], attributes: [], parts: [], compartments: [], links: [], images: [] }) as unknown as GraphNode;
const box = (id: string, kind: string, container: boolean, children: Box[] = []): Box => ({ id, node: node(id, kind, id.split('::').pop()!), width: 0, height: 0, container, children });

// Package Drone (0,0 600x400) holding part def Drone::Drone (40,60 200x100).
function surface(): Surface {
  const inner = box('Drone::Drone', 'definition', false);
  const spec: DiagramSpec = { kind: 'general', boxes: [box('Drone', 'package', true, [inner])], edges: [], direction: 'DOWN', lanes: [] };
  return {
    spec,
    placed: { Drone: { x: 0, y: 0, width: 600, height: 400 }, 'Drone::Drone': { x: 40, y: 60, width: 200, height: 100 } },
    fqnOf: (b) => b.node.fqn,
  };
}
const tile = { id: 'part-definition', label: 'Part definition', relation: false, asks: [] };

describe('draft documents', () => {
  it('draft ids count up and never repeat', () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    const a = nextDraftId(storage);
    const b = nextDraftId(storage);
    expect(a).toMatch(/^modeler-draft-\d+$/);
    expect(b).not.toBe(a);
    expect(Number(b.slice(14))).toBeGreaterThan(Number(a.slice(14)));
  });

  it.each([
    ['inside an existing box', { x: 100, y: 100 }, 'Drone::Drone', 'Drone'],
    ['inside a package only', { x: 400, y: 300 }, 'Drone', 'Drone'],
    ['outside every box', { x: 900, y: 900 }, undefined, undefined],
  ])('a drop %s', (_name, at, owner, frame) => {
    const s = sessionFor(`/m/${_name}.sysml`, undefined);
    const d = placeDraft(s, surface(), tile, at);
    expect(d.id).toMatch(/^modeler-draft-/);
    expect(d.ownerId).toBe(owner);
    expect(d.frame).toBe(frame);
    const doc = draftDocument({ kind: 'general', file: '/m/a.sysml', subject: 'Drone' }, s.store.get().drafts);
    const el = (doc['elements'] as Record<string, unknown>[])[0]!;
    expect(el['ownerId']).toBe(owner);
    expect(el['capabilityId']).toBe('part-definition');
  });

  it('a drop inside a draft is owned by the draft', () => {
    const s = sessionFor('/m/nested.sysml', undefined);
    const outer = placeDraft(s, surface(), tile, { x: 900, y: 900 });
    const inner = placeDraft(s, surface(), tile, { x: 905, y: 905 });
    expect(inner.ownerId).toBe(outer.id);
  });

  it.each([
    ['general', { packageUnder: 'Drone::Sub' }, 'Drone::Sub', 'General'],
    ['general', {}, 'Drone', 'General'],
    ['ibd', {}, 'Drone::Drone', 'Interconnection'],
    ['state', {}, 'Behaviour::FlightModes', 'State'],
    ['activity', {}, 'Behaviour::FlightModes', 'Activity'],
    ['sequence', {}, 'Behaviour::FlightModes', 'Sequence'],
    ['table', { packageUnder: 'Drone::Sub' }, 'Drone', 'Table'],
  ] as const)('%s scope %j', (kind, extra, subject, view) => {
    const diagramSubject = kind === 'ibd' ? 'Drone::Drone' : 'Behaviour::FlightModes';
    const s = subjectFor({ kind, diagramSubject, firstPackage: 'Drone', ...extra });
    expect(s).toBe(subject);
    const doc = draftDocument({ kind, file: '/m/drone.sysml', subject: s }, { elements: [], relations: [] });
    expect(doc['scope']).toEqual({ modelKey: '/m/drone.sysml', subjectFqn: subject, standardView: view });
  });

  it('port ends carry the port feature id', () => {
    expect(portFeatureId('Vehicle::engine', 'fuel in')).toBe('modeler-port::Vehicle%3A%3Aengine::fuel%20in');
    expect(portFeatureId('A', 'x+y')).toBe('modeler-port::A::x%2By');
    const drafts: Drafts = {
      elements: [],
      relations: [
        {
          id: 'modeler-draft-9',
          capabilityId: 'connection',
          source: { elementId: 'Drone::Drone::battery', featureId: portFeatureId('Drone::Drone::battery', 'supply'), label: 'battery.supply' },
          target: { elementId: 'Drone::Drone::controller', label: 'controller' },
          properties: { name: ' ' },
        },
      ],
    };
    const doc = draftDocument({ kind: 'ibd', file: '/m/drone.sysml', subject: 'Drone::Drone' }, drafts);
    expect(doc['relations']).toEqual([
      {
        id: 'modeler-draft-9',
        capabilityId: 'connection',
        semanticKind: 'connection',
        properties: {},
        source: { elementId: 'Drone::Drone::battery', featureId: 'modeler-port::Drone%3A%3ADrone%3A%3Abattery::supply' },
        target: { elementId: 'Drone::Drone::controller' },
      },
    ]);
  });
});

describe('placements', () => {
  const drafts: Drafts = {
    elements: [
      { id: 'modeler-draft-1', capabilityId: 'part-definition', x: 10, y: 20, frame: 'Drone', properties: { name: 'Camera' } },
      { id: 'modeler-draft-2', capabilityId: 'part-usage', x: 30, y: 40, ownerId: 'modeler-draft-1', frame: 'modeler-draft-1', properties: {} },
      { id: 'modeler-draft-3', capabilityId: 'final-state', x: 50, y: 60, properties: {} },
    ],
    relations: [],
  };

  it('re-keys drafts through the identity map and sends no transient key', () => {
    const out = placements(drafts, { 'modeler-draft-1': 'Drone::Camera', 'modeler-draft-2': 'Drone::Camera::lens', 'modeler-draft-3': 'modeler-draft-3' });
    expect(out).toEqual([
      { id: 'Drone::Camera', x: 10, y: 20, frame: 'Drone' },
      { id: 'Drone::Camera::lens', x: 30, y: 40 },
    ]);
    expect(JSON.stringify(out)).not.toContain('modeler-draft-');
  });

  it.each([null, undefined, {}])('an identity map of %j places nothing', (map) => {
    expect(placements(drafts, map)).toEqual([]);
  });
});

const answer = (status: number, body: unknown): Answer => ({ kind: 'answer', status, body, text: '' });
const planned = (sha: string, hints: unknown = null) =>
  answer(200, { status: 'ok', operationId: 'ui-1', file: '/m/drone.sysml', expectedSha256: sha, preview: 'part def Camera;', modelRevision: 'r', diagnostics: { errors: 0, warnings: 1 }, identityHints: hints, identityMap: null });

function engine(answers: Answer[]) {
  const sent: { path: string; body: Record<string, unknown> }[] = [];
  const fetcher = async (path: string, o: CallOptions = {}): Promise<Answer> => {
    sent.push({ path, body: o.body as Record<string, unknown> });
    return answers.shift() ?? { kind: 'network', error: 'no more answers' };
  };
  return { sent, fetcher };
}

describe('plan and apply', () => {
  const doc = { scope: { modelKey: '/m/drone.sysml', subjectFqn: 'Drone', standardView: 'General' } };

  it.each([null, []])('a plan with hints %j and a null identity map reads as none', async (hints) => {
    const { fetcher } = engine([planned('aa', hints)]);
    const r = await plan('ui-1', doc, fetcher);
    expect(r.kind).toBe('planned');
    if (r.kind === 'planned') {
      expect(r.plan.identityHints).toEqual([]);
      expect(r.plan.identityMap).toEqual({});
      expect(r.plan.diagnostics.warnings).toBe(1);
    }
  });

  it('a refused operation on an existing element keeps the diagram', async () => {
    const { fetcher } = engine([answer(409, { status: 'declaration_referenced', message: 'Frame is still used.' })]);
    const r = await plan('ui-1', { ...doc, operations: [{ type: 'delete' }] }, fetcher);
    expect(r.kind === 'refused' && r.message).toEqual({ what: 'Frame is still used.', kept: 'The diagram is as it was.', next: expect.any(String) });
  });

  it('a 422 lists the problems and keeps the drafts', async () => {
    const { fetcher } = engine([answer(422, { status: 'validation_failed', message: 'candidate model has LSP errors', problems: [{ path: '/m/drone.sysml', line: 3, message: 'no type' }] })]);
    const r = await plan('ui-1', { ...doc, elements: [{ id: 'modeler-draft-1' }] }, fetcher);
    expect(r.kind).toBe('refused');
    if (r.kind === 'refused') {
      expect(r.problems).toEqual([{ file: '/m/drone.sysml', line: 3, message: 'no type' }]);
      expect(r.message.kept).toBe('Your drafts are kept here.');
    }
  });

  const p: Plan = { operationId: 'ui-1', file: '/m/drone.sysml', expectedSha256: 'aa', preview: '', diagnostics: { errors: 0, warnings: 0, information: 0, hint: 0 }, identityHints: [], identityMap: {} };
  const applied = answer(200, { status: 'ok', operationId: 'ui-1', file: '/m/drone.sysml', sha256: 'bb', canUndo: true, canRedo: false, identityHints: null, identityMap: { 'modeler-draft-1': 'Drone::Camera' }, renderingsRewritten: false });

  it('a lost answer applies again once with the same id and digest', async () => {
    const { sent, fetcher } = engine([{ kind: 'network', error: 'reset' }, applied]);
    const r = await apply(p, doc, false, fetcher);
    expect(r.kind).toBe('applied');
    expect(sent.map((s) => s.path)).toEqual(['/api/model/commands/apply', '/api/model/commands/apply']);
    expect(sent[1]!.body).toEqual(sent[0]!.body);
    expect(sent[0]!.body).toEqual({ operationId: 'ui-1', expectedSha256: 'aa', document: doc });
  });

  it('a busy model keeps the plan for another Apply', async () => {
    const { sent, fetcher } = engine([answer(409, { status: 'model_busy', message: 'busy' })]);
    const r = await apply(p, doc, false, fetcher);
    expect(r.kind).toBe('refused');
    if (r.kind === 'refused') {
      expect(r.code).toBe('model_busy');
      expect(r.message.next).toBe('Press Apply again in a moment.');
    }
    expect(sent).toHaveLength(1);
  });

  it('a file changed since the plan is planned again once, with the same id', async () => {
    const conflict = answer(409, { status: 'source_conflict', message: 'the source changed since Plan' });
    const { sent, fetcher } = engine([conflict, planned('cc')]);
    const r = await apply(p, doc, false, fetcher);
    expect(r.kind).toBe('replanned');
    if (r.kind === 'replanned') expect(r.plan.expectedSha256).toBe('cc');
    expect(sent[1]).toEqual({ path: '/api/model/commands/plan', body: { operationId: 'ui-1', document: doc } });
    // A second conflict after the new plan is shown, not planned again.
    const again = engine([conflict]);
    const second = await apply({ ...p, expectedSha256: 'cc' }, doc, true, again.fetcher);
    expect(second.kind).toBe('refused');
    expect(again.sent).toHaveLength(1);
  });
});

describe('reconnecting a relation', () => {
  it.each([
    ['flow', 'activity', 'object-flow'],
    ['flow', 'ibd', 'item-flow'],
    ['association', 'ibd', 'connection'],
    ['association', 'general', 'association'],
    ['transition', 'state', 'transition'],
    ['composition', 'general', undefined],
    ['specialization', 'general', undefined],
  ] as const)('a %s edge on a %s diagram is a %s', (edge, diagram, capability) => {
    const c = relationOfEdge(edge, diagram);
    expect(c).toBe(capability);
    if (c) expect(relationCapabilities.has(c)).toBe(true);
  });
});

describe('reconnect', () => {
  const power = { name: 'Power', sourceEnd: 'ctl', targetEnd: 'cell' };
  const was = { source: 'Links::Controller', target: 'Links::Battery' };
  const end = (elementId: string) => ({ elementId, label: elementId });
  it.each<[string, { name: string; sourceEnd?: string; targetEnd?: string }, string, string, Record<string, string>]>([
    ['a new target keeps the name and the source end', power, 'Links::Controller', 'Links::Motor', { name: 'Power', sourceEnd: 'ctl' }],
    ['a new source keeps the name and the target end', power, 'Links::Frame', 'Links::Battery', { name: 'Power', targetEnd: 'cell' }],
    ['both ends moved keep only the name', power, 'Links::Frame', 'Links::Motor', { name: 'Power' }],
    ['ends swapped are new ends', power, 'Links::Battery', 'Links::Controller', { name: 'Power' }],
    ['an unnamed relation without declared ends keeps nothing', { name: '' }, 'Links::Controller', 'Links::Motor', {}],
  ])('%s', (_name, backing, source, target, want) => {
    expect(reconnectProperties(backing, was, { source: end(source), target: end(target) })).toEqual(want);
  });
});

describe('message map', () => {
  it('covers the codes of planning, applying and operations on existing elements', () => {
    const known = new Set(codes());
    const commandCodes = [
      'unsupported_command', 'analysis_failed', 'source_not_found', 'source_read_failed', 'declaration_not_addressable', 'no_model_change',
      'overlapping_operations', 'invalid_owner', 'lsp_unavailable', 'invalid_request', 'invalid_command', 'model_revision_failed',
      'source_conflict', 'validation_failed', 'identity_failed', 'missing_revision', 'operation_conflict', 'package_reopened', 'invalid_name',
      'invalid_move', 'declaration_referenced',
    ];
    expect(commandCodes.filter((c) => !known.has(c))).toEqual([]);
  });
});

describe('references a rename rewrites in other files', () => {
  // Each case: a file's text and the 1-based lines that name Foo.
  it.each<[string, string, number[]]>([
    ['a typed usage', 'part x : Foo;', [1]],
    ['a qualified reference', 'part x : P::Foo;\npart y : P::Foo::Bar;', [1, 2]],
    ['a name that starts with it, or ends with it', 'part x : FooBar;\npart y : Foo2;\npart z : _Foo;\npart w : MyFoo;', []],
    ['the quoted name', "part x : 'Foo';", [1]],
    ['inside a quoted name, between non-identifier characters', "part x : 'Foo Bar';\npart y : 'FooBar';", [1]],
    ['a line comment', 'part x; // Foo\npart y : Foo;', [2]],
    ['a block comment over lines', 'part x;\n/* Foo\n   Foo */ part y : Foo;', [3]],
    ['a documentation comment', 'part def A {\n  doc /* holds a Foo */\n}', []],
    ['a string', 'attribute label = "Foo";\nattribute other = "a \\" Foo";', []],
    ['comment markers inside a string open nothing', 'attribute u = "http://x"; part y : Foo;', [1]],
    ['comment markers inside a quoted name open nothing', "part '//' : Foo;", [1]],
    ['an unterminated block comment hides the rest', 'part x : Foo;\n/* open\npart y : Foo;', [1]],
    ['the name a definition or package declares', 'part def Foo;\npackage Foo {}\npart def Bar :> Foo;', [3]],
    ['a usage named like it still counts', 'part Foo : Foo;', [1]],
    ['one line for several tokens', 'connect Foo.a to Foo.b;', [1]],
    ['the name at the very start and end', 'Foo', [1]],
  ])('%s', (_name, text, lines) => {
    expect(referenceLines(text, 'Foo').map((l) => l.line)).toEqual(lines);
  });

  it('gives the line as written', () => {
    expect(referenceLines('package P {\n    part spare : Foo;\n}', 'Foo')).toEqual([{ line: 2, text: '    part spare : Foo;' }]);
  });

  const files = [
    { relative: 'parts.sysml', path: '/m/parts.sysml', packages: [] },
    { relative: 'drone.sysml', path: '/m/drone.sysml', packages: [] },
    { relative: 'other.sysml', path: '/m/other.sysml', packages: [] },
  ];
  const texts: Record<string, string> = { '/m/parts.sysml': 'part def Foo;\npart f : Foo;', '/m/drone.sysml': 'part a : Foo;\npart b : Foo;', '/m/other.sysml': 'part c; // Foo' };

  it('lists the other files that name it, in model order, without the declaring file', async () => {
    const read: string[] = [];
    const found = await referencesElsewhere(files, '/m/parts.sysml', 'Foo', async (p) => (read.push(p), texts[p]));
    expect(found?.map((f) => [f.file.relative, f.lines.map((l) => l.line)])).toEqual([['drone.sysml', [1, 2]]]);
    expect(read.sort()).toEqual(['/m/drone.sysml', '/m/other.sysml']);
  });

  it('says nothing when a file cannot be read', async () => {
    expect(await referencesElsewhere(files, '/m/parts.sysml', 'Foo', async (p) => (p === '/m/other.sysml' ? undefined : texts[p]))).toBeUndefined();
  });
});

describe('a refusal over errors that were there before', () => {
  const diagnostics = (errors: number, file = '/m/Climate.sysml') => ({
    files: [
      {
        path: file,
        relativePath: file.slice(3),
        diagnostics: Array.from({ length: errors }, (_, i) => ({ file, relativePath: file.slice(3), line: i + 1, column: 1, endLine: i + 1, endColumn: 2, severity: 'error' as const, message: 'x', code: '' })),
      },
    ],
  });
  it.each<[string, number, string[]]>([
    ['two errors before', 2, ['Climate.sysml already has 2 errors: fix them first.']],
    ['one error before', 1, ['Climate.sysml already has 1 error: fix it first.']],
    ['none before: the change made them', 0, []],
  ])('%s', (_name, errors, want) => {
    expect(errorsBefore([{ file: '/m/Climate.sysml', line: 4, message: 'x' }], diagnostics(errors))).toEqual(want);
  });
  it('names only the files the refusal names', () => {
    expect(errorsBefore([{ file: '/m/Other.sysml', line: 4, message: 'x' }], diagnostics(2))).toEqual([]);
  });
});

describe('the owners "Move into…" offers', () => {
  const node = (fqn: string, kind: string, usageKeyword = '') => ({ fqn, kind, usageKeyword });
  const tooCold = node('P::TooCold', 'attribute_definition');
  const speed = node('P::C::speed', 'attribute');
  const wheel = node('P::C::wheel', 'usage', 'part');
  it.each<[string, ReturnType<typeof node>, ReturnType<typeof node>, boolean]>([
    ['a part definition', node('P::Controller', 'block'), tooCold, true],
    ['a state', node('P::S::idle', 'state'), tooCold, true],
    ['a package', node('Q', 'package'), tooCold, true],
    ['the package it is in', node('P', 'package'), tooCold, false],
    ['itself', tooCold, tooCold, false],
    ['what it holds', node('P::TooCold::x', 'attribute'), tooCold, false],
    ['an initial or final node', node('P::S::initial', 'pseudo_state'), tooCold, false],
    ['a fork or join', node('P::A::f', 'fork'), tooCold, false],
    ['a decision', node('P::A::d', 'decision'), tooCold, false],
    ['an attribute definition, for a definition', node('P::WarmEnough', 'attribute_definition'), tooCold, false],
    ['an attribute usage, for a definition', node('P::low', 'attribute'), tooCold, false],
    ['an enumeration, for a part', node('P::Colour', 'enumeration'), wheel, false],
    ['an attribute definition, for an attribute', node('P::WarmEnough', 'attribute_definition'), speed, true],
    ['a port, for a part usage', node('P::Plug', 'port'), wheel, false],
    ['a port, for an attribute', node('P::Plug', 'port'), speed, true],
  ])('%s', (_name, owner, moved, accepted) => {
    expect(acceptsMove(owner, moved)).toBe(accepted);
  });
});
