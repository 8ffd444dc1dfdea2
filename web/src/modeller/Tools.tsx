// The arrangement tools: colours, bounded styles (of the selected elements
// and the diagram's default), free notes and locked elements. Every tool
// hands a change of the arrangement document to the diagram, which saves it.
import { useState } from 'preact/hooks';
import type { Json } from '../api/read';
import { withColour } from '../arrange/document';
import { NOTE_HEIGHT, NOTE_WIDTH, lockedIds, nextNoteId, notes, withDefaultStyle, withElementStyle, withLocked, withNote, defaultStyle } from '../arrange/presentation';
import type { ElementStyle } from '../diagram/style';
import { Dialog } from '../ui/Dialog';
import { palette } from './index';

export const styleWords: Record<'corners' | 'weight', string[]> = {
  corners: ['sharp', 'soft', 'round'],
  weight: ['thin', 'regular', 'bold'],
};

export interface ToolsProps {
  doc: Json;
  viewKey: string | undefined;
  selection: string[];
  // Where a new note goes: the middle of what the canvas shows now.
  centreOf(): { x: number; y: number };
  onChange(next: Json): void;
  onSelect(ids: string[]): void;
}

export function ArrangeTools({ doc, viewKey, selection, centreOf, onChange, onSelect }: ToolsProps) {
  const [editing, setEditing] = useState<{ id: string; text: string } | undefined>();
  const elements = selection.filter((id) => !id.startsWith('note::'));
  const selectedNotes = selection.filter((id) => id.startsWith('note::'));
  const locked = lockedIds(doc);
  const allLocked = elements.length > 0 && elements.every((id) => locked.has(id));
  const paint = (colour: string | undefined): void => {
    let next = doc;
    for (const id of elements) next = withColour(next, viewKey, id, colour);
    for (const id of selectedNotes) next = withNote(next, viewKey, id, { color: colour ?? '' });
    onChange(next);
  };
  const styleSelect = (word: keyof ElementStyle & ('corners' | 'weight'), label: string, target: 'selection' | 'default') => (
    <label>
      {`${label} `}
      <select
        aria-label={label}
        disabled={target === 'selection' && !elements.length}
        value={target === 'default' ? defaultStyle(doc, viewKey)[word] : ''}
        onChange={(e) => {
          const v = (e.target as HTMLSelectElement).value;
          onChange(target === 'default' ? withDefaultStyle(doc, viewKey!, word, v) : withElementStyle(doc, viewKey, elements, word, v));
        }}
      >
        <option value="">{target === 'default' ? 'as drawn' : '—'}</option>
        {styleWords[word].map((w) => (
          <option key={w} value={w}>
            {w}
          </option>
        ))}
      </select>
    </label>
  );
  const current = notes(doc, viewKey);
  return (
    <div class="modeller-tools" role="group" aria-label="Arrangement tools">
      {palette.map((p) => (
        <button type="button" key={p.colour} class="swatch" disabled={!selection.length} onClick={() => paint(p.colour)} aria-label={`Colour ${p.name}`} title={p.name}>
          <span class={`swatch-${p.name.toLowerCase()}`} />
        </button>
      ))}
      <button type="button" disabled={!selection.length} onClick={() => paint(undefined)}>
        No colour
      </button>
      {styleSelect('corners', 'Corners', 'selection')}
      {styleSelect('weight', 'Line', 'selection')}
      {viewKey !== undefined && styleSelect('corners', 'Diagram corners', 'default')}
      {viewKey !== undefined && styleSelect('weight', 'Diagram line', 'default')}
      <button type="button" onClick={() => setEditing({ id: '', text: '' })}>
        Add note
      </button>
      <button type="button" disabled={selectedNotes.length !== 1} onClick={() => setEditing({ id: selectedNotes[0]!, text: current.find((n) => n.id === selectedNotes[0])?.text ?? '' })}>
        Edit note
      </button>
      <button
        type="button"
        disabled={!selectedNotes.length}
        onClick={() => {
          let next = doc;
          for (const id of selectedNotes) next = withNote(next, viewKey, id, undefined);
          onChange(next);
          onSelect(elements);
        }}
      >
        Delete note
      </button>
      <button type="button" disabled={!elements.length} aria-pressed={allLocked} onClick={() => onChange(withLocked(doc, elements, !allLocked))}>
        <svg class="icon" aria-hidden="true">
          <use href="/icons.svg#i-lock" />
        </svg>
        {allLocked ? 'Unlock' : 'Lock'}
      </button>
      {editing && (
        <Dialog kind="note" title={editing.id ? 'Edit note' : 'Add a note'} onClose={() => setEditing(undefined)}>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              const id = editing.id || nextNoteId(doc, viewKey);
              const centre = centreOf();
              const placed = editing.id ? {} : { x: centre.x - NOTE_WIDTH / 2, y: centre.y - NOTE_HEIGHT / 2, width: NOTE_WIDTH, height: NOTE_HEIGHT };
              onChange(withNote(doc, viewKey, id, { ...placed, text: editing.text }));
              setEditing(undefined);
              onSelect([id]);
            }}
          >
            <label for="note-text">Text</label>
            <textarea id="note-text" rows={4} value={editing.text} onInput={(e) => setEditing({ ...editing, text: (e.target as HTMLTextAreaElement).value })} />
            <div class="dialog-buttons">
              <button type="submit">{editing.id ? 'Save note' : 'Add'}</button>
              <button type="button" onClick={() => setEditing(undefined)}>
                Cancel
              </button>
            </div>
          </form>
        </Dialog>
      )}
    </div>
  );
}
