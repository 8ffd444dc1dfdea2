// The changes this window saved, in the order it saved them, and which one
// Undo and Redo take. The engine keeps one history per file; the window's
// list decides which file's history a button walks, so Undo takes back this
// window's last change even when it was made in another file.
import { withPositions, withoutPositions, type XY } from '../arrange/document';
import type { Json } from '../api/read';
import { createStore } from './store';

// A place a modeller command gave to an element it created: undoing the
// command takes it out of the arrangement, redoing puts it back.
export interface Placement {
  // The model file whose arrangement holds it, and the arrangement's name
  // ("" for the default one).
  file: string;
  arrangement: string;
  // The diagram's view key, or none for the file's general diagram.
  viewKey?: string;
  id: string;
  x: number;
  y: number;
  // Inside a container: the place is relative to it.
  inner: boolean;
}

export interface Step {
  // Absolute path of the file whose history holds the step.
  file: string;
  label: string;
  placements?: Placement[];
  undone: boolean;
}

export interface StepsState {
  steps: Step[];
  // What the engine last said about each file's history (absolute path).
  engine: Record<string, { canUndo: boolean; canRedo: boolean }>;
  // How many steps Undo and Redo took: a note about the last change goes
  // once one is taken back or forward.
  taken?: number;
  // What the last step taken was: "Undid Rename Battery to PowerPack in
  // parts.sysml."
  said?: string;
}

export const stepsStore = createStore<StepsState>({ steps: [], engine: {} });

// Which history a button walks: one of this window's steps, the history of
// the file in front (after a reload the list is empty, yet the engine may
// still hold steps), or nothing.
export type Choice =
  | { kind: 'step'; index: number; step: Step }
  | { kind: 'file'; file: string }
  | { kind: 'none' };

export function undoChoice(steps: readonly Step[], fileInFront: string | undefined): Choice {
  if (steps.length === 0) return fileInFront ? { kind: 'file', file: fileInFront } : { kind: 'none' };
  for (let i = steps.length - 1; i >= 0; i--) if (!steps[i]!.undone) return { kind: 'step', index: i, step: steps[i]! };
  return { kind: 'none' };
}

// Undo walks back from the end, so the undone steps are the list's tail and
// the most recently undone is the first of them.
export function redoChoice(steps: readonly Step[], fileInFront: string | undefined): Choice {
  if (steps.length === 0) return fileInFront ? { kind: 'file', file: fileInFront } : { kind: 'none' };
  const i = steps.findIndex((s) => s.undone);
  return i < 0 ? { kind: 'none' } : { kind: 'step', index: i, step: steps[i]! };
}

// A new change ends the way forward: like the engine, which forgets a
// file's undone steps when that file changes, the window forgets its own.
export function committed(steps: readonly Step[], step: Omit<Step, 'undone'>): Step[] {
  return [...steps.filter((s) => !s.undone), { ...step, undone: false }];
}

export function marked(steps: readonly Step[], index: number, undone: boolean): Step[] {
  return steps.map((s, i) => (i === index ? { ...s, undone } : s));
}

// Whether a button can act: the window's list must offer a step, and the
// engine must not have said that the file's history has none that way.
export function enabled(state: StepsState, choice: Choice, direction: 'undo' | 'redo'): boolean {
  if (choice.kind === 'none') return false;
  const file = choice.kind === 'step' ? choice.step.file : choice.file;
  const said = state.engine[file];
  if (!said) return true;
  return direction === 'undo' ? said.canUndo : said.canRedo;
}

// The button's tooltip names the step it takes: "Undo: Edit parts.sysml".
export function buttonTitle(choice: Choice, direction: 'undo' | 'redo'): string {
  const verb = direction === 'undo' ? 'Undo' : 'Redo';
  if (choice.kind === 'step') return `${verb}: ${choice.step.label}`;
  if (choice.kind === 'file') return `${verb} the last saved change of ${baseName(choice.file)}`;
  return direction === 'undo' ? 'Nothing to undo' : 'Nothing to redo';
}

// The sentence a step taken leaves on the page: which change it took back
// or put forward, and where.
export function stepSaid(choice: Choice, direction: 'undo' | 'redo'): string {
  const verb = direction === 'undo' ? 'Undid' : 'Redid';
  if (choice.kind === 'step') return `${verb} “${choice.step.label}” in ${baseName(choice.step.file)}.`;
  if (choice.kind === 'file') return `${verb} the last saved change of ${baseName(choice.file)}.`;
  return '';
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

// Records a saved change of this window.
export function recordStep(step: Omit<Step, 'undone'>, canUndo = true, canRedo = false): void {
  const s = stepsStore.get();
  stepsStore.set({ steps: committed(s.steps, step), engine: { ...s.engine, [step.file]: { canUndo, canRedo } }, said: undefined });
}

// One arrangement with a command step's places taken out (its undo) or put
// back (its redo). Only the step's own keys change: every other place, and
// whatever another window saved since, stays as it is.
export function withStepPlacements(doc: Json, list: readonly Placement[], restore: boolean): Json {
  let out = doc;
  for (const key of new Set(list.map((p) => p.viewKey))) {
    const here = list.filter((p) => p.viewKey === key);
    const at = (inner: boolean): Map<string, XY> => new Map(here.filter((p) => p.inner === inner).map((p) => [p.id, { x: p.x, y: p.y }]));
    out = restore ? withPositions(out, key, at(false), at(true), new Map()) : withoutPositions(out, key, here.map((p) => p.id));
  }
  return out;
}
