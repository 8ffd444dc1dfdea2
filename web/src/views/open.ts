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
