// Prints the style sheet's rules for the model tree's icons: icons.svg's
// file, package and diagram shapes in the text's colour, drawn by Chromium
// at twice their size into PNG data URLs. The tree shows them as raster
// images because an SVG image, even inline in the style sheet, costs the
// page a document of its own to build when the tree first appears (tens of
// milliseconds for the three, on the way to the first diagram).
//
//   node scripts/tree-icons.mjs     (prints the rules for src/style.css)
import { readFileSync } from 'node:fs';
import { launchBrowser, findOnPath } from '../e2e/harness.mjs';

const INK = '#1b2733';
const sheet = readFileSync(new URL('../public/icons.svg', import.meta.url), 'utf8');
const browser = await launchBrowser(findOnPath('chromium'));
try {
  const page = await browser.newPage({ viewport: { width: 16, height: 16 }, deviceScaleFactor: 2 });
  for (const name of ['file', 'package', 'diagram']) {
    const symbol = new RegExp(`<symbol id="i-${name}" viewBox="0 0 16 16">(.*?)</symbol>`).exec(sheet)?.[1];
    if (!symbol) throw new Error(`icons.svg has no i-${name}`);
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" width="16" height="16" style="display:block;color:${INK}">${symbol}</svg>`;
    await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
    const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: 16, height: 16 } });
    console.log(`.tree .i-${name} { background-image: url("data:image/png;base64,${png.toString('base64')}"); }`);
  }
} finally {
  await browser.close();
}
