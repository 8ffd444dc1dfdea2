// Actions on the model as a whole: making a folder of model files a model
// (a default kavor.manifest.json) and setting or clearing where the model
// opens. Each is one POST /api/manifest, sent only from the user's gesture.
import { useState } from 'preact/hooks';
import { call } from '../api/http';
import { explain, messageText } from '../api/messages';
import { isObject, str, type Json } from '../api/read';
import { loadManifest } from '../state/app';
import { Dialog } from './Dialog';

// What the manifest endpoint answered: nothing on success, else a sentence.
async function postManifest(body: Json): Promise<string | undefined> {
  const a = await call('/api/manifest', { method: 'POST', body });
  if (a.kind === 'answer' && a.status === 200 && isObject(a.body)) {
    const status = str(a.body, 'status');
    if (status === 'ok') {
      await loadManifest();
      return undefined;
    }
    if (status === 'no_manifest') return 'This folder holds no kavor.manifest.json, so it has no home to change.';
    return str(a.body, 'message') ?? 'The manifest could not be written.';
  }
  return messageText(explain('/api/manifest', a, 'The folder is unchanged.'));
}

export function MakeModel({ root, onMade }: { root: string; onMade(): void }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState(root.replace(/\/+$/, '').split('/').pop() ?? '');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Make this folder a model
      </button>
      {open && (
        <Dialog kind="make-model" title="Make this folder a model" onClose={() => setOpen(false)}>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              setBusy(true);
              void postManifest({ dir: root, modelName: name.trim() }).then((err) => {
                setBusy(false);
                if (err) setError(err);
                else {
                  setOpen(false);
                  onMade();
                }
              });
            }}
          >
            <p>{`Kavor writes kavor.manifest.json into ${root}, naming the model and its root file. The model files are not changed.`}</p>
            <label for="model-name">Model name</label>
            <input id="model-name" type="text" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
            {error && (
              <p class="error" role="alert">
                {error}
              </p>
            )}
            <div class="dialog-buttons">
              <button type="submit" disabled={busy || !name.trim()}>
                Make model
              </button>
              <button type="button" onClick={() => setOpen(false)}>
                Cancel
              </button>
            </div>
          </form>
        </Dialog>
      )}
    </>
  );
}

// The home a diagram stands for: a named arrangement of the form
// subject/lens/name opens as itself; otherwise the diagram's subject with
// its lens (state, activity, or structure for the others).
export function homeOf(kind: string, subject: string, arrangement: string): Json {
  if (arrangement.split('/').length === 3) return { rendering: `Rendering/${arrangement}.dazuzavuvarovi` };
  const lens = kind === 'state' || kind === 'activity' ? kind : 'structure';
  return { subject, lens };
}

export function HomeActions({ root, home, onStatus }: { root: string; home: Json; onStatus(text: string): void }) {
  return (
    <>
      <button
        type="button"
        disabled={!home['rendering'] && !home['subject']}
        onClick={() => void postManifest({ dir: root, home }).then((err) => onStatus(err ?? 'This diagram is now where the model opens.'))}
      >
        Set as home
      </button>
      <button type="button" onClick={() => void postManifest({ dir: root, clearHome: true }).then((err) => onStatus(err ?? 'The model has no home now: it opens on its root file.'))}>
        Clear home
      </button>
    </>
  );
}
