// The sizes of the page's panels (the model tree, the source view, the
// diagram's properties column, the Problems panel) and whether the tree,
// the source view and the properties are folded away. They belong to the browser rather than to a model, so they are
// kept in localStorage; a size of 0 means the page's own default.
import { createStore } from '../state/store';

export type PanelName = 'tree' | 'source' | 'properties' | 'problems';

export interface PanelLayout {
  tree: number;
  source: number;
  properties: number;
  problems: number;
  treeFolded: boolean;
  sourceFolded: boolean;
  propertiesFolded: boolean;
}

export const PANELS_KEY = 'kavor.panels';
const DEFAULTS: PanelLayout = { tree: 0, source: 0, properties: 0, problems: 0, treeFolded: false, sourceFolded: false, propertiesFolded: false };

// Each panel's least size in pixels and its largest share of the window
// (its width, or for the Problems panel its height): whatever the user
// drags, the diagram keeps the rest. The style sheet holds the same
// bounds, so a narrowed window keeps them too.
export const PANEL_LIMITS: Record<PanelName, { min: number; share: number }> = {
  tree: { min: 160, share: 0.3 },
  source: { min: 260, share: 0.45 },
  properties: { min: 160, share: 0.3 },
  problems: { min: 60, share: 0.4 },
};

export function clampPanel(name: PanelName, px: number, extent: number): number {
  const { min, share } = PANEL_LIMITS[name];
  return Math.round(Math.max(min, Math.min(px, extent * share)));
}

// What localStorage held, read field by field: anything of another shape
// is the default.
export function readPanels(text: string | null): PanelLayout {
  let v: unknown;
  try {
    v = text ? JSON.parse(text) : undefined;
  } catch {
    v = undefined;
  }
  if (typeof v !== 'object' || v === null) return { ...DEFAULTS };
  const o = v as Record<string, unknown>;
  const size = (k: PanelName): number => {
    const n = o[k];
    return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0;
  };
  return {
    tree: size('tree'),
    source: size('source'),
    properties: size('properties'),
    problems: size('problems'),
    treeFolded: o['treeFolded'] === true,
    sourceFolded: o['sourceFolded'] === true,
    propertiesFolded: o['propertiesFolded'] === true,
  };
}

function stored(): string | null {
  try {
    return localStorage.getItem(PANELS_KEY);
  } catch {
    return null;
  }
}

export const panels = createStore<PanelLayout>(readPanels(stored()));

export function setPanels(patch: Partial<PanelLayout>): void {
  panels.set(patch);
  try {
    localStorage.setItem(PANELS_KEY, JSON.stringify(panels.get()));
  } catch {
    // A browser that keeps nothing still lays the page out as asked.
  }
}

// The custom properties the style sheet sizes the panels by; a panel at
// its default size sets none.
export function panelStyle(p: PanelLayout): Record<string, string> {
  const out: Record<string, string> = {};
  if (p.tree) out['--tree-width'] = `${p.tree}px`;
  if (p.source) out['--source-width'] = `${p.source}px`;
  if (p.properties) out['--properties-width'] = `${p.properties}px`;
  if (p.problems) out['--problems-height'] = `${p.problems}px`;
  return out;
}
