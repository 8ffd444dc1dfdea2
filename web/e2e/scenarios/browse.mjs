// Search and focus, the folder browser, export with the report and
// interchange links, named arrangements with re-stamping, and sessions.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readText } from '../harness.mjs';
import { box, boxIds, boxPlace, check, diagramReady, drag, framesDrawn, until } from '../steps.mjs';

const api = async (engine, path, body) => {
  const r = await fetch(`${engine.url}${path}`, body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return { status: r.status, headers: r.headers, text: await r.text() };
};
const q = (s) => encodeURIComponent(s);
// The demonstration model declares a view.
const demo = join(dirname(fileURLToPath(import.meta.url)), '../../../Demo');

// The places of the drawn boxes in an exported SVG, by name: each box is a
// rounded rectangle followed by its kind and its name.
function svgPlaces(svg) {
  const out = {};
  for (const m of svg.matchAll(/<rect x="([\d.]+)" y="([\d.]+)" width="[\d.]+" height="[\d.]+" rx="12"[^>]*\/><text[^>]*>[^<]*<\/text><text[^>]*>([^<]+)</g)) {
    out[m[3].split(' : ')[0]] = { x: Number(m[1]), y: Number(m[2]) };
  }
  return out;
}

// The boxes of an exported SVG by name, whatever their corners.
function svgBoxes(svg) {
  const out = {};
  for (const m of svg.matchAll(/<g><rect x="([-\d.]+)" y="([-\d.]+)"[^>]*\/><text[^>]*>[^<]*<\/text><text[^>]*>([^<]+)</g)) {
    out[m[3].split(' : ')[0]] = { x: Number(m[1]), y: Number(m[2]) };
  }
  return out;
}

export default async function browse({ scenario, artifacts }) {
  await scenario('16-search-and-browse', 'drone', async ({ engine, open }) => {
    const page = await open();
    const listed = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/fs/list')) listed.push(new URL(r.url()).searchParams.get('path') ?? '');
    });
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Endurance');

    // Search: the best hit first; choosing it opens its file, selected.
    await page.getByRole('combobox', { name: 'Search the model' }).fill('Batt');
    await until(async () => (await page.locator('#search-hits [role="option"]').first().getAttribute('data-id')) === 'Parts::Battery', 'Battery is the first hit');
    const detail = await page.locator('#search-hits [role="option"] .detail').first().textContent();
    check(detail === 'part def · Parts::Battery', `the hit names its kind as SysML does: ${detail}`);
    await artifacts.shot(page, '16-search-and-browse', 'hits', 'searching Batt');
    await page.keyboard.press('Enter');
    await diagramReady(page, 'Parts::Battery');
    check(new URL(page.url()).searchParams.get('file') === 'parts.sysml', 'the hit opens parts.sysml');
    await until(async () => (await box(page, 'Parts::Battery').getAttribute('aria-pressed')) === 'true', 'Battery selected');
    // A state opens in its state diagram.
    await page.getByRole('combobox', { name: 'Search the model' }).fill('grounded');
    await until(async () => (await page.locator('#search-hits [role="option"]').first().getAttribute('data-id')) === 'Behaviour::FlightModes::grounded', 'grounded is the first hit');
    await page.keyboard.press('Enter');
    await until(() => new URL(page.url()).searchParams.get('d') === 'state:Behaviour::FlightModes', 'the state diagram opens');
    await diagramReady(page, 'Behaviour::FlightModes::grounded');
    await until(async () => (await box(page, 'Behaviour::FlightModes::grounded').getAttribute('aria-pressed')) === 'true', 'grounded selected');

    // Focus on Drone with its neighbours: the engine's projection, drawn.
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Drone');
    await box(page, 'Drone::Drone').click();
    await page.getByLabel('Focus scope').selectOption('focused');
    await page.getByRole('button', { name: 'Focus', exact: true }).click();
    await until(() => new URL(page.url()).searchParams.get('d') === 'focus:focused:Drone::Drone', 'the focus view opens');
    const projection = JSON.parse((await api(engine, `/api/projection?file=${q(join(engine.modelDir, 'drone.sysml'))}&subject=Drone::Drone&scope=focused`)).text);
    const want = projection.nodes.map((n) => n.id).sort();
    check(want.includes('Parts::Battery') && want.includes('Drone::Endurance'), `the projection holds the neighbours: ${want.join(', ')}`);
    await until(async () => JSON.stringify((await boxIds(page)).sort()) === JSON.stringify(want), `the focus view draws ${want.join(', ')}`);
    check((await page.getByRole('button', { name: 'Export', exact: true }).count()) === 1, 'the export menu is there');
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    check(await page.getByRole('button', { name: 'Export SVG' }).isDisabled(), 'a focus view offers no SVG export');
    check(/no SVG export/.test(await page.locator('#export-panel').textContent()), 'and says why');
    await artifacts.shot(page, '16-search-and-browse', 'focus', 'Drone with its neighbours');

    // The folder browser: from the project's folder up, then into the
    // other model's folder, which opens.
    await page.getByRole('button', { name: 'Open another model' }).click();
    await until(async () => (await page.locator('.folder-path').textContent()) === engine.modelDir, 'the browser starts at the project folder');
    const bundled = page.getByRole('region', { name: 'Models that came with the engine' });
    await until(() => bundled.getByRole('button', { name: 'Drone', exact: true }).count(), 'the models the engine started with are listed');
    check((await bundled.locator('.detail').first().textContent()) === engine.modelDir, 'with their folder');
    await page.getByRole('button', { name: 'Up to the parent folder' }).click();
    await until(async () => (await page.locator('.folder-path').textContent()) === engine.work, 'one folder up');
    const broken = page.locator(`.folder-list li[data-path="${join(engine.work, 'broken')}"]`);
    check((await broken.locator('.badge.model').count()) === 1, 'the broken model is marked as a model');
    check((await page.locator(`.folder-list li[data-path="${join(engine.work, 'logs')}"] .badge.model`).count()) === 0, 'a plain folder is not');
    await artifacts.shot(page, '16-search-and-browse', 'folders', 'the folder above the project');
    await broken.getByRole('button').first().click();
    await until(async () => (await page.locator('.folder-path').textContent()) === join(engine.work, 'broken'), 'into the broken folder');
    await page.getByRole('button', { name: 'Open this folder' }).click();
    await until(() => page.getByRole('treeitem', { name: /Whole model: Broken/ }).count(), 'the broken model opens');
    check(!listed.includes(''), `the empty path is never asked for: ${JSON.stringify(listed)}`);
  }, { extra: ['broken'] });

  await scenario('17-export', 'drone', async ({ engine, open }) => {
    const page = await open();
    const drone = join(engine.modelDir, 'drone.sysml');
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Endurance');
    await drag(page, 'Drone::Endurance', 200, 0);
    await until(async () => (await page.locator('.save-status').textContent()) === 'Arrangement saved', '"Arrangement saved"');

    // The engine's drawing puts the boxes where the page does.
    const svg = (await api(engine, `/api/export?file=${q(drone)}`)).text;
    const drawn = svgPlaces(svg);
    const ui = {};
    for (const id of ['Drone::Drone', 'Drone::Endurance', 'Drone::spare']) ui[id.split('::').pop()] = await boxPlace(page, id);
    for (const name of ['Endurance', 'spare']) {
      check(drawn[name] && drawn.Drone, `the export draws ${name}: ${JSON.stringify(drawn)}`);
      const dx = drawn[name].x - drawn.Drone.x - (ui[name].x - ui.Drone.x);
      const dy = drawn[name].y - drawn.Drone.y - (ui[name].y - ui.Drone.y);
      check(Math.abs(dx) <= 0.1 && Math.abs(dy) <= 0.1, `${name} sits where the page draws it (off by ${dx}, ${dy})`);
    }

    // Export SVG downloads the engine's document.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export SVG' }).click()]);
    const saved = readFileSync(await download.path(), 'utf8');
    check(/^\s*(<\?xml[^>]*\?>\s*)?<svg[\s>]/.test(saved), `the download is an SVG document: ${saved.slice(0, 60)}`);
    check(download.suggestedFilename().endsWith('.svg'), `named .svg: ${download.suggestedFilename()}`);

    // The report opens as a page; the report with sources and the
    // interchange archive download as zips.
    const report = await api(engine, await page.getByRole('link', { name: 'Report', exact: true }).getAttribute('href'));
    check(report.status === 200 && /^text\/html/.test(report.headers.get('content-type')), `the report: ${report.status} ${report.headers.get('content-type')}`);
    for (const name of ['Report with the model’s sources (zip)', 'Interchange archive (.kpar)']) {
      const [zip] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name }).click()]);
      const bytes = readFileSync(await zip.path());
      check(bytes.subarray(0, 2).toString('latin1') === 'PK', `${name} is a zip archive`);
    }
    await artifacts.shot(page, '17-export', 'menu', 'the export menu after exporting');

    // A named arrangement that no longer reads: export says so.
    const made = await api(engine, '/api/layout', { uri: drone, view: 'Drone/structure/odd', layout: { version: 2, nodes: { 'Drone::Endurance': { x: 400, y: 40 } } }, expectedSha256: '' });
    check(made.status === 200, `the named arrangement saved: ${made.text}`);
    const sidecar = join(engine.modelDir, 'Rendering/Drone/structure/odd.dazuzavuvarovi');
    writeFileSync(sidecar, `${readText(sidecar)}: [\n`);
    await page.goto(`${engine.url}/?file=drone.sysml&d=general&a=Drone/structure/odd`);
    await diagramReady(page, 'Drone::Endurance');
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export SVG' }).click()]);
    await until(async () => /could not be read/.test(await page.locator('.export-warnings').textContent()), 'the export warning is listed');
    await artifacts.shot(page, '17-export', 'warning', 'the warning of an unreadable arrangement');
  }, { expected: [/status of 500/] });

  await scenario('17-save-and-export', 'drone', async ({ engine, open }) => {
    const page = await open();
    const sidecar = join(engine.modelDir, 'Rendering', 'default.dazuzavuvarovi');
    // The arrangement's saves are held until released, so that export is
    // pressed while the moved box is not saved yet (and its save is on the
    // way): export must wait for it and draw the saved arrangement.
    const held = [];
    let holding = true;
    await page.route('**/api/layout', (route) => {
      if (route.request().method() !== 'POST' || !holding) return route.continue();
      held.push(route);
    });
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Endurance');
    await drag(page, 'Drone::Endurance', 200, 0);
    await until(() => held.length > 0, 'the save after the drag is on its way');
    check(!readText(sidecar).includes('Drone::Endurance'), 'the moved box is not saved yet');

    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const button = page.getByRole('button', { name: 'Save arrangement and export' });
    check((await button.count()) === 1, `the unsaved change shows on the button: ${await page.locator('#export-panel').textContent()}`);
    const download = page.waitForEvent('download');
    // A failed check below closes the page: that is no second failure.
    download.catch(() => {});
    await button.click();
    await until(async () => /Exporting/.test(await page.locator('.export-status').textContent()), 'export waits for the save');
    holding = false;
    for (const route of held.splice(0)) await route.continue();
    const svg = readFileSync(await (await download).path(), 'utf8');
    await until(async () => /Exported/.test(await page.locator('.export-status').textContent()), '"Exported"');

    check(readText(sidecar).includes('Drone::Endurance'), 'the sidecar holds the moved box');
    const drawn = svgPlaces(svg);
    const ui = {};
    for (const id of ['Drone::Drone', 'Drone::Endurance']) ui[id.split('::').pop()] = await boxPlace(page, id);
    check(drawn.Endurance && drawn.Drone, `the export draws Endurance and Drone: ${JSON.stringify(drawn)}`);
    const dx = drawn.Endurance.x - drawn.Drone.x - (ui.Endurance.x - ui.Drone.x);
    const dy = drawn.Endurance.y - drawn.Drone.y - (ui.Endurance.y - ui.Drone.y);
    check(Math.abs(dx) <= 0.1 && Math.abs(dy) <= 0.1, `the exported Endurance sits where it was moved to (off by ${dx}, ${dy})`);
    await artifacts.shot(page, '17-save-and-export', 'menu', 'the export menu after saving and exporting');

    // The open menu's button follows the arrangement: unsaved after another
    // move, saved again once that save went through.
    check((await page.getByRole('button', { name: 'Export SVG' }).count()) === 1, 'the saved arrangement shows on the button');
    holding = true;
    await drag(page, 'Drone::Endurance', 0, 80);
    await until(() => held.length > 0, 'the save after the second drag is on its way');
    await until(() => page.getByRole('button', { name: 'Save arrangement and export' }).count(), 'the open menu says the move is unsaved');
    holding = false;
    for (const route of held.splice(0)) await route.continue();
    await until(() => page.getByRole('button', { name: 'Export SVG' }).count(), 'and that it is saved once its save went through');
  });

  await scenario('18-views-and-sessions', 'drone', async ({ engine, open }) => {
    const drone = join(engine.modelDir, 'drone.sysml');
    const manifest = join(engine.modelDir, 'kavor.manifest.json');
    writeFileSync(manifest, JSON.stringify({ ...JSON.parse(readText(manifest)), opensOn: 'whereIWas' }, null, 2));
    const made = await api(engine, '/api/layout', { uri: drone, view: 'Drone/structure/first', layout: { version: 2, nodes: { 'Drone::Endurance': { x: 420, y: 60 } } }, expectedSha256: '' });
    check(made.status === 200, `the named arrangement saved: ${made.text}`);
    const renderings = async () => JSON.parse((await api(engine, `/api/renderings?file=${q(drone)}`)).text).renderings.sort();
    const page = await open();
    const arrangement = () => new URL(page.url()).searchParams.get('a');
    await page.goto(`${engine.url}/?file=drone.sysml&d=general&a=Drone/structure/first`);
    await diagramReady(page, 'Drone::Endurance');

    // Duplicate, rename and delete from the toolbar.
    await page.getByRole('button', { name: 'Duplicate…' }).click();
    await page.locator('#arrangement-name').fill('Drone/structure/second');
    await page.getByRole('button', { name: 'Duplicate', exact: true }).click();
    await until(() => arrangement() === 'Drone/structure/second', 'the copy opens');
    check(JSON.stringify(await renderings()) === JSON.stringify(['Drone/structure/first', 'Drone/structure/second']), `after the copy: ${await renderings()}`);
    await page.getByRole('button', { name: 'Rename…' }).click();
    await page.locator('#arrangement-name').fill('Drone/structure/third');
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await until(() => arrangement() === 'Drone/structure/third', 'the renamed arrangement opens');
    check(JSON.stringify(await renderings()) === JSON.stringify(['Drone/structure/first', 'Drone/structure/third']), `after the rename: ${await renderings()}`);
    await page.getByRole('button', { name: 'Delete…' }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await until(() => arrangement() === null, 'the working arrangement opens');
    check(JSON.stringify(await renderings()) === JSON.stringify(['Drone/structure/first']), `after the delete: ${await renderings()}`);
    check((await page.getByRole('button', { name: 'Delete…' }).count()) === 0, 'the working arrangement offers no delete');

    // A model change makes the arrangement stale; Re-stamp clears the note.
    const lossy = await api(engine, '/api/layout', { uri: drone, view: 'Drone/structure/lossy', layout: { version: 2, nodes: { 'Drone::Gone': { x: 20, y: 20 } } }, expectedSha256: '' });
    check(lossy.status === 200, `an arrangement placing a missing element saved: ${lossy.text}`);
    await page.goto(`${engine.url}/?file=drone.sysml&d=general&a=Drone/structure/first`);
    await diagramReady(page, 'Drone::Endurance');
    writeFileSync(drone, `${readText(drone)}\npackage Extra {\n    part def Spare;\n}\n`);
    const note = page.getByText('This arrangement was arranged for an earlier revision of the model.');
    await until(() => note.count(), 'the stale note');
    await artifacts.shot(page, '18-views-and-sessions', 'stale', 'the stale note with Re-stamp');
    await page.getByRole('button', { name: 'Re-stamp' }).click();
    await until(async () => (await note.count()) === 0, 'the note cleared');
    const revision = JSON.parse((await api(engine, `/api/model/revision?file=${q(drone)}`)).text).revision;
    check(readText(join(engine.modelDir, 'Rendering/Drone/structure/first.dazuzavuvarovi')).includes(`modelRevision: ${revision}`), 'the arrangement records the current revision');

    // One that would lose an element is not re-stamped; the loss is listed.
    const lossyFile = join(engine.modelDir, 'Rendering/Drone/structure/lossy.dazuzavuvarovi');
    const lossyBefore = readText(lossyFile);
    await page.goto(`${engine.url}/?file=drone.sysml&d=general&a=Drone/structure/lossy`);
    await diagramReady(page, 'Drone::Endurance');
    await until(() => note.count(), 'the stale note of the other arrangement');
    await page.getByRole('button', { name: 'Re-stamp' }).click();
    await until(async () => /element Drone::Gone/.test(await page.locator('.restamp-result').textContent()), 'the loss is listed');
    check(readText(lossyFile) === lossyBefore, 'nothing was written');
    await artifacts.shot(page, '18-views-and-sessions', 'losses', 'the losses of an arrangement that no longer fits');
    await page.goto(`${engine.url}/?file=drone.sysml&d=general&a=Drone/structure/first`);
    await diagramReady(page, 'Drone::Endurance');

    // Where I was: the diagram, arrangement, selection and zoom come back.
    await page.getByRole('button', { name: 'Zoom in' }).click();
    await page.getByRole('button', { name: 'Zoom in' }).click();
    const shown = () => page.$eval('svg.diagram svg.viewport', (e) => e.getAttribute('viewBox'));
    const zoomed = await shown();
    await box(page, 'Drone::Endurance').click();
    const kept = () => readText(join(engine.modelDir, 'Drone.dizudururazi'));
    await until(() => kept().includes('Drone::Endurance') && kept().includes('viewport'), 'the session is kept');
    await page.goto(engine.url);
    await until(() => arrangement() === 'Drone/structure/first', 'the arrangement reopens');
    await diagramReady(page, 'Drone::Endurance');
    await until(async () => (await box(page, 'Drone::Endurance').getAttribute('aria-pressed')) === 'true', 'the selection comes back');
    check((await shown()) === zoomed, `the pan and zoom come back: ${await shown()} vs ${zoomed}`);
    await artifacts.shot(page, '18-views-and-sessions', 'reopened', 'where I was, after a reload');

    // A sequence's pan and zoom are kept in the session as well.
    await page.goto(`${engine.url}/?file=behaviour.sysml&d=sequence:Behaviour::Handover`);
    const sequence = page.locator('svg.diagram.sequence');
    await until(() => sequence.count(), 'the sequence');
    const seqShown = () => page.$eval('svg.diagram.sequence g.viewport', (e) => e.getAttribute('transform'));
    const before = await seqShown();
    const area = await sequence.boundingBox();
    await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
    await page.mouse.wheel(0, -400);
    await until(async () => (await seqShown()) !== before, 'the sequence zooms');
    const seqZoomed = await seqShown();
    await until(() => /sequence:Behaviour::Handover/.test(kept()) && kept().includes('viewport'), 'the session keeps the sequence and its zoom');
    // Another window puts the arrangement's pan and zoom back: this
    // window's session still reopens where it was.
    // The arrangement is saved apart from the session, and may come after it.
    const behaviour = join(engine.modelDir, 'behaviour.sysml');
    const readArrangement = async () => JSON.parse((await api(engine, `/api/layout?file=${q(behaviour)}&view=default`)).text);
    let current = await readArrangement();
    await until(async () => {
      current = await readArrangement();
      return current.layout?.viewSurfaces !== undefined;
    }, 'the arrangement holds the sequence\'s zoom');
    const rest = { ...current.layout };
    delete rest.viewSurfaces;
    const reset = await api(engine, '/api/layout', { uri: behaviour, view: 'default', layout: rest, expectedSha256: current.sha256 });
    check(reset.status === 200, `the other window's save: ${reset.text}`);
    await page.goto(engine.url);
    await until(() => sequence.count(), 'the sequence reopens');
    await until(async () => (await seqShown()) === seqZoomed, `the sequence's pan and zoom come back: ${await seqShown()} vs ${seqZoomed}`);
  }, { expected: [/status of 409/] });

  // Opens the demonstration model's Greenhouse diagram; the answer collects
  // every graph request the engine refuses from then on.
  async function openGreenhouse(page, engine) {
    const errors = [];
    page.on('response', (r) => {
      if (r.url().includes('/api/graph') && r.status() >= 400) errors.push(`${r.status()} ${r.url()}`);
    });
    await page.goto(`${engine.url}/?file=Greenhouse.sysml&d=general`);
    await diagramReady(page, 'GreenhouseDemo::Greenhouse');
    return errors;
  }

  // A declared view is the engine's export, shown as an image.
  // Each file's diagrams in the tree come from that file's own graph: they
  // stay put whatever is open, and every one opens a drawn diagram.
  await scenario('tree-entries', demo, async ({ engine, open }) => {
    const page = await open();
    const errors = await openGreenhouse(page, engine);
    // The tree as a list of [file, entry label] for the diagram entries.
    const tree = () =>
      page.$$eval('.tree-item', (els) => {
        const out = [];
        let file = '';
        for (const e of els) {
          const label = e.getAttribute('data-label') ?? '';
          if (e.classList.contains('level-1')) file = label;
          else if (/^(State|Activity|Internal structure|Sequence|View): /.test(label)) out.push(`${file} | ${label}`);
        }
        return out;
      });
    const files = await page.$$eval('.tree-item.level-1', (els) => els.map((e) => e.getAttribute('data-label')).filter((l) => l.endsWith('.sysml')));
    check(files.join(',') === [...files].sort((a, b) => a.localeCompare(b, undefined, { numeric: true })).join(','), `files in natural order: ${files}`);
    // Opening each file's general diagram reads its graph; it is drawn
    // once its first node is.
    for (const f of files) {
      const graph = await (await fetch(`${engine.url}/api/graph?file=${q(join(engine.modelDir, f))}`)).json();
      await page.locator('.tree-item.level-1', { hasText: f }).first().click();
      if (graph.nodes.length > 0) await diagramReady(page, graph.nodes[0].id);
    }
    await until(async () => (await tree()).some((e) => e.startsWith('Greenhouse.sysml | State: ')), 'Greenhouse.sysml lists its state diagram');
    const listed = await tree();
    check(new Set(listed).size === listed.length, `no entry twice: ${listed}`);
    await page.getByRole('treeitem', { name: /^Whole model/ }).click();
    await until(async () => (await page.locator('svg.diagram g.box').count()) > 0, 'the whole model drawn');
    check(JSON.stringify(await tree()) === JSON.stringify(listed), `the whole model leaves the entries as they were: ${await tree()}`);
    for (const entry of listed) {
      const [, label] = entry.split(' | ');
      const item = page.locator('.tree-item', { hasText: label }).first();
      await item.click();
      await until(async () => (await item.getAttribute('aria-current')) === 'page', `${entry} is the open diagram`);
      const drawn = label.startsWith('Sequence: ') ? 'svg.diagram.sequence .lifeline' : label.startsWith('View: ') ? '.declared-view img, .declared-view svg' : 'svg.diagram g.box';
      await until(async () => (await page.locator(drawn).count()) > 0 || (await page.locator('.banner.warning[role="alert"]').count()) > 0, `${entry} drawn`);
      const alerts = await page.locator('.banner.warning[role="alert"]').allTextContents();
      check(alerts.length === 0, `${entry} opens without a refusal: ${alerts}`);
      check((await page.locator('.tree-item.current').count()) === 1, `one entry is current at ${entry}`);
      check(JSON.stringify(await tree()) === JSON.stringify(listed), `the entries stay put at ${entry}: ${await tree()}`);
    }
    check(errors.length === 0, `every graph was answered: ${errors}`);
  });

  // Every diagram entry of every file opens drawn from every other one: the
  // entries are visited along a round trip that takes each ordered pair of
  // entries once (a walk through every edge of the complete directed graph
  // of the entries, which exists since each entry has as many ways in as
  // out), so each entry is opened once from each of the others. An entry
  // drawn from another graph than the one the page holds (another file's,
  // or an internal structure's) is held back until the page has shown it
  // is waiting: the last diagram's boxes are never drawn under its name.
  await scenario('tree-entries-from-every-other', demo, async ({ engine, open }) => {
    const page = await open();
    const errors = await openGreenhouse(page, engine);
    const files = await page.$$eval('.tree-item.level-1', (els) => els.map((e) => e.getAttribute('data-label')).filter((l) => l.endsWith('.sysml')));
    for (const f of files) {
      const graph = await (await fetch(`${engine.url}/api/graph?file=${q(join(engine.modelDir, f))}`)).json();
      await page.locator('.tree-item.level-1', { hasText: f }).first().click();
      if (graph.nodes.length > 0) await diagramReady(page, graph.nodes[0].id);
    }
    // The graph a place is drawn from: its file, and an internal
    // structure's context.
    const graphOf = (url) => {
      const u = new URL(url);
      const d = u.searchParams.get('d') ?? 'general';
      return `${u.searchParams.get('file')}\n${d.startsWith('ibd:') ? d.slice(4) : ''}`;
    };
    const askedGraph = (url) => {
      const u = new URL(url);
      return `${(u.searchParams.get('file') ?? '').slice(engine.modelDir.length + 1)}\n${u.searchParams.get('context') ?? ''}`;
    };
    const held = [];
    let gate;
    await page.route(/\/api\/graph\?/, async (route) => {
      const waitFor = gate;
      if (waitFor) held.push(askedGraph(route.request().url()));
      await waitFor;
      await route.continue();
    });
    let holding = graphOf(page.url());
    const entries = await page.$$eval('.tree-item', (els) => els.map((e) => e.getAttribute('data-label') ?? '').filter((l) => /^(State|Activity|Internal structure|Sequence|View): /.test(l)));
    check(entries.length >= 4, `the demonstration model lists its diagrams: ${entries}`);
    // Hierholzer's walk over every ordered pair of entries.
    const next = entries.map((_, i) => entries.map((_, j) => j).filter((j) => j !== i));
    const stack = [0];
    const walk = [];
    while (stack.length) {
      const at = stack[stack.length - 1];
      if (next[at].length) stack.push(next[at].pop());
      else walk.unshift(stack.pop());
    }
    check(walk.length === entries.length * (entries.length - 1) + 1, `the walk takes every pair once: ${walk.length}`);
    const seen = new Set();
    let from = -1;
    for (const i of walk) {
      const label = entries[i];
      const item = page.locator(`.tree-item[data-label="${label}"]`).first();
      let release;
      gate = new Promise((r) => (release = r));
      held.length = 0;
      await item.click();
      await until(async () => (await item.getAttribute('aria-current')) === 'page', `${label} is the open diagram (from ${entries[from] ?? 'the start'})`);
      const own = graphOf(page.url());
      if (own !== holding && !label.startsWith('View: ')) {
        await until(() => held.includes(own), `${label} asks for its graph (from ${entries[from] ?? 'the start'})`);
        await framesDrawn(page);
        const shown = await page.$$eval('.diagram-view', (els) => els.map((e) => e.dataset.diagram));
        check(shown.length === 0, `${label} (from ${entries[from] ?? 'the start'}) is not drawn from the last diagram's graph while its own is on its way: ${shown}`);
      }
      holding = own;
      gate = undefined;
      release();
      // The diagram drawn is the one the entry opened, laid out, with boxes
      // on its canvas (not the previous diagram's).
      const d = new URL(page.url()).searchParams.get('d') ?? 'general';
      const drawn = label.startsWith('Sequence: ') ? 'svg.diagram.sequence .lifeline' : label.startsWith('View: ') ? '.declared-view img, .declared-view svg' : `.diagram-view[data-diagram="${d}"]:not([data-layout="pending"]) svg.diagram g.box`;
      await until(async () => (await page.locator(drawn).count()) > 0 || (await page.locator('.banner.warning[role="alert"]').count()) > 0, `${label} drawn (from ${entries[from] ?? 'the start'})`);
      const alerts = await page.locator('.banner.warning[role="alert"]').allTextContents();
      check(alerts.length === 0, `${label} opens from ${entries[from] ?? 'the start'} without a refusal: ${alerts}`);
      if (from >= 0) seen.add(`${from}>${i}`);
      from = i;
    }
    check(seen.size === entries.length * (entries.length - 1), `every entry opened from every other: ${seen.size}`);
    check(errors.length === 0, `every graph was answered: ${errors}`);
  });

  // The page draws what the engine's drawing of the same graph draws: each
  // box of the export (kind, name, compartments with their rows, ports'
  // names) is a box on screen with the same texts, each connector label of
  // the export (role names with multiplicities, keywords) a label on
  // screen, and no connector crosses a box's text or runs slanted.
  await scenario('screen-and-export', demo, async ({ engine, open }) => {
    const page = await open();
    const decode = (t) => t.replace(/&#(\d+);/g, (_m, d) => String.fromCodePoint(Number(d))).replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
    for (const [file, d, context, first] of [
      ['Climate.sysml', 'general', '', 'Climate::ClimateUnit'],
      ['Requirements.sysml', 'general', '', 'Requirements::TemperatureRequirement'],
      ['Greenhouse.sysml', 'ibd:Greenhouse', 'Greenhouse', 'ibd::Greenhouse::climate'],
    ]) {
      await page.goto(`${engine.url}/?file=${file}&d=${d}`);
      await diagramReady(page, first);
      const svg = (await api(engine, `/api/export?file=${q(join(engine.modelDir, file))}${context ? `&context=${context}` : ''}`)).text;
      const exported = [...svg.matchAll(/<g><rect [^>]*rx="(?:12|20|0)"[^>]*\/>(.*?)<\/g>/g)].map((m) => [...m[1].matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((t) => decode(t[1])).join(' | '));
      const labels = [...svg.matchAll(/height="16" rx="4" fill="#ffffff" fill-opacity="0.92"\/><text[^>]*>([^<]*)<\/text>/g)].map((m) => decode(m[1]));
      check(exported.length > 0, `${file} ${d}: the export draws boxes`);
      const shown = await page.$$eval('svg.diagram g.box:not(.is-container)', (els) => els.map((g) => [...g.querySelectorAll(':scope > text')].map((t) => t.textContent).join(' | ')));
      for (const box of exported) check(shown.includes(box), `${file} ${d}: the box "${box}" is drawn as exported; on screen: ${JSON.stringify(shown)}`);
      const shownLabels = await page.$$eval('svg.diagram g.edge', (els) => els.map((g) => [...g.querySelectorAll('text.edge-label')].map((t) => t.textContent).join(' ')));
      for (const label of labels) check(shownLabels.includes(label), `${file} ${d}: the connector label "${label}" is drawn; on screen: ${JSON.stringify(shownLabels)}`);
      // Connectors run in horizontal and vertical pieces and start and end
      // on their boxes' borders, never inside a box.
      const faults = await page.$$eval('svg.diagram g.edge', (els) => {
        const out = [];
        const place = (id) => {
          const b = document.querySelector(`g.box[data-id="${CSS.escape(id)}"]`);
          return b && ['x', 'y', 'width', 'height'].map((k) => Number(b.getAttribute(`data-${k}`)));
        };
        for (const g of els) {
          const pts = g.querySelector('polyline').getAttribute('points').trim().split(/\s+/).map((p) => p.split(',').map(Number));
          for (let i = 1; i < pts.length; i++) if (Math.abs(pts[i][0] - pts[i - 1][0]) > 0.5 && Math.abs(pts[i][1] - pts[i - 1][1]) > 0.5) out.push(`${g.dataset.id}: slanted at ${pts[i - 1]} → ${pts[i]}`);
          const boxes = [...document.querySelectorAll('svg.diagram g.box:not(.is-container)')].map((b) => [b.dataset.id, place(b.dataset.id)]);
          for (const p of [pts[0], pts[pts.length - 1]])
            for (const [id, [x, y, w, h]] of boxes) if (p[0] > x + 0.5 && p[0] < x + w - 0.5 && p[1] > y + 0.5 && p[1] < y + h - 0.5) out.push(`${g.dataset.id}: ends inside ${id} at ${p}`);
        }
        return out;
      });
      check(faults.length === 0, `${file} ${d}: ${faults.join('; ')}`);
      await artifacts.shot(page, 'screen-and-export', file.replace('.sysml', ''), `${file} ${d} as the export draws it`);
    }
  });

  // Export from any diagram gives that diagram: each kind of diagram the
  // page knows (its one list, in state/url.ts) is opened on a Demo copy
  // (a sequence added to it, which Demo lacks) and exported through the
  // menu; the image draws the boxes on screen and no others, and a kind
  // without export says why instead of exporting.
  await scenario('export-every-diagram', demo, async ({ engine, open }) => {
    const kinds = JSON.parse(
      readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/state/url.ts'), 'utf8')
        .match(/export const diagramKinds[^=]*=\s*(\[[^\]]*\])/)[1]
        .replace(/'/g, '"'),
    );
    writeFileSync(
      join(engine.modelDir, 'Story.sysml'),
      'package Story {\n    occurrence def Handover {\n        part drone;\n        part base;\n        message ask from drone to base;\n        message answer from base to drone;\n    }\n}\n',
    );
    const page = await open();
    const rows = [
      ['Greenhouse.sysml', 'general', 'GreenhouseDemo::Greenhouse'],
      ['Greenhouse.sysml', 'ibd:Greenhouse', 'ibd::Greenhouse::climate'],
      ['Greenhouse.sysml', 'state:GreenhouseDemo::ControlStates', 'GreenhouseDemo::ControlStates::idle'],
      ['Operations.sysml', 'activity:Operations::Regulate', 'Operations::Regulate::measure'],
      ['Story.sysml', 'sequence:Story::Handover', ''],
      ['Requirements.sysml', 'view:Requirements::overview', ''],
      ['Greenhouse.sysml', 'table', ''],
      ['Greenhouse.sysml', 'model', ''],
      ['Greenhouse.sysml', 'focus:focused:GreenhouseDemo::Greenhouse', ''],
    ];
    const seen = new Set();
    for (const [file, d, first] of rows) {
      const kind = d.split(':')[0];
      seen.add(kind);
      await page.goto(`${engine.url}/?file=${file}&d=${d}`);
      if (first) await diagramReady(page, first);
      else await until(() => page.getByRole('button', { name: 'Export', exact: true }).count(), `${d}: the export menu`);
      await page.getByRole('button', { name: 'Export', exact: true }).click();
      const button = page.getByRole('button', { name: 'Export SVG' });
      await until(() => button.count(), `${d}: the menu opens`);
      if (await button.isDisabled()) {
        check(/has no SVG export/.test(await page.locator('#export-panel').textContent()), `${d}: says why it has no export`);
        continue;
      }
      if (kind === 'sequence') await until(() => page.locator('svg.diagram.sequence .lifeline').count(), `${d}: the sequence drawn`);
      if (kind === 'view') await until(() => page.locator('.declared-view-surface img').count(), `${d}: the view drawn`);
      const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
      const svg = readFileSync(await download.path(), 'utf8');
      await until(async () => /^Exported /.test(await page.locator('.export-status').textContent()), `${d}: "Exported"`);
      const general = (await api(engine, `/api/export?file=${q(join(engine.modelDir, file))}`)).text;
      if (kind !== 'general') check(svg !== general, `${d}: the export is not the file's general diagram`);
      if (kind === 'sequence') {
        check(/>ask</.test(svg) && />answer</.test(svg), `${d}: the export draws the sequence's messages`);
        continue;
      }
      // The boxes: every exported one is on screen, every named one on
      // screen is exported (the general diagram's nesting is checked by
      // the layout's own scenarios).
      if (!first || kind === 'general') continue;
      const exported = Object.keys(svgBoxes(svg));
      const screen = await page.$$eval('svg.diagram g.box:not(.is-container)', (els) => els.map((e) => e.getAttribute('data-id').split('::').pop()));
      check(exported.length > 0, `${d}: the export draws boxes`);
      for (const name of exported) check(screen.includes(name), `${d}: the export draws ${name}, which the screen does not: ${screen}`);
      for (const name of screen) check(exported.includes(name) || ['initial', 'final', 'start', 'done'].includes(name), `${d}: ${name} is on screen, not in the export: ${exported}`);
      await artifacts.shot(page, 'export-every-diagram', kind, `${d} exported`);
    }
    check(kinds.every((k) => seen.has(k)), `every diagram kind is tried: ${kinds.filter((k) => !seen.has(k))}`);
  });

  // Every connector label of every state and activity diagram of Demo sits
  // on its own connector: the route nearest the label's middle is its own,
  // no other route runs through the label, and two transitions between the
  // same states in opposite directions take separate routes.
  await scenario('labels-on-their-routes', demo, async ({ engine, open }) => {
    const page = await open();
    await openGreenhouse(page, engine);
    for (const f of ['Greenhouse.sysml', 'Operations.sysml']) {
      const graph = await (await fetch(`${engine.url}/api/graph?file=${q(join(engine.modelDir, f))}`)).json();
      await page.locator('.tree-item.level-1', { hasText: f }).first().click();
      if (graph.nodes.length > 0) await diagramReady(page, graph.nodes[0].id);
    }
    const entries = await page.$$eval('.tree-item', (els) => els.map((e) => e.getAttribute('data-label') ?? '').filter((l) => /^(State|Activity): /.test(l)));
    check(entries.length >= 2, `Demo lists its state and activity diagrams: ${entries}`);
    for (const label of entries) {
      await page.locator(`.tree-item[data-label="${label}"]`).first().click();
      const d = () => new URL(page.url()).searchParams.get('d') ?? '';
      await until(async () => (await page.locator(`.diagram-view[data-diagram="${d()}"]:not([data-layout="pending"]) svg.diagram g.box`).count()) > 0, `${label} drawn`);
      await until(async () => (await page.locator('svg.diagram g.edge polyline').count()) > 0, `${label}: its connectors drawn`);
      const faults = await page.$$eval('svg.diagram g.edge', (els) => {
        const routes = els.map((g) => ({ id: g.dataset.id, pts: g.querySelector('polyline').getAttribute('points').trim().split(/\s+/).map((p) => p.split(',').map(Number)) }));
        const dist = ([x, y], pts) => {
          let best = Infinity;
          for (let i = 1; i < pts.length; i++) {
            const [ax, ay] = pts[i - 1];
            const [bx, by] = pts[i];
            const l2 = (bx - ax) ** 2 + (by - ay) ** 2;
            const t = l2 ? Math.max(0, Math.min(1, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / l2)) : 0;
            best = Math.min(best, Math.hypot(x - ax - t * (bx - ax), y - ay - t * (by - ay)));
          }
          return best;
        };
        const crosses = (r, pts) => {
          for (let i = 1; i < pts.length; i++) {
            const [ax, ay] = pts[i - 1];
            const [bx, by] = pts[i];
            for (let k = 0; k <= 20; k++) {
              const x = ax + ((bx - ax) * k) / 20;
              const y = ay + ((by - ay) * k) / 20;
              if (x > r.x + 1 && x < r.x + r.width - 1 && y > r.y + 1 && y < r.y + r.height - 1) return true;
            }
          }
          return false;
        };
        const out = [];
        for (const g of els) {
          const back = g.querySelector('rect.edge-label-back');
          if (!back) continue;
          const r = ['x', 'y', 'width', 'height'].reduce((o, k) => ({ ...o, [k]: Number(back.getAttribute(k)) }), {});
          const mid = [r.x + r.width / 2, r.y + r.height / 2];
          const own = dist(mid, routes.find((x) => x.id === g.dataset.id).pts);
          for (const o of routes) {
            if (o.id === g.dataset.id) continue;
            if (dist(mid, o.pts) <= own) out.push(`${g.dataset.id}: its label is as near ${o.id} as its own line`);
            if (crosses(r, o.pts)) out.push(`${g.dataset.id}: ${o.id} runs through its label`);
          }
        }
        // Opposite connectors between the same two boxes are apart.
        const ends = els.map((g) => g.getAttribute('aria-label'));
        for (let i = 0; i < routes.length; i++)
          for (let j = i + 1; j < routes.length; j++) {
            const a = routes[i].pts;
            const b = routes[j].pts;
            if (JSON.stringify(a) === JSON.stringify([...b].reverse())) out.push(`${ends[i]} and ${ends[j]} share one route`);
          }
        return out;
      });
      check(faults.length === 0, `${label}: ${faults.join("; ").replace(/\n/g, " ")}`);
      await artifacts.shot(page, 'labels-on-their-routes', label.replace(/[^A-Za-z]+/g, '-'), `${label}: labels on their own lines`);
    }
  });

  // A parallel state is a container holding its regions, with dashed
  // lines between them, whether it is a machine of its own or a state of
  // one.
  await scenario('parallel-regions', demo, async ({ engine, open }) => {
    const regions = (indent) =>
      ['state operational {', '    entry; then off;', '    state off;', '    state on;', '    transition first off then on;', '}', 'state health {', '    entry; then normal;', '    state normal;', '    state degraded;', '    transition first normal then degraded;', '}']
        .map((l) => indent + l)
        .join('\n');
    writeFileSync(
      join(engine.modelDir, 'Vehicles.sysml'),
      `package Vehicles {\n    state vehicleStates parallel {\n${regions('        ')}\n    }\n    state def Modes {\n        entry; then both;\n        state both parallel {\n${regions('            ')}\n        }\n    }\n}\n`,
    );
    const page = await open();
    for (const [d, parallel] of [
      ['state:Vehicles', 'Vehicles::vehicleStates'],
      ['state:Vehicles::Modes', 'Vehicles::Modes::both'],
    ]) {
      await page.goto(`${engine.url}/?file=Vehicles.sysml&d=${d}`);
      await diagramReady(page, `${parallel}::operational::off`);
      const outer = box(page, parallel);
      check((await outer.getAttribute('class')).includes('is-container'), `${d}: ${parallel} is a container`);
      const around = await boxPlace(page, parallel);
      const size = await outer.evaluate((e) => ({ w: Number(e.getAttribute('data-width')), h: Number(e.getAttribute('data-height')) }));
      for (const region of ['operational', 'health']) {
        const r = await box(page, `${parallel}::${region}`).evaluate((e) => ['x', 'y', 'width', 'height'].map((k) => Number(e.getAttribute(`data-${k}`))));
        check(r[0] >= around.x && r[1] >= around.y && r[0] + r[2] <= around.x + size.w && r[1] + r[3] <= around.y + size.h, `${d}: the region ${region} lies inside ${parallel}`);
      }
      const rules = page.locator(`line.region-rule[data-region-of="${parallel}"]`);
      check((await rules.count()) === 1, `${d}: one line between the two regions`);
      check((await rules.first().evaluate((e) => getComputedStyle(e).strokeDasharray)) !== 'none', `${d}: the line between the regions is dashed`);
      await artifacts.shot(page, 'parallel-regions', d.replace(/[^A-Za-z]+/g, '-'), `${d}: the parallel state holds its regions`);
    }
  });

  // Activities and state machines draw their flows whatever the line
  // breaks: Demo's Regulate its flow between pins, one-line bodies their
  // successions and transitions.
  await scenario('behaviour-flows', demo, async ({ engine, open }) => {
    writeFileSync(
      join(engine.modelDir, 'Runs.sysml'),
      'package Runs {\n    action run { first start; then action fuel; then action drive; }\n' +
        '    state def Modes { entry; then off; state off; state on; transition go first off then on; }\n}\n',
    );
    const page = await open();
    for (const [file, d, first, kinds] of [
      ['Operations.sysml', 'activity:Operations::Regulate', 'Operations::Regulate::measure', { flow: 1, action_succession: 2 }],
      // The actions of a package-level action usage are drawn under the package.
      ['Runs.sysml', 'activity:Runs', 'Runs::run::fuel', { action_succession: 2 }],
      ['Runs.sysml', 'state:Runs::Modes', 'Runs::Modes::off', { transition: 2 }],
    ]) {
      await page.goto(`${engine.url}/?file=${file}&d=${d}`);
      await diagramReady(page, first);
      for (const [kind, n] of Object.entries(kinds)) {
        const drawn = await page.locator(`svg.diagram g.edge.edge-${kind}`).count();
        check(drawn >= n, `${d}: ${n} ${kind} line(s) drawn, not ${drawn}`);
      }
      await artifacts.shot(page, 'behaviour-flows', d.replace(/[^A-Za-z]+/g, '-'), `${d}: its flows`);
    }
  });

  await scenario('18-declared-view', demo, async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=Requirements.sysml&d=general`);
    const item = page.getByRole('treeitem', { name: 'View: overview' });
    await until(() => item.count(), 'the declared view in the tree');
    await item.click();
    await until(() => new URL(page.url()).searchParams.get('d') === 'view:Requirements::overview', 'the view opens');
    const img = page.locator('.declared-view-surface img');
    await until(async () => (await img.count()) && (await img.evaluate((e) => e.complete && e.naturalWidth > 0)), 'the exported image is drawn');
    check((await img.getAttribute('src')).startsWith('blob:'), 'the image comes from a blob URL');
    check((await page.locator('.declared-view svg').count()) === 0, 'no markup of the drawing is in the page');
    const before = await img.evaluate((e) => e.style.transform);
    const r = await page.locator('.declared-view-surface').boundingBox();
    await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
    await page.mouse.wheel(0, -300);
    await until(async () => (await img.evaluate((e) => e.style.transform)) !== before, 'the wheel zooms');
    await artifacts.shot(page, '18-declared-view', 'view', 'the demonstration model’s declared view');
  });
}
