// The search box: asks the engine 250 ms after typing stops, shows the best
// hits, and opens a hit's diagram with it selected. Only the newest
// query's answer is shown.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, withQuery } from '../api/http';
import { explain, messageText } from '../api/messages';
import { hitKindName, readHits, SEARCH_DELAY_MS, SEARCH_LIMIT, type Hit } from './search';

export function SearchBox({ file, onOpen }: { file: string; onOpen(hit: Hit): void }) {
  const [q, setQ] = useState('');
  const [hits, setHits] = useState<Hit[] | undefined>();
  const [error, setError] = useState('');
  const [active, setActive] = useState(0);
  const seq = useRef(0);
  useEffect(() => {
    const n = ++seq.current;
    if (q.trim() === '') {
      setHits(undefined);
      setError('');
      return;
    }
    const timer = setTimeout(() => {
      void call(withQuery('/api/search', { file, q, limit: SEARCH_LIMIT })).then((a) => {
        if (n !== seq.current) return;
        const read = a.kind === 'answer' && a.status === 200 ? readHits(a.body) : undefined;
        if (read) {
          setHits(read.hits);
          setError('');
          setActive(0);
        } else setError(messageText(explain('/api/search', a)));
      });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [q, file]);
  const open = (h: Hit): void => {
    setQ('');
    onOpen(h);
  };
  const onKey = (e: KeyboardEvent): void => {
    if (!hits?.length) return;
    if (e.key === 'ArrowDown') setActive((active + 1) % hits.length);
    else if (e.key === 'ArrowUp') setActive((active - 1 + hits.length) % hits.length);
    else if (e.key === 'Enter') open(hits[active]!);
    else if (e.key === 'Escape') setQ('');
    else return;
    e.preventDefault();
  };
  return (
    <div class="search" role="search">
      <input
        type="text"
        aria-label="Search the model"
        placeholder="Search the model"
        value={q}
        onInput={(e) => setQ((e.target as HTMLInputElement).value)}
        onKeyDown={onKey}
        role="combobox"
        aria-expanded={hits !== undefined}
        aria-controls="search-hits"
        aria-activedescendant={hits?.length ? `search-hit-${active}` : undefined}
        autoComplete="off"
        spellcheck={false}
      />
      {(hits !== undefined || error) && q.trim() !== '' && (
        <ul class="search-hits" id="search-hits" role="listbox" aria-label="Search results">
          {error && <li class="error">{error}</li>}
          {hits?.length === 0 && <li class="muted">Nothing found.</li>}
          {hits?.map((h, i) => (
            <li key={h.id} id={`search-hit-${i}`} role="option" aria-selected={i === active} data-id={h.id} onMouseDown={(e) => (e.preventDefault(), open(h))}>
              <span class="label">{h.name || h.id}</span>
              <span class="detail">{`${hitKindName(h.kind)} · ${h.id}`}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
