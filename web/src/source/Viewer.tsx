// A source text shown read-only with the language's colours: previews of
// changes and excerpts use it. The text is given to the editor as text,
// never as markup.
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { useEffect, useRef } from 'preact/hooks';
import { sourceBasics } from './setup';

export interface SourceViewerProps {
  // Names the language (.sysml or .kerml) and the text for screen readers.
  file: string;
  text: string;
  // The first line's number when the text is an excerpt.
  firstLine?: number;
  // What the text is, for screen readers, when it is not the file itself.
  label?: string;
}

export function SourceViewer({ file, text, firstLine = 1, label }: SourceViewerProps) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const view = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: text,
        extensions: [
          sourceBasics(file, firstLine, label),
          EditorState.readOnly.of(true),
          EditorView.editable.of(false),
        ],
      }),
    });
    return () => view.destroy();
  }, [file, text, firstLine, label]);
  return <div class="source-viewer" ref={host} />;
}
