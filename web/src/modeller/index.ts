// Loaded on first use: the arrangement tools (colours from a palette the
// engine's drawing accepts, styles, notes and locks, `Tools.tsx`) and the
// modeller's commands (palette, drafts, plan, preview and apply,
// `CommandBar.tsx`, drawn drafts in `DraftLayer.tsx`).
export const palette: { name: string; colour: string }[] = [
  { name: 'Blue', colour: '#3b82f6' },
  { name: 'Green', colour: '#16a34a' },
  { name: 'Amber', colour: '#d97706' },
  { name: 'Red', colour: '#dc2626' },
  { name: 'Violet', colour: '#7c3aed' },
  { name: 'Slate', colour: '#475569' },
];

export { ArrangeTools } from './Tools';

// The source views ride in this script so that the page's first load
// carries no editor.
export { SourceViewer } from '../source/Viewer';
export { SourceEditor } from '../source/Editor';
export { CommandBar, reconnectableEdges } from './CommandBar';
export { DraftLayer } from './DraftLayer';
