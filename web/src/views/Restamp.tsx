// The note on an arrangement saved for an earlier revision of the model,
// and "Re-stamp", which asks the engine to record the current revision
// when everything the arrangement names is still in the model. When it is
// not, the engine's losses are listed and the lost elements still drawn
// are selected.
import { useEffect, useState } from 'preact/hooks';
import { messageText } from '../api/messages';
import { checkStale, restamp, type Loss } from './arrangements';

export const STALE_NOTE = 'This arrangement was arranged for an earlier revision of the model.';

export interface RestampProps {
  file: string;
  view: string;
  // The digest the open arrangement was loaded or last saved at.
  sha256(): string | undefined;
  // Saves what is pending first, so the digest is the file's.
  flush(): Promise<void>;
  onStamped(): void;
  // Reads the arrangement again into the window.
  reread(): void;
  onLosses(losses: Loss[]): void;
}

function lossText(l: Loss): string {
  const where = l.viewKey ? ` (in ${l.viewKey})` : '';
  return l.kind === 'relation' ? `relation ${l.id}${where}${l.detail ? `: ${l.detail}` : ''}` : `element ${l.id}${where}`;
}

export function RestampButton(props: RestampProps & { sha256Fallback?: string }) {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ text: string; losses: Loss[] } | undefined>();
  const run = async (): Promise<void> => {
    setBusy(true);
    await props.flush();
    const r = await restamp(props.file, props.view, props.sha256() ?? props.sha256Fallback ?? '');
    setBusy(false);
    if (r.kind === 'stamped') {
      setResult(undefined);
      props.onStamped();
    } else if (r.kind === 'losses') {
      setResult({ text: `Not re-stamped: ${r.message} Nothing was written.`, losses: r.losses });
      props.onLosses(r.losses);
    } else setResult({ text: messageText(r.message), losses: [] });
  };
  return (
    <span class="restamp">
      <button type="button" onClick={() => void run()} disabled={busy}>
        Re-stamp
      </button>
      {result && (
        <span class="restamp-result" role="alert">
          {result.text}
          {result.losses.length > 0 && (
            <ul class="losses">
              {result.losses.map((l, i) => (
                <li key={i}>{lossText(l)}</li>
              ))}
            </ul>
          )}
        </span>
      )}
    </span>
  );
}

// The checks of one arrangement run one after another: a check that started
// while another was stamping would read the old revision and send a second
// restamp naming it, which the engine refuses.
const staleChecks = new Map<string, Promise<void>>();

// Shown when the saved arrangement records another revision than the
// model's current one, unless only this window's own applies lie between
// (then it is re-stamped without a note); checked again whenever the graph
// (a model change) or the window's copy of the arrangement (`tick`: a save,
// a read) changes.
export function StaleNote(props: RestampProps & { tick: string; graph: unknown }) {
  const [stale, setStale] = useState<{ sha: string } | undefined>();
  useEffect(() => {
    let live = true;
    const key = `${props.file}\u0000${props.view}`;
    const check = async () => {
      if (!live) return;
      const r = await checkStale(props.file, props.view, { held: props.sha256, flush: props.flush });
      if (!live) return;
      if (r.kind === 'stamped') props.onStamped();
      // Checked again once the window has read it.
      if (r.kind === 'reread') props.reread();
      if (r.kind === 'current' || r.kind === 'stamped') setStale(undefined);
      else if (r.kind === 'stale') setStale({ sha: r.sha256 });
    };
    const run = (staleChecks.get(key) ?? Promise.resolve()).then(check).catch(() => undefined);
    staleChecks.set(key, run);
    void run.then(() => {
      if (staleChecks.get(key) === run) staleChecks.delete(key);
    });
    return () => {
      live = false;
    };
  }, [props.file, props.view, props.tick, props.graph]);
  if (!stale) return null;
  return (
    <div class="banner" role="status">
      {STALE_NOTE}
      <RestampButton {...props} sha256Fallback={stale.sha} onStamped={() => (setStale(undefined), props.onStamped())} />
    </div>
  );
}
