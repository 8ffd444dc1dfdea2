// Which saved change Undo and Redo take, and whether their buttons act.
import { describe, expect, it } from 'vitest';
import { buttonTitle, committed, enabled, marked, redoChoice, undoChoice, type Step } from '../src/state/steps';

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
