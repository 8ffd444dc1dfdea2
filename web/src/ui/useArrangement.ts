// The open arrangement for a view that keeps only its own settings in it
// (a table, a sequence): read once per file and name, saved a moment after
// each change. A clash with another window's save keeps this window's
// settings: they are the ones on screen.
import { useEffect, useRef, useState } from 'preact/hooks';
import { messageText } from '../api/messages';
import type { Json } from '../api/read';
import { ArrangementSaver, loadArrangement, type SaveEvent } from '../arrange/saver';

export function useArrangement(file: string, arrangement: string): { doc?: Json; status: string; change(update: (doc: Json) => Json): void } {
  const view = arrangement || 'default';
  const [doc, setDoc] = useState<Json | undefined>();
  const [status, setStatus] = useState('');
  const saver = useRef<ArrangementSaver | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setDoc(undefined);
    const onEvent = (e: SaveEvent): void => {
      if (e.kind === 'saved') setStatus('Arrangement saved');
      else if (e.kind === 'refused') setStatus(messageText(e.message));
      else if (e.kind === 'offline') setStatus('Not saved yet — nothing is lost: your settings are kept here and saved when the engine is back.');
    };
    void loadArrangement(file, view).then(({ loaded }) => {
      if (!live) return;
      // Unreadable or refused: the view works with its defaults and saves nothing.
      saver.current = loaded ? new ArrangementSaver(file, view, loaded, onEvent, undefined, async () => 'mine') : undefined;
      setDoc(loaded ? loaded.document : { version: 2, nodes: {} });
    });
    return () => {
      live = false;
      void saver.current?.save();
    };
  }, [file, view]);
  // Changes apply to what the saver holds, which may already carry another
  // window's settings merged in.
  const change = (update: (doc: Json) => Json): void => {
    const next = update(saver.current?.current ?? doc ?? { version: 2, nodes: {} });
    setDoc(next);
    if (saver.current) {
      setStatus('Saving…');
      saver.current.change(next);
    }
  };
  return { doc, status, change };
}
