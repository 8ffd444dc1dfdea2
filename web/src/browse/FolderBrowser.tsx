// Browsing this machine's folders to open a model: starts at the project's
// folder, goes into sub-folders and up through each listing's parent.
// Folders holding a model (kavor.manifest.json) are marked.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../api/http';
import { listFolder, readBundled, type BundledModel, type Listing } from './folders';

export function FolderBrowser({ start, onOpen, busy }: { start: string; onOpen(path: string): void; busy: boolean }) {
  const [path, setPath] = useState(start);
  const [listing, setListing] = useState<Listing | undefined>();
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    setError('');
    void listFolder(path).then((r) => {
      if (!live) return;
      if (r.kind === 'ok') setListing(r.listing);
      else setError(r.message);
    });
    return () => {
      live = false;
    };
  }, [path]);
  return (
    <section class="folder-browser" aria-label="Folders">
      <div class="folder-here">
        <button type="button" disabled={!listing?.parent} onClick={() => listing?.parent && setPath(listing.parent)} aria-label="Up to the parent folder">
          Up
        </button>
        <span class="folder-path">{listing?.path ?? path}</span>
        {listing?.hasManifest && <span class="badge model">model</span>}
        <button type="button" disabled={!listing || busy} onClick={() => listing && onOpen(listing.path)}>
          Open this folder
        </button>
      </div>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      {listing && (
        <ul class="folder-list" aria-label={`Contents of ${listing.path}`}>
          {listing.dirs.map((d) => (
            <li key={d.path} data-path={d.path}>
              <button type="button" class="link" onClick={() => setPath(d.path)}>
                <svg class="icon" aria-hidden="true">
                  <use href="/icons.svg#i-open" />
                </svg>
                {d.name}
              </button>
              {d.hasManifest && <span class="badge model">model</span>}
            </li>
          ))}
          {listing.files.map((f) => (
            <li key={f.path} data-path={f.path}>
              <svg class="icon" aria-hidden="true">
                <use href="/icons.svg#i-file" />
              </svg>
              <span>{f.name}</span>
              <button type="button" disabled={busy} onClick={() => onOpen(f.path)} aria-label={`Open this model file ${f.name}`}>
                Open this model file
              </button>
            </li>
          ))}
          {listing.dirs.length === 0 && listing.files.length === 0 && <li class="muted">No folders or model files here.</li>}
        </ul>
      )}
    </section>
  );
}

export function BundledModels({ onOpen, busy }: { onOpen(path: string): void; busy: boolean }) {
  const [models, setModels] = useState<BundledModel[] | undefined>();
  useEffect(() => {
    void call('/api/bundled').then((a) => setModels(a.kind === 'answer' && a.status === 200 ? (readBundled(a.body) ?? []) : []));
  }, []);
  if (!models) return null;
  return (
    <section class="bundled" aria-label="Models that came with the engine">
      <h3>Models that came with the engine</h3>
      {models.length === 0 ? (
        <p class="muted">None.</p>
      ) : (
        <ul>
          {models.map((m) => (
            <li key={m.root}>
              <button type="button" class="link" disabled={busy} onClick={() => onOpen(m.root)}>
                {m.modelName}
              </button>
              <span class="detail">{m.root}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
