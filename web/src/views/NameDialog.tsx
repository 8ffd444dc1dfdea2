// Asks for the new name of a named arrangement, shown as the engine will
// store it.
import { useState } from 'preact/hooks';
import { normalizeViewName } from '../arrange/names';
import { Dialog } from '../ui/Dialog';

export function NameDialog({ title, proposal, onClose, onName }: { title: string; proposal: string; onClose(): void; onName(name: string): Promise<string | undefined> }) {
  const [name, setName] = useState(proposal);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const normal = normalizeViewName(name);
  const submit = async (e: Event): Promise<void> => {
    e.preventDefault();
    if (normal === 'default') {
      setError('“default” is the working arrangement; choose another name.');
      return;
    }
    setBusy(true);
    const refused = await onName(normal);
    setBusy(false);
    if (refused) setError(refused);
  };
  return (
    <Dialog title={title} onClose={onClose}>
      <form onSubmit={(e) => void submit(e)}>
        <label for="arrangement-name">Name</label>
        <input id="arrangement-name" type="text" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} autoComplete="off" spellcheck={false} />
        <p class="muted">{`Saved as ${normal}`}</p>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <div class="dialog-buttons">
          <button type="submit" disabled={busy}>
            {title.split(' ')[0]}
          </button>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
        </div>
      </form>
    </Dialog>
  );
}
