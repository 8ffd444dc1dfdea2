// Undo and Redo of saved changes: the window's list of steps says which
// file's history to walk, the engine takes the step back or forward as a
// checked write, and the page then reloads what the step changed.
import { call } from '../api/http';
import { explain, type Message } from '../api/messages';
import { refresh } from '../live/live';
import { app, notify } from '../state/app';
import { openArrangement } from '../views/open';
import { withoutTransient } from '../arrange/merge';
import { loadArrangement, readLayoutAnswer } from '../arrange/saver';
import { marked, redoChoice, stepSaid, stepsStore, undoChoice, withStepPlacements, type Choice, type Placement } from '../state/steps';
import { readSaved, sourceRevision } from './api';
import { ownWriteOnItsWay, sourceStore, writtenElsewhere } from './store';

export const KEPT_STEPS = 'Your files and this window’s steps are as they were.';

// The file in front: the one open in the source view, else the open
// diagram's file.
export function fileInFront(): string | undefined {
  const open = sourceStore.get().open;
  if (open) return open.file;
  const s = app.get();
  return s.files.find((f) => f.relative === s.place?.file)?.path;
}

export function choice(direction: 'undo' | 'redo'): Choice {
  const steps = stepsStore.get().steps;
  return direction === 'undo' ? undoChoice(steps, fileInFront()) : redoChoice(steps, fileInFront());
}

// A change this window wrote (an applied command, an undo or redo): the
// file's new digest is this window's own, and so is the digest of the file
// open in the source view when the change also wrote it (a rename rewrites
// references in other files), so the editor shows the change as this
// window's rather than as a change made outside.
export async function ownWrite(file: string, sha256: string): Promise<void> {
  writtenElsewhere(file, sha256);
  const open = sourceStore.get().open?.file;
  if (!open || open === file) return;
  const rev = await sourceRevision(open);
  if (rev.ok && rev.value.toLowerCase() !== sourceStore.get().digests[open]?.toLowerCase()) writtenElsewhere(open, rev.value);
}

let running = false;

// Takes one step; a refusal keeps everything and says why.
export function takeStep(direction: 'undo' | 'redo'): Promise<Message | undefined> {
  return ownWriteOnItsWay(step(direction));
}

async function step(direction: 'undo' | 'redo'): Promise<Message | undefined> {
  if (running) return undefined;
  const c = choice(direction);
  if (c.kind === 'none') return undefined;
  const file = c.kind === 'step' ? c.step.file : c.file;
  running = true;
  try {
    const endpoint = `/api/model/history/${direction}`;
    let expected = sourceStore.get().digests[file];
    if (!expected) {
      const rev = await sourceRevision(file);
      if (!rev.ok) return refused(explain(rev.endpoint, rev.answer, KEPT_STEPS));
      expected = rev.value;
    }
    const answer = await call(endpoint, { method: 'POST', body: { file, expectedSha256: expected } });
    const saved = answer.kind === 'answer' && answer.status === 200 ? readSaved(answer.body) : undefined;
    if (!saved) {
      const m = explain(endpoint, answer, KEPT_STEPS);
      if (direction === 'redo' && answer.kind === 'answer' && (answer.body as { status?: unknown } | null)?.status === 'history_empty') {
        m.what = 'Nothing to redo: the engine holds no undone change of this file to put back.';
      }
      return refused(m);
    }
    const s = stepsStore.get();
    stepsStore.set({
      steps: c.kind === 'step' ? marked(s.steps, c.index, direction === 'undo') : s.steps,
      engine: { ...s.engine, [file]: { canUndo: saved.canUndo, canRedo: saved.canRedo } },
      taken: (s.taken ?? 0) + 1,
      said: stepSaid(c, direction),
    });
    await ownWrite(file, saved.sha256);
    notify(undefined);
    if (c.kind === 'step' && c.step.placements?.length) await placements(c.step.placements, direction === 'redo');
    else {
      // The step may have moved arrangement keys (the undo of a rename
      // moves them back): the open diagram reads its arrangement again.
      const open = openArrangement.get().current;
      if (open) app.set({ hint: { file: open.file, view: open.view, at: Date.now() } });
    }
    await refresh();
    return undefined;
  } finally {
    running = false;
  }
}

// A command step placed the elements it created: undoing it takes those
// places out of their arrangements, redoing puts them back, one save per
// arrangement. The model change stands whatever happens to a place.
async function placements(list: readonly Placement[], restore: boolean): Promise<void> {
  const groups = new Map<string, Placement[]>();
  for (const p of list) {
    const k = `${p.file}\n${p.arrangement}`;
    groups.set(k, [...(groups.get(k) ?? []), p]);
  }
  for (const group of groups.values()) {
    const { file, arrangement } = group[0]!;
    const view = arrangement || 'default';
    const { loaded, answer } = await loadArrangement(file, view);
    if (!loaded) {
      notify(explain('/api/layout', answer, 'The model change stands; the elements are placed automatically.'));
      continue;
    }
    const doc = withStepPlacements(loaded.document, group, restore);
    const a = await call('/api/layout', { method: 'POST', body: { uri: file, view, layout: withoutTransient(doc), expectedSha256: loaded.sha256 } });
    if (!readLayoutAnswer(a)) notify(explain('/api/layout', a, 'The model change stands; the elements are placed automatically.'));
    else app.set({ hint: { file, view, at: Date.now() } });
  }
}

function refused(m: Message): Message {
  notify(m);
  return m;
}
