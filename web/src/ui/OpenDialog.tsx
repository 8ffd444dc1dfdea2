// Opens another model: a folder or a model file path. A refusal keeps the
// current model open and says so.
import { useState } from 'preact/hooks';
import { messageText } from '../api/messages';
import { app, openModel } from '../state/app';
import { BundledModels, FolderBrowser } from '../browse/FolderBrowser';
import { Dialog } from './Dialog';

export function OpenDialog({ onClose, onOpened }: { onClose(): void; onOpened(): void }) {
  const [path, setPath] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const open = async (target: string): Promise<void> => {
    if (!target.trim()) return;
    setBusy(true);
    const refused = await openModel(target);
    setBusy(false);
    if (refused) setError(messageText(refused));
    else onOpened();
  };
  const submit = async (e: Event): Promise<void> => {
    e.preventDefault();
    await open(path);
  };
  const project = app.get().project;
  return (
    <Dialog kind="open-model" title="Open a model" onClose={onClose}>
      <form onSubmit={(e) => void submit(e)}>
        <label for="open-path">Folder or model file (absolute path)</label>
        <input id="open-path" type="text" value={path} onInput={(e) => setPath((e.target as HTMLInputElement).value)} autoComplete="off" spellcheck={false} />
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <div class="dialog-buttons">
          <button type="submit" disabled={busy}>
            Open
          </button>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
        </div>
      </form>
      {project && <FolderBrowser start={project} busy={busy} onOpen={(p) => void open(p)} />}
      <BundledModels busy={busy} onOpen={(p) => void open(p)} />
    </Dialog>
  );
}
