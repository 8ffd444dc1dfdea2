// What the open diagram tells the rest of the page about its arrangement:
// whether it holds unsaved changes (export saves them first), how to save
// them, and what is selected (kept in the session).
import type { Viewport } from '../diagram/viewport';
import { createStore } from '../state/store';

export interface OpenArrangement {
  file: string;
  view: string;
  dirty: boolean;
  save(): Promise<void>;
}

// `viewport`: the canvas's pan and zoom once it has settled.
export const openArrangement = createStore<{ current?: OpenArrangement; selection: string[]; viewport?: Viewport }>({ selection: [] });

// Whether the open arrangement holds unsaved changes, told by its saver each
// time that flips: what shows it (the export menu's button) draws again
// without drawing the page again.
export const arrangementDirty = createStore<{ dirty: boolean }>({ dirty: false });
