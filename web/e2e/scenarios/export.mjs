// Export draws the diagram on screen: every diagram the page lists, on a
// Demo copy and on a few models of the shared corpus, exported through the
// menu, holds the boxes and connectors the screen shows, each box where the
// screen has it (the whole drawing moved as one) and each connector ending
// at a port the screen shows.
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { check, until } from '../steps.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const demo = join(here, '../../../Demo');
const corpus = join(here, '../../../../shared/corpus/sysml-v2-release/sysml/src');
// Corpus models with an internal structure with ports, states and
// actions.
const corpusModels = [
  'examples/v1 Spec Examples/8.4.1 Wheel Hub Assembly/Wheel Package.sysml',
  'training/10. Ports/Port Example.sysml',
  'training/14. Action Definitions/Action Succession Example-1.sysml',
  'training/24. States/State Decomposition-2.sysml',
];
// Places agree to within this many diagram units (the page saves places
// rounded to a tenth).
const TOLERANCE = 1;

// The diagram kinds that have an SVG export: the page's own table.
const exportedKinds = [...readFileSync(join(here, '../../src/browse/links.ts'), 'utf8').matchAll(/^\s+(\w+): \{ parameter: /gm)].map((m) => m[1]);

const decode = (t) => t.replace(/&#(\d+);/g, (_m, d) => String.fromCodePoint(Number(d))).replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
const near = (a, b) => Math.abs(a - b) <= TOLERANCE;

// What an exported diagram draws: its boxes (a node by its name line, a
// package or subject frame by its id, a pseudo-state by its circle), the
// ends of its connectors and the middles of its port squares.
function exportedDrawing(svg) {
  const boxes = [];
  for (const m of svg.matchAll(/<g><rect x="([-\d.]+)" y="([-\d.]+)" width="([\d.]+)" height="([\d.]+)"[^>]*\/>(.*?)<\/g>/g)) {
    const texts = [...m[5].matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((t) => decode(t[1]));
    boxes.push({ key: `name:${texts[1] ?? texts[0]}`, x: Number(m[1]), y: Number(m[2]), width: Number(m[3]), height: Number(m[4]) });
  }
  for (const m of svg.matchAll(/<g data-kavor-kind="[^"]*" data-kavor-id="([^"]*)"><rect x="([-\d.]+)" y="([-\d.]+)" width="([\d.]+)" height="([\d.]+)"/g)) {
    boxes.push({ key: `id:${decode(m[1])}`, x: Number(m[2]), y: Number(m[3]), width: Number(m[4]), height: Number(m[5]) });
  }
  for (const m of svg.matchAll(/<circle cx="([-\d.]+)" cy="([-\d.]+)" r="(9|10)"/g)) boxes.push({ key: 'pseudo state', cx: Number(m[1]), cy: Number(m[2]) });
  // A connector is a straight line, or a polyline where it is routed
  // round boxes in its way: its ends are its first and last points.
  const ends = [...svg.matchAll(/<(?:line x1="([-\d.]+)" y1="([-\d.]+)" x2="([-\d.]+)" y2="([-\d.]+)"|polyline points="([-\d., ]+)" fill="none") stroke="#3a4a5a" stroke-width="1.6"/g)].map((m) => {
    if (m[5] === undefined) return [
      [Number(m[1]), Number(m[2])],
      [Number(m[3]), Number(m[4])],
    ];
    const points = m[5].trim().split(/\s+/).map((p) => p.split(',').map(Number));
    return [points[0], points[points.length - 1]];
  });
  const ports = [...svg.matchAll(/<rect x="([-\d.]+)" y="([-\d.]+)" width="9" height="9" rx="1.5"/g)].map((m) => [Number(m[1]) + 4.5, Number(m[2]) + 4.5]);
  return { boxes, connectors: ends.length, ends, ports };
}

// The same of the diagram on screen, in diagram units.
function screenDrawing(page) {
  return page.$eval('svg.diagram', (svg) => {
    const boxes = [];
    const ports = [];
    for (const g of svg.querySelectorAll('g.box:not(.free-note)')) {
      // An internal structure's definition is the export's frame.
      if (/^ibd::.*::\(self\)$/.test(g.dataset.id)) continue;
      const [x, y, width, height] = ['x', 'y', 'width', 'height'].map((k) => Number(g.getAttribute(`data-${k}`)));
      const texts = [...g.querySelectorAll(':scope > text')].map((t) => t.textContent);
      const pseudo = g.querySelector(':scope > circle') && texts.length <= 1;
      if (pseudo) boxes.push({ key: 'pseudo state', cx: x + width / 2, cy: y + height / 2, id: g.dataset.id });
      // A box that holds others draws its name in its title.
      else boxes.push({ key: texts.length >= 2 ? `name:${texts[1]}` : `name:${g.dataset.id.split('::').pop()}`, also: `id:${g.dataset.id}`, x, y, width, height, id: g.dataset.id });
      for (const p of g.querySelectorAll(':scope > rect.port')) ports.push([x + Number(p.getAttribute('x')) + Number(p.getAttribute('width')) / 2, y + Number(p.getAttribute('y')) + Number(p.getAttribute('height')) / 2]);
    }
    const ends = [...svg.querySelectorAll('g.edge polyline')].map((l) => {
      const pts = l.getAttribute('points').trim().split(/\s+/).map((p) => p.split(',').map(Number));
      return [pts[0], pts[pts.length - 1]];
    });
    return { boxes, connectors: ends.length, ends, ports };
  });
}

// The shift from the screen's units to the export's: the one most of the
// boxes that both draw once agree on.
function shiftBetween(screen, exported) {
  const once = (list) => {
    const count = new Map();
    for (const b of list) count.set(b.key, (count.get(b.key) ?? 0) + 1);
    return new Map(list.filter((b) => b.key !== 'pseudo state' && count.get(b.key) === 1).map((b) => [b.key, b]));
  };
  const a = once(screen.boxes);
  const votes = new Map();
  for (const [key, e] of once(exported.boxes)) {
    const s = a.get(key);
    if (!s) continue;
    const shift = `${Math.round(e.x - s.x)},${Math.round(e.y - s.y)}`;
    votes.set(shift, (votes.get(shift) ?? 0) + 1);
  }
  const best = [...votes].sort((x, y) => y[1] - x[1])[0];
  return best ? best[0].split(',').map(Number) : [0, 0];
}

// Every box of each drawing is one of the other's, at the same place; the
// same number of connectors; every connector end at a port on one is at a
// port on the other. Answers the faults.
function compare(screen, exported) {
  const faults = [];
  const [dx, dy] = shiftBetween(screen, exported);
  const same = (s, e) => {
    if (s.key === 'pseudo state' || e.key === 'pseudo state') return s.key === e.key && near(s.cx + dx, e.cx) && near(s.cy + dy, e.cy);
    return (s.key === e.key || s.also === e.key) && near(s.x + dx, e.x) && near(s.y + dy, e.y);
  };
  const unmatched = [...screen.boxes];
  for (const e of exported.boxes) {
    const at = unmatched.findIndex((s) => same(s, e));
    if (at < 0) {
      const named = screen.boxes.find((s) => s.key === e.key || s.also === e.key);
      faults.push(`the export's ${e.key} at ${e.x ?? e.cx},${e.y ?? e.cy} is ${named ? `on screen at ${(named.x ?? named.cx) + dx},${(named.y ?? named.cy) + dy}` : 'not on screen'}`);
    } else unmatched.splice(at, 1);
  }
  for (const s of unmatched) faults.push(`${s.id} (${s.key}) is on screen at ${(s.x ?? s.cx) + dx},${(s.y ?? s.cy) + dy}, not in the export`);
  if (screen.connectors !== exported.connectors) faults.push(`${screen.connectors} connectors on screen, ${exported.connectors} in the export`);
  const at = (list, [x, y]) => list.some(([px, py]) => near(px, x) && near(py, y));
  const shifted = ([x, y]) => [x + dx, y + dy];
  const screenPorts = screen.ports.map(shifted);
  for (const end of exported.ends.flat()) {
    if (at(exported.ports, end) && !at(screenPorts, end)) faults.push(`a connector of the export ends at a port at ${end}, where the screen has none`);
  }
  const exportedEnds = exported.ends.flat();
  for (const end of screen.ends.flat().map(shifted)) {
    if (at(screenPorts, end) && !at(exportedEnds, end)) faults.push(`a connector on screen ends at the port at ${end}; none of the export does`);
  }
  return faults;
}

// Exports the open diagram through the menu; answers the SVG saved.
async function exportThroughTheMenu(page, name) {
  await page.getByRole('button', { name: 'Export', exact: true }).click();
  const button = page.getByRole('button', { name: /^(Export SVG|Save arrangement and export)$/ });
  await until(() => button.count(), `${name}: the menu opens`);
  const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
  const svg = readFileSync(await download.path(), 'utf8');
  await until(async () => /^Exported /.test(await page.locator('.export-status').textContent()), `${name}: "Exported"`);
  // Closes the menu, so the next diagram's tree entry is in reach.
  await page.getByRole('button', { name: 'Export', exact: true }).click();
  return svg;
}

// How the exported sequence differs from the one on screen: lifelines
// left to right and messages top to bottom in the same order, and at the
// same places (the heads' tops are 48 on screen and 18 in the export; the
// first lifelines are put together).
async function sequenceFaults(page, svg) {
  const faults = [];
  const lifelines = await page.$$eval('svg.diagram.sequence .lifeline', (els) => els.sort((a, b) => a.dataset.x - b.dataset.x).map((e) => e.dataset.id));
  const heads = [...svg.matchAll(/<rect x="([-\d.]+)" y="18.0" width="158"[^>]*\/><text[^>]*>([^<]*)<\/text>/g)].sort((a, b) => a[1] - b[1]).map((m) => decode(m[2]));
  if (JSON.stringify(heads) !== JSON.stringify(lifelines)) faults.push(`the export's lifelines ${heads} are not the screen's ${lifelines}`);
  const messages = await page.$$eval('svg.diagram.sequence g.message', (els) => els.sort((a, b) => a.dataset.y - b.dataset.y).map((e) => e.querySelector('text').textContent));
  const exported = [...svg.matchAll(/<text x="[-\d.]+" y="([-\d.]+)" text-anchor="(?:middle|start)" font-size="12" font-weight="600"[^>]*>([^<]*)<\/text>/g)].sort((a, b) => a[1] - b[1]).map((m) => decode(m[2]));
  if (JSON.stringify(exported) !== JSON.stringify(messages)) faults.push(`the export's messages ${exported} are not the screen's ${messages}`);
  const screenX = await page.$$eval('svg.diagram.sequence .lifeline', (els) => els.map((e) => Number(e.dataset.x)).sort((a, b) => a - b));
  const screenY = await page.$$eval('svg.diagram.sequence g.message', (els) => els.map((e) => Number(e.dataset.y)).sort((a, b) => a - b));
  const exportX = [...svg.matchAll(/<rect x="([-\d.]+)" y="18.0" width="158"/g)].map((m) => Number(m[1]) + 79).sort((a, b) => a - b);
  const exportY = [...svg.matchAll(/<(?:line x1="[-\d.]+" y1="([-\d.]+)"|path d="M [-\d.]+ ([-\d.]+) h)[^>]*marker-end="url\(#seq-arrow\)"/g)].map((m) => Number(m[1] ?? m[2])).sort((a, b) => a - b);
  const dx = (exportX[0] ?? 0) - (screenX[0] ?? 0);
  const places = [...screenX.map((x, i) => [`lifeline ${i + 1}`, x + dx, exportX[i]]), ...screenY.map((y, i) => [`message ${i + 1}`, y - 30, exportY[i]])];
  for (const [what, at, e] of places) if (e === undefined || !near(at, e)) faults.push(`${what} is at ${e} in the export, ${at} on screen`);
  return faults;
}

// Opens every file of the model, then every diagram the tree lists, and
// exports each through the menu; answers the kinds exported and, per
// diagram, how its export differs from the screen.
async function exportEveryDiagram(page, engine, what) {
  const differences = [];
  const differ = (name, faults) => faults.length && differences.push(`${name}:\n    ${faults.join('\n    ')}`);
  const fileEntries = () => page.$$eval('.tree-item.level-1', (els) => els.map((e) => e.getAttribute('data-label')).filter((l) => /\.(sysml|kerml)$/.test(l)));
  await until(async () => (await fileEntries()).length > 0, `${what}: the tree lists the model's files`);
  const files = await fileEntries();
  for (const f of files) {
    await page.locator(`.tree-item.level-1[data-label="${f}"]`).first().click();
    await until(() => new URL(page.url()).searchParams.get('file') === f, `${what}: ${f} opens`);
    // Its diagrams are listed once its graph is in: its first box drawn.
    const graph = await (await fetch(`${engine.url}/api/graph?file=${encodeURIComponent(join(engine.modelDir, f))}`)).json();
    const first = graph.nodes?.find((n) => n.kind !== 'package') ?? graph.nodes?.[0];
    if (first) await until(async () => (await page.locator(`.diagram-view:not([data-layout="pending"]) g.box[data-id="${first.id.replace(/["\\]/g, '\\$&')}"]`).count()) > 0, `${what}: ${f} drawn`);
    // A sequence is listed once the page's graph of the file holds it.
    const sequences = (graph.sequences ?? []).length;
    await until(
      async () => (await page.$$eval('.tree-item', (els, file) => {
        let at = '';
        return els.filter((e) => (e.classList.contains('level-1') ? ((at = e.getAttribute('data-label')), false) : at === file && /^Sequence: /.test(e.getAttribute('data-label') ?? ''))).length;
      }, f)) >= sequences,
      `${what}: ${f} lists its ${sequences} sequence(s)`,
    );
  }
  // The tree as [file, entry label, whether it is the file's own diagram].
  const entries = await page.$$eval('.tree-item', (els) => {
    const out = [];
    let file = '';
    for (const e of els) {
      const label = e.getAttribute('data-label') ?? '';
      if (e.classList.contains('level-1')) {
        file = label;
        if (/\.(sysml|kerml)$/.test(label)) out.push([file, label, true]);
      } else if (/^(State|Activity|Internal structure|Sequence|View): /.test(label)) out.push([file, label, false]);
    }
    return out;
  });
  const seen = new Set();
  for (const [file, label, own] of entries) {
    const item = own ? page.locator(`.tree-item.level-1[data-label="${file}"]`).first() : page.locator(`.tree-item[data-label="${label}"]`).first();
    await item.click();
    await until(async () => (await item.getAttribute('aria-current')) === 'page', `${what}: ${file} ${label} is open`);
    const d = new URL(page.url()).searchParams.get('d') ?? 'general';
    const kind = d.split(':')[0];
    const name = `${what}: ${file} ${own ? 'general' : label}`;
    if (kind === 'sequence') await until(() => page.locator('svg.diagram.sequence .lifeline').count(), `${name} drawn`);
    else if (kind === 'view') await until(async () => (await page.locator('.declared-view-surface img').count()) + (await page.locator('.declared-view .error').count()) > 0, `${name} drawn`);
    else await until(async () => (await page.locator(`.diagram-view[data-diagram="${d}"]:not([data-layout="pending"]) svg.diagram g.box`).count()) > 0, `${name} drawn`);
    if (kind === 'view' && (await page.locator('.declared-view .error').count())) continue;
    seen.add(kind);
    const svg = await exportThroughTheMenu(page, name);
    if (kind === 'sequence') {
      differ(name, await sequenceFaults(page, svg));
      continue;
    }
    if (kind === 'view') {
      // The screen shows the engine's own drawing of the view.
      const shown = await (await fetch(`${engine.url}/api/export?file=${encodeURIComponent(join(engine.modelDir, file))}&view=${encodeURIComponent(d.slice(d.indexOf(':') + 1))}`)).text();
      if (svg !== shown) differ(name, ['the export is not the drawing on screen']);
      continue;
    }
    differ(name, compare(await screenDrawing(page), exportedDrawing(svg)));
  }
  check(differences.length === 0, `exports that are not the screen:\n  ${differences.join('\n  ')}`);
  return seen;
}

export default async function exportGroup({ scenario, artifacts }) {
  await scenario('export-is-the-screen', demo, async ({ engine, open }) => {
    // Demo has no sequence: one is added.
    writeFileSync(
      join(engine.modelDir, 'Story.sysml'),
      'package Story {\n    occurrence def Handover {\n        part drone;\n        part base;\n        message ask from drone to base;\n        message answer from base to drone;\n    }\n}\n',
    );
    const page = await open();
    await page.goto(`${engine.url}/?file=Greenhouse.sysml&d=general`);
    const seen = await exportEveryDiagram(page, engine, 'Demo');
    check(exportedKinds.length >= 5 && exportedKinds.every((k) => seen.has(k)), `every kind of diagram with an export is tried: ${exportedKinds.filter((k) => !seen.has(k))}`);
    // Lifelines and messages moved by hand are exported where they were put.
    await page.locator('.tree-item[data-label="Sequence: Handover"]').first().click();
    await until(() => page.locator('svg.diagram.sequence .lifeline').count(), 'the sequence is drawn');
    const dragBy = async (target, dx, dy) => {
      const r = await target.boundingBox();
      await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(r.x + r.width / 2 + (dx * i) / 5, r.y + r.height / 2 + (dy * i) / 5);
      await page.mouse.up();
    };
    const placeOf = (sel, attr) => page.locator(sel).first().getAttribute(attr).then(Number);
    const baseX = await placeOf('.lifeline[data-id="base"]', 'data-x');
    const answerY = await placeOf('g.message[data-name="answer"]', 'data-y');
    await dragBy(page.locator('.lifeline[data-id="base"] rect.node'), 240, 0);
    await until(async () => (await placeOf('.lifeline[data-id="base"]', 'data-x')) > baseX + 100, 'the lifeline is moved');
    await dragBy(page.locator('g.message[data-name="answer"] line.grip'), 0, 90);
    await until(async () => (await placeOf('g.message[data-name="answer"]', 'data-y')) > answerY + 40, 'the message is moved');
    const faults = await sequenceFaults(page, await exportThroughTheMenu(page, 'the moved sequence'));
    check(faults.length === 0, `the moved sequence's export is not the screen:\n  ${faults.join('\n  ')}`);
    await artifacts.shot(page, 'export-is-the-screen', 'demo', 'the last Demo diagram exported');
  });

  if (!existsSync(corpus)) {
    console.log(`skip export-is-the-screen-corpus: the shared corpus is not at ${corpus}`);
    return;
  }
  const models = mkdtempSync(join(tmpdir(), 'kavor-corpus-'));
  const folder = join(models, 'corpus');
  mkdirSync(folder);
  const named = (m) => m.split('/').pop().replace(/ /g, '-');
  for (const m of corpusModels) cpSync(join(corpus, m), join(folder, named(m)));
  writeFileSync(join(folder, 'kavor.manifest.json'), JSON.stringify({ entryPackage: 'Wheel Package', modelName: 'Corpus', rootFile: named(corpusModels[0]), version: '1.0.0' }, null, 2));
  await scenario('export-is-the-screen-corpus', folder, async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=${encodeURIComponent(named(corpusModels[0]))}&d=general`);
    const seen = await exportEveryDiagram(page, engine, 'corpus');
    check(['general', 'ibd', 'state', 'activity'].every((k) => seen.has(k)), `the corpus models give every kind of diagram: ${[...seen]}`);
  });
}
