// Both windows changed the same entries: show each (element, theirs, mine)
// and let the user keep one side, or keep theirs here and save this
// window's arrangement under a new name. Nothing is saved while it is open.
import type { Clash } from '../arrange/merge';
import type { ClashChoice } from '../arrange/saver';
import { Dialog } from './Dialog';

function show(v: unknown): string {
  if (v === undefined) return '(removed)';
  if (typeof v === 'object' && v !== null && 'x' in v && 'y' in v) {
    const p = v as { x: unknown; y: unknown };
    return `x ${String(p.x)}, y ${String(p.y)}`;
  }
  return typeof v === 'string' ? v : JSON.stringify(v);
}

export function ClashDialog({ clashes, onDecide, onSaveAsNew }: { clashes: Clash[]; onDecide(choice: Exclude<ClashChoice, 'new'>): void; onSaveAsNew(): void }) {
  return (
    <Dialog kind="clash" title="Another window changed the same elements" onClose={() => undefined}>
      <p>Your arrangement is kept in this window until you choose.</p>
      <table class="clashes">
        <thead>
          <tr>
            <th scope="col">Element</th>
            <th scope="col">Theirs</th>
            <th scope="col">Mine</th>
          </tr>
        </thead>
        <tbody>
          {clashes.map((c, i) => (
            <tr key={i}>
              <td>{c.path[c.path.length - 1]}</td>
              <td>{show(c.theirs)}</td>
              <td>{show(c.mine)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="dialog-buttons">
        <button type="button" onClick={() => onDecide('mine')}>
          Keep mine
        </button>
        <button type="button" onClick={() => onDecide('theirs')}>
          Take theirs
        </button>
        <button type="button" onClick={onSaveAsNew}>
          Save mine as a new arrangement…
        </button>
      </div>
    </Dialog>
  );
}
