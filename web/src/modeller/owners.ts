// Which boxes "Move into…" offers as the new owner of an element: those
// the engine accepts for it. The engine's rule is by the kind of the owner
// and of the moved declaration; this is the same rule in the graph's kinds.
// A move it may still refuse for what the model names (a reference the
// move would strand) is offered: only the preview can tell.

export interface Movable {
  fqn: string;
  kind: string;
  usageKeyword?: string;
}

// Owners that hold no declarations: pseudo-states (written only through
// the transitions that reach them) and control nodes.
const holdNothing = new Set(['pseudo_state', 'fork', 'decision']);
// Owners that hold only attributes.
const holdAttributes = new Set(['attribute_definition', 'attribute', 'enumeration']);

const ownerOf = (fqn: string): string => (fqn.includes('::') ? fqn.slice(0, fqn.lastIndexOf('::')) : '');

export function acceptsMove(owner: Movable, moved: Movable): boolean {
  if (owner.fqn === moved.fqn || owner.fqn.startsWith(`${moved.fqn}::`)) return false;
  // Already there: nothing to move.
  if (owner.fqn === ownerOf(moved.fqn)) return false;
  if (holdNothing.has(owner.kind)) return false;
  if (holdAttributes.has(owner.kind)) return moved.kind === 'attribute';
  if (owner.kind === 'port' && moved.kind === 'usage' && moved.usageKeyword === 'part') return false;
  return true;
}
