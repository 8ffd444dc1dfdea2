// The panels' sizes this browser kept: whatever localStorage holds, the
// page reads a layout it can use, and a dragged size stays within the
// bounds that leave the diagram its room.
import { describe, expect, it } from 'vitest';
import { clampPanel, readPanels } from '../src/ui/panels';

const DEFAULT = { tree: 0, source: 0, properties: 0, problems: 0, treeFolded: false, sourceFolded: false, propertiesFolded: false };

describe('readPanels', () => {
  it.each([
    ['nothing kept', null, DEFAULT],
    ['not JSON', '{tree: 300', DEFAULT],
    ['an array', '[1,2]', DEFAULT],
    ['a number', '42', DEFAULT],
    ['kept sizes and folds', '{"tree":320,"source":500,"properties":220,"problems":140,"treeFolded":true,"sourceFolded":false,"propertiesFolded":true}', { tree: 320, source: 500, properties: 220, problems: 140, treeFolded: true, sourceFolded: false, propertiesFolded: true }],
    ['a layout kept before the properties could fold', '{"tree":320,"source":500,"problems":140,"treeFolded":true,"sourceFolded":false}', { ...DEFAULT, tree: 320, source: 500, problems: 140, treeFolded: true }],
    ['sizes of another kind', '{"tree":"320","source":-5,"properties":"wide","problems":null,"treeFolded":"yes","propertiesFolded":1}', DEFAULT],
    ['a size that is no number', '{"tree":1e999}', DEFAULT],
  ])('%s', (_what, text, want) => {
    expect(readPanels(text)).toEqual(want);
  });
});

describe('clampPanel', () => {
  it.each([
    ['tree', 100, 1280, 160],
    ['tree', 300, 1280, 300],
    ['tree', 900, 1280, 384],
    ['source', 2000, 1600, 720],
    ['properties', 100, 800, 160],
    ['properties', 600, 1280, 384],
    ['problems', 10, 720, 60],
    ['problems', 500, 720, 288],
    // A window too small for both bounds keeps the panel's least size:
    // the page stacks its panels there.
    ['tree', 300, 400, 160],
  ] as const)('%s dragged to %d in %d px', (panel, px, extent, want) => {
    expect(clampPanel(panel, px, extent)).toBe(want);
  });
});
