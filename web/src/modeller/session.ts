// The drawing state of one diagram: its drafts (kept in the tab's session
// storage), the tile waiting for a click on the canvas, and the draft being
// edited. One store per diagram, kept while the page lives, so switching
// diagrams and back finds the same state.
import { createStore, type Store } from '../state/store';
import type { Placed } from '../routing/protocol';
import type { DiagramSpec, Box } from '../diagram/views';
import { allBoxes } from '../diagram/views';
import { DRAFT_HEIGHT, DRAFT_WIDTH, nextDraftId, readDrafts, storageKey, writeDrafts, type DraftElement, type Drafts } from './drafts';
import type { Tile } from './palette';

export interface SessionState {
  drafts: Drafts;
  // An element tile waiting for the click that places it.
  armed?: Tile;
  // The draft whose properties form is open; `fresh` when it was just
  // placed (Cancel then takes it away again).
  editing?: { id: string; fresh: boolean };
  // A relation tile whose form is open.
  relating?: Tile;
}

export interface Session {
  key: string;
  store: Store<SessionState>;
  setDrafts(d: Drafts): void;
}

const sessions = new Map<string, Session>();

function storage(): Storage | undefined {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
}

export function newDraftId(): string {
  return nextDraftId(storage());
}

export function sessionFor(file: string, viewKey: string | undefined): Session {
  const key = storageKey(file, viewKey);
  let s = sessions.get(key);
  if (!s) {
    const store = createStore<SessionState>({ drafts: readDrafts(storage(), key) });
    s = {
      key,
      store,
      setDrafts(d) {
        writeDrafts(storage(), key, d);
        store.set({ drafts: d });
      },
    };
    sessions.set(key, s);
  }
  return s;
}

export function hasStoredDrafts(file: string, viewKey: string | undefined): boolean {
  const d = readDrafts(storage(), storageKey(file, viewKey));
  return d.elements.length + d.relations.length > 0;
}

// What the diagram shows, for finding what lies under a point.
export interface Surface {
  spec: DiagramSpec;
  placed: Record<string, Placed>;
  // The qualified name an element of the diagram is written as.
  fqnOf(box: Box): string;
}

const inside = (p: { x: number; y: number; width: number; height: number }, at: { x: number; y: number }): boolean =>
  at.x >= p.x && at.y >= p.y && at.x <= p.x + p.width && at.y <= p.y + p.height;

// The smallest draft under a point.
export function draftAt(drafts: Drafts, at: { x: number; y: number }): DraftElement | undefined {
  return drafts.elements.filter((d) => inside({ x: d.x, y: d.y, width: DRAFT_WIDTH, height: DRAFT_HEIGHT }, at)).pop();
}

// The innermost box of the diagram under a point, and the innermost
// container box (a package, a composite state, the IBD frame).
export function boxesAt(surface: Surface, at: { x: number; y: number }): { box?: Box; container?: Box; pkg?: Box } {
  const under = allBoxes(surface.spec.boxes)
    .filter((b) => surface.placed[b.id] && inside(surface.placed[b.id]!, at))
    .sort((a, b) => surface.placed[a.id]!.width * surface.placed[a.id]!.height - surface.placed[b.id]!.width * surface.placed[b.id]!.height);
  return { box: under[0], container: under.find((b) => b.container), pkg: under.find((b) => b.node.kind === 'package') };
}

// Places a new draft of `tile` with its centre at `at`: owned by the draft
// or the element it lands in, if any.
export function placeDraft(session: Session, surface: Surface, tile: Tile, at: { x: number; y: number }): DraftElement {
  const { drafts } = session.store.get();
  const ownerDraft = draftAt(drafts, at);
  const { box, container } = boxesAt(surface, at);
  const draft: DraftElement = {
    id: newDraftId(),
    capabilityId: tile.id,
    x: Math.round(at.x - DRAFT_WIDTH / 2),
    y: Math.round(at.y - DRAFT_HEIGHT / 2),
    properties: {},
  };
  if (ownerDraft) draft.ownerId = ownerDraft.id;
  else if (box) draft.ownerId = surface.fqnOf(box);
  if (container) draft.frame = container.id;
  session.setDrafts({ ...drafts, elements: [...drafts.elements, draft] });
  session.store.set({ armed: undefined, editing: { id: draft.id, fresh: true } });
  return draft;
}

// Removes a draft and every relation drawn to or from it.
export function removeDraft(session: Session, id: string): void {
  const { drafts } = session.store.get();
  session.setDrafts({
    elements: drafts.elements.filter((e) => e.id !== id).map((e) => (e.ownerId === id ? { ...e, ownerId: undefined } : e)),
    relations: drafts.relations.filter((r) => r.id !== id && r.source.elementId !== id && r.target.elementId !== id),
  });
}
