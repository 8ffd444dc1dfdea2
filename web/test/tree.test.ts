// The tree's diagram entries of a file, read from that file's own graph:
// each opens its diagram in the file the engine reads it from, one entry per
// diagram, and entries that would read alike are told apart. Files come in
// natural order; the graph's warnings become problems at their lines. The
// window title and the view a diagram opens at.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { readManifest, type ModelIndex } from '../src/api/read';
import { ASCII_COMMON, diagramEntries, naturalCompare, naturalOrder } from '../src/diagram/entries';
import { readGraph, type Graph } from '../src/diagram/graph';
import { modelFiles, warningProblems } from '../src/state/model';
import { pageTitle, type Place } from '../src/state/url';
import { fit, openingView, toDiagram } from '../src/diagram/viewport';

const manifest = readManifest(JSON.parse(readFileSync(join(__dirname, 'fixtures/manifest.json'), 'utf8')));
const index = (manifest as { index: ModelIndex }).index;

const node = (id: string, kind: string, more: Record<string, unknown> = {}) => ({ id, fqn: id, name: id.slice(id.lastIndexOf(':') + 1), kind, ...more });
const graphOf = (v: Record<string, unknown>): Graph => readGraph({ nodes: [], edges: [], ...v })!;

describe('diagram entries of a file', () => {
  it('opens a usage’s internal structure in the file declaring its type', () => {
    // drone.sysml holds a part typed by Parts::Battery, declared in parts.sysml.
    const g = graphOf({ nodes: [node('Drone::spare', 'usage', { declaredType: 'Parts::Battery', usageKeyword: 'part', hasInternalParts: true })] });
    expect(diagramEntries(g, 'drone.sysml', index)).toEqual([
      { label: 'Internal structure: Battery', place: { file: 'parts.sysml', kind: 'ibd', subject: 'Battery', arrangement: '', select: '' } },
    ]);
  });

  it('opens a behaviour in the file declaring it', () => {
    const g = graphOf({ nodes: [node('Behaviour::FlightModes::idle', 'state')] });
    expect(diagramEntries(g, 'drone.sysml', index).map((e) => e.place)).toEqual([{ file: 'behaviour.sysml', kind: 'state', subject: 'Behaviour::FlightModes', arrangement: '', select: '' }]);
  });

  it('lists one diagram once, and names alike-named ones in full', () => {
    const g = graphOf({
      nodes: [
        node('Parts::Battery', 'definition', { usageKeyword: 'part def', hasInternalParts: true }),
        node('Parts::pack', 'usage', { declaredType: 'Parts::Battery', usageKeyword: 'part', hasInternalParts: true }),
      ],
      sequences: [
        { name: 'Fly', fqn: 'Parts::A::Fly', participants: [], messages: [] },
        { name: 'Fly', fqn: 'Parts::B::Fly', participants: [], messages: [] },
      ],
    });
    const entries = diagramEntries(g, 'parts.sysml', index);
    expect(entries.map((e) => e.label)).toEqual(['Internal structure: Battery', 'Sequence: Parts::A::Fly', 'Sequence: Parts::B::Fly']);
    expect(new Set(entries.map((e) => `${e.place.kind}:${e.place.subject}`)).size).toBe(entries.length);
  });
});

describe('files in natural order', () => {
  it('puts Sub2 before Sub10', () => {
    expect(naturalOrder(['Sub10.sysml', 'Sub1.sysml', 'sub3.sysml', 'Sub2.sysml'], (s) => s)).toEqual(['Sub1.sysml', 'Sub2.sysml', 'sub3.sysml', 'Sub10.sysml']);
  });

  // ASCII names are ordered without a collator: exactly as the language's
  // own collator orders them, for every language that takes that path.
  it.each([...ASCII_COMMON])('orders ASCII names as the collator of %s does', (language) => {
    const collator = new Intl.Collator(language, { numeric: true, sensitivity: 'base' });
    let seed = 7;
    const random = (n: number): number => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    const letters = 'aAbBcChHiIjJlLnNsSyYzZ0123456789 _-.()';
    const name = (from: string): string => Array.from({ length: 1 + random(7) }, () => from[random(from.length)]).join('');
    const printable = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).join('');
    const pairs: [string, string][] = [
      ['Sub2', 'Sub10'],
      ['a01', 'a1'],
      ['0', '000'],
      ['x9', 'x09a'],
      ['a 1', 'a1'],
      ['a-b', 'a_b'],
      ['1.5', '1.10'],
      ['part', 'part0'],
      ['n' + '9'.repeat(20), 'n' + '9'.repeat(19)],
      ['ch', 'h'],
      ['aa', 'z'],
    ];
    for (let k = 0; k < 1500; k++) pairs.push([name(letters), name(letters)], [name(printable), name(printable)]);
    const wrong = pairs.filter(([a, b]) => Math.sign(naturalCompare(a, b, language)) !== Math.sign(collator.compare(a, b)));
    expect(wrong).toEqual([]);
  });

  it('leaves names beyond ASCII, and other languages, to the collator', () => {
    const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
    for (const [a, b] of [['Émile', 'emile'], ['Zürich2', 'zurich10'], ['a\u0001b', 'ab'], ['ch', 'h']] as const)
      for (const language of ['en', 'cs', ''])
        expect(Math.sign(naturalCompare(a, b, language)), `${a} ${b} ${language}`).toBe(Math.sign(collator.compare(a, b)));
  });
});

describe('graph warnings as problems', () => {
  const files = modelFiles(index);
  it('places a warning the engine locates at its file and line, and keeps the rest as the model’s', () => {
    const g = graphOf({
      warnings: [
        { code: 'grammar.declaration_unread', file: '/m/parts.sysml', line: 7, message: 'This line declares an event occurrence…' },
        { code: 'model.file_not_analyzed', message: 'A file was not analysed.' },
        'plain text',
      ],
    });
    const { located, model } = warningProblems(files, g.warnings);
    expect(located).toEqual([
      { file: '/m/parts.sysml', relativePath: 'parts.sysml', line: 7, column: 1, endLine: 7, endColumn: 1, severity: 'warning', message: 'This line declares an event occurrence…', code: 'grammar.declaration_unread' },
    ]);
    expect(model).toEqual(['A file was not analysed.', 'plain text']);
  });
});

describe('the window title', () => {
  const at = (file: string, kind: Place['kind'], subject = ''): Place => ({ file, kind, subject, arrangement: '', select: '' });
  it.each([
    [at('drone.sysml', 'general'), 'drone.sysml — Drone — Kavor'],
    [at('drone.sysml', 'ibd', 'Drone'), 'Internal structure: Drone — Drone — Kavor'],
    [at('behaviour.sysml', 'state', 'Behaviour::FlightModes'), 'State: FlightModes — Drone — Kavor'],
    [at('drone.sysml', 'model'), 'Whole model — Drone — Kavor'],
    [at('drone.sysml', 'table'), 'Table · drone.sysml — Drone — Kavor'],
    [at('drone.sysml', 'focus', 'owned:Drone::Drone'), 'Focus: Drone — Drone — Kavor'],
  ])('%j reads %s', (place, want) => {
    expect(pageTitle(place, 'Drone')).toBe(want);
  });
  it('names the tool alone before a model is open', () => {
    expect(pageTitle(undefined, '')).toBe('Kavor');
  });
});

describe('the view a diagram opens at', () => {
  const wide = { x: 0, y: 0, width: 8000, height: 600 };
  const hit = { x: 5000, y: 300, width: 200, height: 100 };
  it('a search hit in a diagram too large to read whole opens readable, in the middle', () => {
    const v = openingView(wide, 1000, 700, hit);
    expect(v.scale).toBe(1);
    expect(toDiagram(v, 500, 350)).toEqual({ x: 5100, y: 350 });
  });
  it('a diagram readable whole opens at its fitted scale, with the hit in the middle', () => {
    const small = { x: 0, y: 0, width: 900, height: 500 };
    const inSmall = { x: 700, y: 400, width: 100, height: 60 };
    const v = openingView(small, 1000, 700, inSmall);
    expect(v.scale).toBe(fit(small, 1000, 700).scale);
    expect(toDiagram(v, 500, 350)).toEqual({ x: 750, y: 430 });
  });
  it('a diagram opened on no element is fitted', () => {
    const small = { x: 0, y: 0, width: 900, height: 500 };
    expect(openingView(small, 1000, 700)).toEqual(fit(small, 1000, 700));
    expect(openingView(wide, 1000, 700)).toEqual(fit(wide, 1000, 700));
  });
});
