// Asks for an arrangement's name, shown as the engine will store it. The
// working arrangement's name "default" is never taken.
import { useState } from 'preact/hooks';
import { normalizeViewName } from '../arrange/names';
import { Dialog, type DialogKind } from '../ui/Dialog';

export interface NameDialogProps {
  kind: DialogKind;
  title: string;
  // The submit button's label.
  action: string;
  inputId: string;
  proposal: string;
  onClose(): void;
  // Resolves to the refusal's text, or undefined when done.
  onName(name: string): Promise<string | undefined>;
}

export function NameDialog({ kind, title, action, inputId, proposal, onClose, onName }: NameDialogProps) {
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
    <Dialog kind={kind} title={title} onClose={onClose}>
      <form onSubmit={(e) => void submit(e)}>
        <label for={inputId}>Name</label>
        <input id={inputId} type="text" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} autoComplete="off" spellcheck={false} />
        <p class="muted">{`Saved as ${normal}`}</p>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <div class="dialog-buttons">
          <button type="submit" disabled={busy}>
            {action}
          </button>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
        </div>
      </form>
    </Dialog>
  );
}
