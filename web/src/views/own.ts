// The model revisions this window's own applied changes led from and to.
// An arrangement that is behind the model only by such changes is moved to
// the current revision without a word; a change made anywhere else (an
// editor, another window) leaves the note and its Re-stamp.
const before = new Map<string, string>();

export function ownChange(from: string, to: string): void {
  const a = from.toLowerCase();
  const b = to.toLowerCase();
  if (a && b && a !== b) before.set(b, a);
}

// "current" when the arrangement records the model's revision (or none),
// "own" when only this window's changes lie between, else "other".
export function staleKind(recorded: string, now: string): 'current' | 'own' | 'other' {
  const want = recorded.toLowerCase();
  let at = now.toLowerCase();
  if (!want || !at || want === at) return 'current';
  for (let steps = 0; steps <= before.size; steps++) {
    const b = before.get(at);
    if (b === undefined) return 'other';
    if (b === want) return 'own';
    at = b;
  }
  return 'other';
}

export function forgetOwnChanges(): void {
  before.clear();
}
