// What the open diagram tells the rest of the page about its arrangement:
// whether it holds unsaved changes (export saves them first), how to save
// them, and what is selected (kept in the session).
import { createStore } from '../state/store';

export interface OpenArrangement {
  file: string;
  view: string;
  dirty: boolean;
  save(): Promise<void>;
}

export const openArrangement = createStore<{ current?: OpenArrangement; selection: string[] }>({ selection: [] });
