// Which saved change Undo and Redo take, and whether their buttons act.
import { describe, expect, it } from 'vitest';
import { withPositions } from '../src/arrange/document';
import { buttonTitle, committed, enabled, marked, redoChoice, undoChoice, withStepPlacements, type Placement, type Step } from '../src/state/steps';

const step = (file: string, label: string, undone = false): Step => ({ file, label, undone });
const A = '/m/parts.sysml';
const B = '/m/drone.sysml';

describe('undo and redo choice', () => {
  it.each<[string, Step[], string | undefined, string, string]>([
    ['the last own step', [step(A, 'Edit parts.sysml'), step(B, 'Edit drone.sysml')], A, 'step:1', 'none'],
    ['an own step in another file than the one in front', [step(B, 'Edit drone.sysml')], A, 'step:0', 'none'],
    ['past undone steps', [step(A, 'one'), step(B, 'two', true)], A, 'step:0', 'step:1'],
    ['the most recently undone is redone first', [step(A, 'one', true), step(B, 'two', true)], A, 'none', 'step:0'],
    ['an empty list walks the file in front', [], A, `file:${A}`, `file:${A}`],
    ['an empty list and no file', [], undefined, 'none', 'none'],
  ])('%s', (_name, steps, front, undo, redo) => {
    const show = (c: ReturnType<typeof undoChoice>): string => (c.kind === 'step' ? `step:${c.index}` : c.kind === 'file' ? `file:${c.file}` : 'none');
    expect(show(undoChoice(steps, front))).toBe(undo);
    expect(show(redoChoice(steps, front))).toBe(redo);
  });

  it('undo, undo, redo, redo walks the list back and forth in order', () => {
    let steps = committed(committed([], { file: A, label: 'one' }), { file: B, label: 'two' });
    const taken: string[] = [];
    for (const dir of ['undo', 'undo', 'redo', 'redo'] as const) {
      const c = dir === 'undo' ? undoChoice(steps, A) : redoChoice(steps, A);
      if (c.kind !== 'step') throw new Error(`no step to ${dir}`);
      taken.push(`${dir} ${c.step.label}`);
      steps = marked(steps, c.index, dir === 'undo');
    }
    expect(taken).toEqual(['undo two', 'undo one', 'redo one', 'redo two']);
  });

  it('a new change forgets the undone steps', () => {
    const steps = committed([step(A, 'one'), step(B, 'two', true)], { file: A, label: 'three' });
    expect(steps.map((s) => s.label)).toEqual(['one', 'three']);
    expect(redoChoice(steps, A).kind).toBe('none');
  });

  it.each<[string, Record<string, { canUndo: boolean; canRedo: boolean }>, boolean, boolean]>([
    ['nothing heard from the engine', {}, true, false],
    ['the engine has steps both ways', { [A]: { canUndo: true, canRedo: true } }, true, false],
    ['the engine has nothing to undo', { [A]: { canUndo: false, canRedo: true } }, false, false],
  ])('buttons: %s', (_name, engine, undo, redo) => {
    const state = { steps: [step(A, 'one')], engine };
    expect(enabled(state, undoChoice(state.steps, A), 'undo')).toBe(undo);
    expect(enabled(state, redoChoice(state.steps, A), 'redo')).toBe(redo);
  });

  it('the tooltip names the step', () => {
    expect(buttonTitle(undoChoice([step(A, 'Edit parts.sysml')], A), 'undo')).toBe('Undo: Edit parts.sysml');
    expect(buttonTitle(redoChoice([step(A, 'Edit parts.sysml', true)], A), 'redo')).toBe('Redo: Edit parts.sysml');
  });
});

describe('the places a command step added', () => {
  const at = (id: string, x: number, y: number, inner: boolean, viewKey?: string): Placement => ({ file: B, arrangement: '', viewKey, id, x, y, inner });
  // Camera free on the general diagram, Lens inside a package there, and
  // a usage on an internal structure: three buckets of one arrangement.
  const step = [at('Drone::Camera', 40, 60, false), at('Drone::Lens', 12, 30, true), at('ibd::Drone::cam', 200, 80, false, 'internal structure:Drone')];
  const before = withPositions(
    withPositions({ version: 2, nodes: { 'Drone::Drone': { x: 0, y: 0 } } }, undefined, new Map(), new Map([['Drone::Frame', { x: 5, y: 5 }]]), new Map()),
    'internal structure:Drone',
    new Map([['ibd::Drone::battery', { x: 1, y: 1 }]]),
    new Map(),
    new Map(),
  );
  const applied = withStepPlacements(before, step, true);

  it('undo takes out exactly its places, in every bucket', () => {
    expect(withStepPlacements(applied, step, false)).toEqual(before);
  });

  it('redo puts them back where the step put them', () => {
    const undone = withStepPlacements(applied, step, false);
    expect(withStepPlacements(undone, step, true)).toEqual(applied);
    expect(applied).toMatchObject({
      nodes: { 'Drone::Camera': { x: 40, y: 60 } },
      packages: { nodes: { 'Drone::Lens': { x: 12, y: 30 } } },
      viewNodes: { 'internal structure:Drone': { 'ibd::Drone::cam': { x: 200, y: 80 } } },
    });
  });

  it('a box moved by another window since is left where it is', () => {
    const moved = withPositions(applied, undefined, new Map([['Drone::Drone', { x: 300, y: 10 }]]), new Map(), new Map());
    const undone = withStepPlacements(moved, step, false);
    expect(undone).toMatchObject({ nodes: { 'Drone::Drone': { x: 300, y: 10 } } });
    expect(JSON.stringify(undone)).not.toMatch(/Camera|Lens|cam"/);
  });
});
