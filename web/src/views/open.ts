// What the open diagram tells the rest of the page about its arrangement:
// whether it holds unsaved changes (export saves them first), how to save
// them, the arrangement as on screen (what export draws), and what is
// selected (kept in the session).
import type { Json } from '../api/read';
import type { Viewport } from '../diagram/viewport';
import { createStore } from '../state/store';

export interface OpenArrangement {
  file: string;
  view: string;
  dirty: boolean;
  save(): Promise<void>;
  // The arrangement document with every box where it is drawn now, saved
  // or placed automatically; undefined until the diagram is drawn.
  screen(): Json | undefined;
}

// `viewport`: the canvas's pan and zoom once it has settled.
export const openArrangement = createStore<{ current?: OpenArrangement; selection: string[]; viewport?: Viewport }>({ selection: [] });

// Whether the open arrangement holds unsaved changes, told by its saver each
// time that flips: what shows it (the export menu's button) draws again
// without drawing the page again.
export const arrangementDirty = createStore<{ dirty: boolean }>({ dirty: false });
