// What every source text on the page shares, shown read-only or edited:
// line numbers, the language's colours and the line separator the engine
// uses (only LF ends a line there, so a lone CR stays a character).
import { EditorState, type Extension } from '@codemirror/state';
import { EditorView, highlightSpecialChars, lineNumbers } from '@codemirror/view';
import { dialectOf, sourceLanguage } from './language';
import { adoptEditorStyles } from './styles';

adoptEditorStyles();

// `firstLine` numbers an excerpt from its place in the file; `label` names
// the text for screen readers. The first label given wins (CodeMirror keeps
// the earliest of conflicting content attributes), so it is set here only.
export function sourceBasics(file: string, firstLine = 1, label = `Source of ${file}`): Extension {
  return [
    EditorState.lineSeparator.of('\n'),
    lineNumbers({ formatNumber: (n) => String(n + firstLine - 1) }),
    highlightSpecialChars(),
    sourceLanguage(dialectOf(file)),
    // Focusable even when read-only, so the text can be scrolled and read
    // with the keyboard.
    EditorView.contentAttributes.of({ 'aria-label': label, tabindex: '0' }),
  ];
}
