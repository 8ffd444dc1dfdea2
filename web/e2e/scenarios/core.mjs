// The front end's first scenarios: opening models, the diagram kinds,
// arrangements, two windows, live updates and failures.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { accessibilityProblems, hasWebSocket, holdModelLock, readText } from '../harness.mjs';
import { box, boxIds, boxPlace, check, checkDialogKeys, diagramReady, drag, framesDrawn, scale, until } from '../steps.mjs';

export default async function core({ scenario, artifacts, build }) {
  // The fixture holds what the scenarios need.
  await scenario('fixture', 'drone', async ({ engine }) => {
    const graph = async (f) => (await fetch(`${engine.url}/api/graph?file=${encodeURIComponent(join(engine.modelDir, f))}`)).json();
    const need = {
      'drone.sysml': ['Drone::Drone', 'Drone::Endurance', 'Drone::spare'],
      'parts.sysml': ['Parts::Battery', 'Parts::PowerPort', 'Parts::DrivePort'],
      'behaviour.sysml': ['Behaviour::FlightModes::grounded', 'Behaviour::Deliver::split', 'Behaviour::Deliver::merged'],
    };
    const missing = [];
    for (const [f, ids] of Object.entries(need)) {
      const g = await graph(f);
      for (const id of ids) if (!g.nodes?.some((n) => n.id === id)) missing.push(`${f}: ${id}`);
      if (f === 'behaviour.sysml' && !(g.sequences ?? []).some?.((s) => s.name === 'Handover')) missing.push('behaviour.sysml: sequence Handover');
    }
    const d = await (await fetch(`${engine.url}/api/diagnostics?file=${encodeURIComponent(join(engine.modelDir, 'drone.sysml'))}`)).json();
    if (d.summary?.errors) missing.push(`no errors expected, found ${d.summary.errors}`);
    check(missing.length === 0, `the engine does not deliver: ${missing.join('; ')}`);
  });

  // Another engine holds the model's lock: the save is refused as busy,
  // kept, and lands once the lock is released. It starts early because the
  // engine waits 30 s for the lock before it refuses; the other scenarios
  // run meanwhile.
  await scenario('7-busy-model', 'drone', async ({ engine, open }) => {
    const a = await open();
    await a.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(a, 'Drone::spare');
    // The arrangement is saved once before the model is locked.
    await drag(a, 'Drone::Endurance', 150, 0);
    await until(async () => (await a.locator('.save-status').textContent()) === 'Arrangement saved', 'the first move saved');
    const lock = await holdModelLock(build, engine.modelDir);
    try {
      await drag(a, 'Drone::spare', 90, 0);
      await until(async () => (await a.locator('.save-status').textContent()).includes('another window is writing this model'), 'the busy message');
      await artifacts.shot(a, '7-busy-model', 'busy', 'the model is busy: the arrangement is kept and retried');
    } finally {
      await lock.release();
    }
    const spareAt = await boxPlace(a, 'Drone::spare');
    await until(async () => (await a.locator('.save-status').textContent()) === 'Arrangement saved', 'saved after the lock is released');
    const r = await (await fetch(`${engine.url}/api/layout?file=${encodeURIComponent(join(engine.modelDir, 'drone.sysml'))}&view=default`)).json();
    const spareSaved = r.layout?.packages?.nodes?.['Drone::spare'];
    const pkgAt = await boxPlace(a, 'Drone');
    check(spareSaved && Math.abs(spareSaved.x - (spareAt.x - pkgAt.x)) <= 0.5, `the busy save landed: ${JSON.stringify([spareSaved, spareAt, pkgAt])}`);
  }, { expected: [/Failed to load resource: the server responded with a status of 409/] });

  await scenario('1-open', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(engine.url);
    await until(() => page.getByRole('treeitem', { name: /Whole model: Drone/ }).count(), 'the model in the tree');
    const labels = await page.$$eval('[role="treeitem"]', (els) => els.map((e) => e.getAttribute('data-label')));
    for (const want of ['drone.sysml', 'parts.sysml', 'behaviour.sysml', 'Behaviour', 'Drone', 'Parts']) check(labels.includes(want), `tree lacks ${want}: ${labels.join(', ')}`);
    check((await page.locator('[data-label="Drone"] .detail').textContent()) === 'entry', 'Drone is the entry package');
    await until(async () => /Language server: running · version dev/.test(await page.locator('.status-line').textContent()), 'the status line');
    await artifacts.shot(page, '1-open', 'tree', 'the model tree and the root file diagram');
  });

  await scenario('2-another-model', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(engine.url);
    await until(() => page.getByRole('treeitem', { name: /Whole model: Drone/ }).count(), 'the first model');
    const broken = join(engine.work, 'broken');
    await page.getByRole('button', { name: 'Open another model' }).click();
    await page.locator('#open-path').fill(broken);
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    await until(() => page.getByRole('treeitem', { name: /Whole model: Broken/ }).count(), 'the tree switches to the other model');
    const diagnostics = await (await fetch(`${engine.url}/api/diagnostics?file=${encodeURIComponent(join(broken, 'broken.sysml'))}`)).json();
    const want = {};
    for (const f of diagnostics.files) {
      const errors = f.diagnostics.filter((d) => (d.severity ?? 1) === 1).length;
      const warnings = f.diagnostics.filter((d) => d.severity === 2).length;
      want[f.relativePath] = `${errors}/${warnings}`;
    }
    check(Object.values(want).some((v) => v.startsWith('0/') === false), `the fixture has an error: ${JSON.stringify(want)}`);
    const shown = async () => {
      const out = {};
      for (const f of Object.keys(want)) {
        const item = page.locator(`[data-label="${f}"]`);
        // A file without errors or warnings has no badge: read what is
        // there now rather than wait for a badge that never comes.
        const errors = await item.locator('.badge.error').evaluateAll((els) => els[0]?.getAttribute('data-errors') ?? '0');
        const warnings = await item.locator('.badge.warning').evaluateAll((els) => els[0]?.getAttribute('data-warnings') ?? '0');
        out[f] = `${errors}/${warnings}`;
      }
      return out;
    };
    await until(async () => JSON.stringify(await shown()) === JSON.stringify(want), `badges equal the diagnostics ${JSON.stringify(want)}`);
    await artifacts.shot(page, '2-another-model', 'badges', 'the broken model with its badges');
    // A reload starts the page again: its start-up reads the problems too,
    // once the diagram it opens on has its answer.
    await page.reload();
    await until(async () => JSON.stringify(await shown()) === JSON.stringify(want), `badges after a reload equal the diagnostics ${JSON.stringify(want)}`);
    if (await hasWebSocket(engine.url)) {
      // Opening a file elsewhere pushes its diagnostics; the page re-reads them.
      let asked = 0;
      page.on('request', (r) => {
        if (r.url().includes('/api/diagnostics')) asked++;
      });
      const opened = await fetch(`${engine.url}/api/file/open`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Origin: engine.url },
        body: JSON.stringify({ path: join(broken, 'warned.sysml') }),
      });
      check(opened.status === 200, `file/open answered ${opened.status}`);
      await until(() => asked > 0, 'the pushed diagnostics are read again');
    }
  }, { extra: ['broken'] });

  await scenario('3-general', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Endurance');
    const ids = (await boxIds(page)).sort();
    check(JSON.stringify(ids) === JSON.stringify(['Drone', 'Drone::Drone', 'Drone::Endurance', 'Drone::spare']), `boxes: ${ids.join(', ')}`);
    const s0 = await scale(page);
    await page.mouse.move(700, 400);
    await page.mouse.wheel(0, -400);
    await until(async () => (await scale(page)) > s0, 'wheel zoom');
    await page.locator('svg.diagram').focus();
    await page.keyboard.press('-');
    await page.keyboard.press('0');
    await until(async () => (await scale(page)) <= 1, 'fit');
    await box(page, 'Drone::spare').click();
    await until(async () => (await page.locator('.properties h2').textContent()) === 'spare', 'properties of spare');
    await artifacts.shot(page, '3-general', 'selected', 'spare selected with its properties');
    await page.keyboard.press('Enter');
    await diagramReady(page, 'Parts::Battery');
    check(new URL(page.url()).searchParams.get('file') === 'parts.sysml', 'the definition of spare opens parts.sysml');
    await until(async () => (await box(page, 'Parts::Battery').getAttribute('aria-pressed')) === 'true', 'Battery selected');
    await artifacts.shot(page, '3-general', 'followed', 'the definition of spare, selected');
    await page.goBack();
    await diagramReady(page, 'Drone::Endurance');
  });

  // A press on the empty inside of a package pans, as on the background:
  // the package moves only by its title bar (or with Ctrl held).
  await scenario('pan-inside-package', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Endurance');
    // A point that hits the package's own shape, not a box inside it, well
    // below its title.
    const at = await box(page, 'Drone').evaluate((g) => {
      const r = g.getBoundingClientRect();
      for (let y = r.bottom - 12; y > r.top + 60; y -= 8) {
        for (let x = r.left + 12; x < r.right - 12; x += 8) {
          if (document.elementFromPoint(x, y)?.closest('g.box') === g) return { x, y };
        }
      }
      return undefined;
    });
    check(at, 'an empty point inside the package');
    const before = await boxPlace(page, 'Drone');
    const pan0 = (await page.locator('svg.diagram').getAttribute('data-pan')).split(' ').map(Number);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(at.x + 16 * i, at.y + 12 * i);
    await page.mouse.up();
    const pan1 = (await page.locator('svg.diagram').getAttribute('data-pan')).split(' ').map(Number);
    check(Math.abs(pan1[0] - pan0[0] - 80) <= 1 && Math.abs(pan1[1] - pan0[1] - 60) <= 1, `the view panned by the drag: ${pan0} → ${pan1}`);
    const after = await boxPlace(page, 'Drone');
    check(after.x === before.x && after.y === before.y, `the package stayed: ${JSON.stringify([before, after])}`);
    // While the pointer is down the whole drawing moves as one picture:
    // nothing in it, nor the zoom bar beside it, changes (each change would
    // lay out and paint every box of a large diagram again), until the
    // release draws it at the new view.
    await page.evaluate(() => {
      window.__changes = [];
      const svg = document.querySelector('svg.diagram');
      window.__note = (records) => {
        for (const r of records) if (!(r.target === svg && r.attributeName === 'style')) window.__changes.push(r.target.getAttribute?.('class') ?? r.target.parentElement?.getAttribute('class'));
      };
      const seen = new MutationObserver((records) => window.__note(records));
      seen.observe(document.querySelector('.canvas'), { subtree: true, attributes: true, childList: true, characterData: true });
      window.__seen = seen;
    });
    const onScreen = () => box(page, 'Drone::Endurance').evaluate((g) => ({ x: g.getBoundingClientRect().x, y: g.getBoundingClientRect().y }));
    const shown0 = await onScreen();
    await page.mouse.move(at.x + 80, at.y + 60);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(at.x + 80 - 16 * i, at.y + 60 - 12 * i);
    await until(async () => Math.abs((await onScreen()).x - shown0.x + 80) <= 1 && Math.abs((await onScreen()).y - shown0.y + 60) <= 1, 'the drawing follows the pointer');
    const during = await page.evaluate(() => (window.__note(window.__seen.takeRecords()), window.__changes.length));
    check(during === 0, `nothing in the canvas changed while panning: ${await page.evaluate(() => window.__changes.join(', '))}`);
    await page.mouse.up();
    await page.evaluate(() => window.__seen.disconnect());
    const pan2 = (await page.locator('svg.diagram').getAttribute('data-pan')).split(' ').map(Number);
    check(Math.abs(pan2[0] - pan1[0] + 80) <= 1 && Math.abs(pan2[1] - pan1[1] + 60) <= 1, `the release keeps the pan: ${pan1} → ${pan2}`);
    const shown1 = await onScreen();
    check(Math.abs(shown1.x - shown0.x + 80) <= 1 && Math.abs(shown1.y - shown0.y + 60) <= 1, `the drawing stays where the pan left it: ${JSON.stringify([shown0, shown1])}`);
    check((await page.locator('.save-status').textContent()) === '', 'nothing to save');
    // The view and the boxes are placed by nested viewports: Chromium paints
    // everything under an SVG element with a transform, in view or not, so
    // one such group makes every frame of a pan paint the whole model.
    const transformed = await page.$$eval('svg.diagram [transform]', (els) => els.map((e) => `${e.tagName}.${e.getAttribute('class')}`));
    check(transformed.length === 0, `nothing in the drawing is placed by a transform: ${transformed.slice(0, 5).join(', ')}`);
  });

  // Narrow and short windows keep a usable diagram and every toolbar
  // command on screen and clickable; the model tree, the source view and
  // the Problems panel fold away and resize by their handles (by the
  // pointer and by the keyboard), within bounds that leave the diagram
  // room, and this browser keeps their sizes over a reload.
  await scenario('narrow-windows', 'drone', async ({ engine, open }) => {
    const page = await open();
    const diagram = () => page.locator('svg.diagram').boundingBox();
    // Asking the box of an element that is not there would wait until the
    // scenario's bound: it is counted first.
    const rect = async (selector) => {
      check((await page.locator(selector).count()) === 1, `${selector} is on the page`);
      return page.locator(selector).boundingBox();
    };
    // The toolbars' commands a user cannot reach: outside the window, or
    // covered where a click at their middle lands.
    const unreachable = () =>
      page.$$eval('.top button, .top input, .arrange-tools button, .canvas-tools button', (els) =>
        els
          .filter((e) => {
            const r = e.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return r.width === 0 || r.height === 0 || r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5 || !hit || !e.contains(hit);
          })
          .map((e) => e.getAttribute('aria-label') || e.textContent.trim()),
      );
    const dragBy = async (handle, dx, dy) => {
      const b = await handle.boundingBox();
      const x = b.x + b.width / 2;
      const y = b.y + b.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(x + (dx * i) / 5, y + (dy * i) / 5);
      await page.mouse.up();
      await framesDrawn(page);
    };
    const near = (a, b) => Math.abs(a - b) <= 2;
    // The diagram's least usable size at each width: at 1280×720 most of
    // the window's width beside the tree and 60 % of its height.
    const sizes = [
      { width: 480, height: 720, diagram: [300, 200] },
      { width: 800, height: 720, diagram: [350, 250] },
      { width: 1280, height: 720, diagram: [700, 0.6 * 720] },
    ];
    for (const size of sizes) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
      await diagramReady(page, 'Drone::Endurance');
      await framesDrawn(page);
      const d = await diagram();
      check(d.width >= size.diagram[0] && d.height >= size.diagram[1], `at ${size.width}×${size.height} the diagram is ${Math.round(d.width)}×${Math.round(d.height)}, not at least ${size.diagram.map(Math.round).join('×')}`);
      const off = await unreachable();
      check(off.length === 0, `at ${size.width} px every toolbar command is on screen and clickable: ${off.join(', ')}`);
      await artifacts.shot(page, 'narrow-windows', `${size.width}`, `the page at ${size.width}×${size.height}`);
    }
    const problems = await rect('#problems-panel');
    check(problems.height <= 0.25 * 720, `at 1280×720 the Problems panel is ${Math.round(problems.height)} px high`);

    // At 480 px the tree and the Problems panel fold away, from the
    // keyboard too: the diagram gets the window's width and most of its
    // height, and every command stays reachable.
    await page.setViewportSize({ width: 480, height: 720 });
    await framesDrawn(page);
    const stacked = await diagram();
    // Each panel has a control to fold it away (checked before it is used:
    // a missing control would hold the step until the scenario's bound).
    check((await page.getByRole('button', { name: 'Collapse the model tree' }).count()) === 1, 'a button folds the model tree');
    await page.getByRole('button', { name: 'Collapse the model tree' }).focus();
    await page.keyboard.press('Enter');
    await until(() => page.locator('#model-tree').isHidden(), 'the tree folds');
    await page.locator('.bottom button[aria-controls="problems-panel"]').click();
    await until(async () => (await page.locator('#problems-panel').count()) === 0, 'the Problems panel folds');
    await framesDrawn(page);
    const folded = await diagram();
    check(folded.width >= 0.9 * 480 && folded.height >= 0.55 * 720 && folded.height > stacked.height, `at 480 px with the panels folded the diagram is ${Math.round(folded.width)}×${Math.round(folded.height)} (${Math.round(stacked.width)}×${Math.round(stacked.height)} before)`);
    check((await unreachable()).length === 0, `at 480 px with the panels folded every command is reachable: ${await unreachable()}`);
    await artifacts.shot(page, 'narrow-windows', '480-folded', 'the tree and the Problems panel folded at 480 px');
    await page.getByRole('button', { name: 'Expand the model tree' }).click();
    await until(() => page.locator('#model-tree').isVisible(), 'the tree unfolds');
    await page.locator('.bottom button[aria-controls="problems-panel"]').click();
    await until(() => page.locator('#problems-panel').isVisible(), 'the Problems panel unfolds');
    // There the properties sit below the diagram, not beside it.
    const below = await rect('#properties-panel');
    const above = await diagram();
    check(below.y >= above.y + above.height - 1 && below.width >= 0.9 * 480, `at 480 px the properties are below the diagram: ${JSON.stringify(below)}`);

    // The properties column folds to a strip: the diagram takes its width
    // (all but the strip's). At 800×720 beside the source view, with the
    // properties folded, the diagram keeps a usable width.
    await page.setViewportSize({ width: 800, height: 720 });
    await page.getByRole('treeitem', { name: 'Source: drone.sysml' }).click();
    await until(() => page.locator('.source-host .cm-line').count(), 'the source view at 800 px');
    await framesDrawn(page);
    check((await page.getByRole('button', { name: 'Collapse the properties' }).count()) === 1, 'a button folds the properties');
    const column = (await rect('#properties-panel')).width;
    const besideColumn = (await diagram()).width;
    await page.getByRole('button', { name: 'Collapse the properties' }).click();
    await until(() => page.locator('#properties-panel').isHidden(), 'the properties fold');
    await framesDrawn(page);
    const strip = (await rect('.panel-strip:has(> button[aria-controls="properties-panel"])')).width;
    const without = (await diagram()).width;
    check(strip <= 32 && without >= besideColumn + column - strip - 1, `folding the ${Math.round(column)} px properties (to a ${Math.round(strip)} px strip) widens the diagram from ${Math.round(besideColumn)} to ${Math.round(without)} px`);
    check(without >= 300, `at 800×720 beside the source view with the properties folded the diagram is ${Math.round(without)} px wide`);
    await artifacts.shot(page, 'narrow-windows', '800-source', 'the source view beside the diagram at 800 px, the properties folded');
    await page.getByRole('button', { name: 'Expand the properties' }).click();
    await until(() => page.locator('#properties-panel').isVisible(), 'the properties unfold');
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    await until(async () => (await page.locator('#source-pane').count()) === 0, 'the source view closes at 800 px');

    // Beside the source view the diagram keeps room; the source view folds
    // (its text stays) and its handle resizes it.
    await page.setViewportSize({ width: 1600, height: 900 });
    await page.getByRole('treeitem', { name: 'Source: drone.sysml' }).click();
    await until(() => page.locator('.source-host .cm-line').count(), 'the source view');
    await framesDrawn(page);
    const d = await diagram();
    check(d.width >= 600, `beside the source view the diagram is ${Math.round(d.width)} px wide`);
    check((await page.getByRole('separator', { name: 'Resize the source view' }).count()) === 1, 'a handle resizes the source view');
    const source0 = (await rect('#source-pane')).width;
    await dragBy(page.getByRole('separator', { name: 'Resize the source view' }), -100, 0);
    await until(async () => near((await rect('#source-pane')).width, source0 + 100), `the source view is 100 px wider than ${source0}`);
    await page.getByRole('button', { name: 'Collapse the source view' }).click();
    await until(() => page.locator('#source-pane').isHidden(), 'the source view folds');
    await framesDrawn(page);
    check((await diagram()).width >= d.width + 300, `with the source view folded the diagram is ${Math.round((await diagram()).width)} px wide`);
    await page.getByRole('button', { name: 'Expand the source view of drone.sysml' }).click();
    await until(() => page.locator('#source-pane').isVisible(), 'the source view unfolds');
    check((await page.locator('.source-host .cm-line').count()) > 0, 'with its text');
    await artifacts.shot(page, 'narrow-windows', '1600-source', 'the source view beside the diagram at 1600 px');
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    await until(async () => (await page.locator('#source-pane').count()) === 0, 'the source view closes');

    // At 1280×720 the tree's handle widens it by what it is dragged, up to
    // 30 % of the window; the arrow keys move it by 16 px.
    await page.setViewportSize({ width: 1280, height: 720 });
    await framesDrawn(page);
    const tree = page.getByRole('separator', { name: 'Resize the model tree' });
    check((await tree.count()) === 1, 'a handle resizes the model tree');
    const side0 = (await rect('#model-tree')).width;
    await dragBy(tree, 100, 0);
    await until(async () => near((await rect('#model-tree')).width, side0 + 100), `the tree is 100 px wider than ${side0}`);
    await dragBy(tree, 900, 0);
    const widest = (await rect('#model-tree')).width;
    check(widest <= 0.3 * 1280 + 1, `the tree stops at 30 % of the window: ${widest}`);
    check((await diagram()).width >= 0.4 * 1280, `beside the widest tree the diagram is ${Math.round((await diagram()).width)} px wide`);
    await tree.focus();
    await page.keyboard.press('ArrowLeft');
    await until(async () => near((await rect('#model-tree')).width, widest - 16), 'ArrowLeft narrows the tree by 16 px');
    // The Problems panel's handle raises it by what it is dragged, up to
    // 40 % of the window's height.
    const rows = page.getByRole('separator', { name: 'Resize the Problems panel' });
    const low = (await rect('#problems-panel')).height;
    await dragBy(rows, 0, -60);
    await until(async () => near((await rect('#problems-panel')).height, low + 60), `the Problems panel is 60 px higher than ${low}`);
    await dragBy(rows, 0, -900);
    const highest = (await rect('#problems-panel')).height;
    check(highest <= 0.4 * 720 + 1, `the Problems panel stops at 40 % of the window: ${highest}`);
    check((await diagram()).height >= 200, `below the highest Problems panel the diagram is ${Math.round((await diagram()).height)} px high`);
    // The properties' handle widens them by what it is dragged, up to 30 %
    // of the window, and its arrow keys move it by 16 px.
    const columnHandle = page.getByRole('separator', { name: 'Resize the properties' });
    check((await columnHandle.count()) === 1, 'a handle resizes the properties');
    const column0 = (await rect('#properties-panel')).width;
    await dragBy(columnHandle, -100, 0);
    await until(async () => near((await rect('#properties-panel')).width, column0 + 100), `the properties are 100 px wider than ${column0}`);
    await dragBy(columnHandle, -900, 0);
    const widestColumn = (await rect('#properties-panel')).width;
    check(widestColumn <= 0.3 * 1280 + 1, `the properties stop at 30 % of the window: ${widestColumn}`);
    await columnHandle.focus();
    await page.keyboard.press('ArrowRight');
    await until(async () => near((await rect('#properties-panel')).width, widestColumn - 16), 'ArrowRight narrows the properties by 16 px');
    // This browser keeps the sizes and the folds.
    const kept = { tree: (await rect('#model-tree')).width, problems: highest, properties: widestColumn - 16 };
    await page.reload();
    await diagramReady(page, 'Drone::Endurance');
    await until(async () => near((await rect('#model-tree')).width, kept.tree) && near((await rect('#problems-panel')).height, kept.problems), `the sizes are kept over a reload: ${JSON.stringify(kept)}`);
    await until(async () => near((await rect('#properties-panel')).width, kept.properties), `the properties' width is kept over a reload: ${kept.properties}`);
    await page.getByRole('button', { name: 'Collapse the properties' }).click();
    await page.reload();
    await diagramReady(page, 'Drone::Endurance');
    await until(() => page.locator('#properties-panel').isHidden(), 'the folded properties stay folded over a reload');
    await page.getByRole('button', { name: 'Expand the properties' }).click();
    await until(() => page.locator('#properties-panel').isVisible(), 'the properties unfold after the reload');

  });

  // The frame's parts with their ports on the bottom border; connectors
  // run between the ports, orthogonally, and never through a box.
  await scenario('4-ibd', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=ibd:Drone`);
    await diagramReady(page, 'ibd::Drone::battery');
    await until(async () => (await page.locator('g.edge polyline').count()) === 2, 'two connectors');
    // What is wrong with the drawing: every connector orthogonal, through no
    // part, from port to port.
    const problems = async () => {
      const out = [];
      const expect = (ok, what) => ok || out.push(what);
      const boxes = await page.$$eval('g.box', (els) =>
        els.map((e) => ({
          id: e.getAttribute('data-id'),
          container: e.classList.contains('is-container'),
          x: Number(e.getAttribute('data-x')),
          y: Number(e.getAttribute('data-y')),
          w: Number(e.getAttribute('data-width')),
          h: Number(e.getAttribute('data-height')),
          ports: [...e.querySelectorAll('rect.port')].map((r) => ({
            name: r.getAttribute('data-port'),
            cx: Number(r.getAttribute('x')) + Number(r.getAttribute('width')) / 2,
            cy: Number(r.getAttribute('y')) + Number(r.getAttribute('height')) / 2,
          })),
        })),
      );
      const frame = boxes.find((b) => b.id === 'ibd::Drone::(self)');
      expect(frame?.container, `the frame: ${boxes.map((b) => b.id).join(', ')}`);
      const parts = boxes.filter((b) => !b.container);
      expect(JSON.stringify(parts.map((b) => b.id.split('::').pop()).sort()) === JSON.stringify(['airframe', 'battery', 'controller', 'motors']), `the parts: ${parts.map((b) => b.id).join(', ')}`);
      for (const b of parts) expect(b.x >= frame.x && b.y >= frame.y && b.x + b.w <= frame.x + frame.w && b.y + b.h <= frame.y + frame.h, `${b.id} inside the frame`);
      const portAt = new Map();
      for (const b of parts) for (const p of b.ports) {
        expect(Math.abs(p.cy - b.h) < 0.01, `port ${b.id}.${p.name} on the bottom edge`);
        portAt.set(`${b.id}.${p.name}`, [b.x + p.cx, b.y + p.cy]);
      }
      expect(portAt.size === 4, `four port squares: ${[...portAt.keys()].join(', ')}`);
      const lines = await page.$$eval('g.edge polyline', (els) => els.map((e) => e.getAttribute('points').trim().split(/\s+/).map((p) => p.split(',').map(Number))));
      const ends = [];
      for (const pts of lines) {
        ends.push(pts[0], pts[pts.length - 1]);
        for (let i = 1; i < pts.length; i++) {
          const [x1, y1] = pts[i - 1];
          const [x2, y2] = pts[i];
          expect(Math.abs(x1 - x2) < 0.5 || Math.abs(y1 - y2) < 0.5, `segment ${JSON.stringify([pts[i - 1], pts[i]])} is not orthogonal`);
          for (const b of parts) {
            const crosses = Math.max(x1, x2) > b.x + 1 && Math.min(x1, x2) < b.x + b.w - 1 && Math.max(y1, y2) > b.y + 1 && Math.min(y1, y2) < b.y + b.h - 1;
            expect(!crosses, `segment ${JSON.stringify([pts[i - 1], pts[i]])} crosses ${b.id}`);
          }
        }
      }
      for (const [x, y] of ends) expect([...portAt.values()].some(([px, py]) => Math.abs(px - x) < 0.5 && Math.abs(py - y) < 0.5), `connector end ${x},${y} on a port`);
      return out;
    };
    const drawn = async (what) => {
      let last = [];
      const ok = await until(async () => (last = await problems()).length === 0, what).then(() => true, () => false);
      check(ok, `${what}: ${last.join('; ')}`);
    };
    await drawn('connectors after the layout');
    await artifacts.shot(page, '4-ibd', 'frame', 'the internal structure of Drone with ports and connectors');
    // A part moved by hand: its connectors are routed again, not drawn
    // straight.
    await drag(page, 'ibd::Drone::battery', 70, 140);
    await drawn('connectors after a part was moved');
    await artifacts.shot(page, '4-ibd', 'moved', 'battery moved, its connectors routed again');
  });

  await scenario('5-behaviour', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=behaviour.sysml&d=state:Behaviour::FlightModes`);
    await diagramReady(page, 'Behaviour::FlightModes::grounded');
    for (const id of ['Behaviour::FlightModes::flying', 'Behaviour::FlightModes::landing']) check((await box(page, id).count()) === 1, `state ${id}`);
    await artifacts.shot(page, '5-behaviour', 'state', 'the state diagram of FlightModes');
    await page.goto(`${engine.url}/?file=behaviour.sysml&d=activity:Behaviour::Deliver`);
    await diagramReady(page, 'Behaviour::Deliver::split');
    check((await box(page, 'Behaviour::Deliver::merged').count()) === 1, 'the join');
    const lanes = await page.$$eval('g.lane', (els) => els.map((e) => ({ lane: e.getAttribute('data-lane'), x: Number(e.querySelector('rect').getAttribute('x')), w: Number(e.querySelector('rect').getAttribute('width')) })));
    check(JSON.stringify(lanes.map((l) => l.lane).sort()) === JSON.stringify(['carrier', 'pilot']), `lanes: ${JSON.stringify(lanes)}`);
    for (const [action, lane] of [['load', 'carrier'], ['report', 'pilot']]) {
      const p = await box(page, `Behaviour::Deliver::${action}`).evaluate((e) => ({ x: Number(e.getAttribute('data-x')), w: Number(e.getAttribute('data-width')) }));
      const band = lanes.find((l) => l.lane === lane);
      check(p.x >= band.x && p.x + p.w <= band.x + band.w, `${action} inside the ${lane} band`);
    }
    await artifacts.shot(page, '5-behaviour', 'activity', 'the activity diagram of Deliver');
    await page.goto(`${engine.url}/?file=behaviour.sysml&d=sequence:Behaviour::Handover`);
    await until(() => page.locator('g.lifeline').count(), 'lifelines');
    check((await page.locator('g.message').count()) === 3, 'three messages');
    // A lifeline moved by hand stays where it was put.
    const lifeline = page.locator('g.lifeline[data-id="base"]');
    const x0 = Number(await lifeline.getAttribute('data-x'));
    const head = await lifeline.locator('rect').boundingBox();
    await page.mouse.move(head.x + 20, head.y + 10);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(head.x + 20 + 24 * i, head.y + 10);
    await page.mouse.up();
    await until(async () => (await page.locator('.save-status').textContent()) === 'Arrangement saved', 'the sequence saved');
    const x1 = Number(await lifeline.getAttribute('data-x'));
    check(x1 > x0 + 50, `the lifeline moved: ${x0} -> ${x1}`);
    await page.reload();
    await until(async () => Math.abs(Number(await page.locator('g.lifeline[data-id="base"]').getAttribute('data-x')) - x1) < 0.5, 'the lifeline kept after a reload');
    await page.goto(`${engine.url}/?file=drone.sysml&d=table`);
    await until(() => page.locator('table.elements tbody tr').count(), 'table rows');
    check((await page.locator('table.elements tbody tr').count()) === 3, 'three rows');
    await artifacts.shot(page, '5-behaviour', 'table', 'the table of drone.sysml');
    // The filter is kept with the arrangement.
    await until(() => page.locator('.table-view input[type="search"]').isEnabled(), 'the filter ready');
    await page.locator('.table-view input[type="search"]').fill('spare');
    await until(async () => (await page.locator('.save-status').textContent()) === 'Arrangement saved', 'the table saved');
    await page.reload();
    await until(async () => (await page.locator('.table-view input[type="search"]').inputValue()) === 'spare', 'the filter kept after a reload');
    check((await page.locator('table.elements tbody tr').count()) === 1, 'one row after the kept filter');
  });

  await scenario('6-arrangement', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Endurance');
    const before = await boxPlace(page, 'Drone::Endurance');
    const s = await scale(page);
    // While the box is dragged, the connector it stretches is drawn without
    // its label («satisfy»), which would sit where the connector was.
    await drag(page, 'Drone::Endurance', 200, 0, async () => {
      await until(async () => (await page.locator('.drag-layer polyline').count()) > 0, 'the stretched connector is drawn while dragging');
      const labelsLeft = await page.$$eval('.drag-layer .edge-label, .drag-layer .edge-label-back', (els) => els.map((e) => e.tagName));
      check(labelsLeft.length === 0, `no connector label left on the dragged drawing: ${labelsLeft.join(', ')}`);
    });
    await until(async () => (await page.locator('.save-status').textContent()) === 'Arrangement saved', '"Arrangement saved"');
    const moved = await boxPlace(page, 'Drone::Endurance');
    check(Math.abs(moved.x - (before.x + 200 / s)) < 1, `moved by 200 px: ${before.x} -> ${moved.x} at scale ${s}`);
    await page.reload();
    await diagramReady(page, 'Drone::Endurance');
    const after = await boxPlace(page, 'Drone::Endurance');
    check(Math.abs(after.x - moved.x) <= 0.5 && Math.abs(after.y - moved.y) <= 0.5, `kept after reload: ${JSON.stringify(moved)} vs ${JSON.stringify(after)}`);
    const sidecar = readText(join(engine.modelDir, 'Rendering/default.dazuzavuvarovi'));
    check(sidecar.includes('Drone::Endurance'), 'the sidecar holds Drone::Endurance');
    await artifacts.shot(page, '6-arrangement', 'reloaded', 'Endurance where it was dragged, after a reload');
    await page.getByRole('button', { name: 'Save as…' }).click();
    await page.locator('#save-as-name').fill('Drone / structure / first look');
    await until(async () => (await page.locator('.dialog').textContent()).includes('Saved as Drone/structure/first-look'), 'the normalised name');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await until(async () => new URL(page.url()).searchParams.get('a') === 'Drone/structure/first-look', 'the new arrangement opens');
    check(readText(join(engine.modelDir, 'Rendering/Drone/structure/first-look.dazuzavuvarovi')).includes('Drone::Endurance'), 'the named arrangement holds the places');
    await diagramReady(page, 'Drone::Endurance');
    const named = await boxPlace(page, 'Drone::Endurance');
    check(Math.abs(named.x - moved.x) <= 0.5, 'the named arrangement shows the same places');

    // The arrangement tools: a style, a note and a lock, kept after a reload.
    await page.getByRole('button', { name: 'Arrange' }).click();
    await box(page, 'Drone::Endurance').click();
    await page.getByLabel('Corners', { exact: true }).selectOption('round');
    await page.getByRole('button', { name: 'Add note' }).click();
    await page.locator('#note-text').fill('Check the battery first');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await until(() => box(page, 'note::1').count(), 'the note drawn');
    await box(page, 'Drone::spare').click();
    // Lock acts on the selection the tools were last drawn with.
    await until(async () => (await box(page, 'Drone::spare').getAttribute('aria-pressed')) === 'true', 'Drone::spare selected');
    await page.getByRole('button', { name: 'Lock' }).click();
    // The status may still tell of the note's save: the lock is saved once
    // the arrangement's file lists it.
    const firstLook = join(engine.modelDir, 'Rendering/Drone/structure/first-look.dazuzavuvarovi');
    // Only the list under `locked:` counts: the box's place, further down,
    // names it too.
    await until(() => /^locked:\n(?: +- .*\n)*? +- +"?Drone::spare"?\n/m.test(readText(firstLook)), 'the lock of Drone::spare saved');
    await until(async () => (await page.locator('.save-status').textContent()) === 'Arrangement saved', 'the tools saved');
    await page.reload();
    await diagramReady(page, 'Drone::Endurance');
    await until(() => box(page, 'note::1').count(), 'the note kept');
    check((await box(page, 'Drone::Endurance').locator('rect.node').getAttribute('rx')) === '20', 'round corners kept');
    const spare0 = await boxPlace(page, 'Drone::spare');
    await drag(page, 'Drone::spare', 120, 0);
    await framesDrawn(page);
    check((await boxPlace(page, 'Drone::spare')).x === spare0.x, 'a locked box stays where it is');
    const sidecarNow = readText(join(engine.modelDir, 'Rendering/Drone/structure/first-look.dazuzavuvarovi'));
    for (const want of ['note::1', 'Check the battery first', 'locked', 'round']) check(sidecarNow.includes(want), `the arrangement holds ${want}`);
    await artifacts.shot(page, '6-arrangement', 'tools', 'a round box, a note and a locked box');
  });

  await scenario('7-two-windows', 'drone', async ({ engine, open }) => {
    const a = await open();
    const b = await open();
    for (const p of [a, b]) {
      await p.goto(`${engine.url}/?file=drone.sysml&d=general`);
      await diagramReady(p, 'Drone::Endurance');
    }
    await drag(a, 'Drone::Endurance', 150, 0);
    await until(async () => (await a.locator('.save-status').textContent()) === 'Arrangement saved', 'first window saved');
    await drag(b, 'Drone::spare', 0, 120);
    // The second window either re-read the first one's save when told of it,
    // or meets it when saving and merges.
    await until(async () => /^(Arrangement saved|Another window saved this arrangement)/.test(await b.locator('.save-status').textContent()), 'second window saved');
    const sidecar = readText(join(engine.modelDir, 'Rendering/default.dazuzavuvarovi'));
    const endurance = await boxPlace(a, 'Drone::Endurance');
    const spare = await boxPlace(b, 'Drone::spare');
    check(sidecar.includes('Drone::Endurance') && sidecar.includes('Drone::spare'), 'both positions in the file');
    await b.reload();
    await diagramReady(b, 'Drone::Endurance');
    const e2 = await boxPlace(b, 'Drone::Endurance');
    const s2 = await boxPlace(b, 'Drone::spare');
    check(Math.abs(e2.x - endurance.x) <= 0.5 && Math.abs(s2.y - spare.y) <= 0.5, `both moves kept: ${JSON.stringify([endurance, e2, spare, s2])}`);
    await artifacts.shot(b, '7-two-windows', 'merged', 'both windows\' moves, after a reload');

    // A window that moves a box while it reads again the arrangement the
    // other window saved keeps its move on the screen, and once its save
    // has merged the two, shows the other window's move as well.
    {
      let release;
      const gate = new Promise((r) => (release = r));
      let holding = true;
      let held = 0;
      await b.route(/\/api\/layout\?/, async (route) => {
        if (holding && route.request().method() === 'GET') {
          holding = false;
          held++;
          await gate;
        }
        await route.continue().catch(() => undefined);
      });
      await drag(a, 'Drone::Endurance', 0, 60);
      const theirs = await boxPlace(a, 'Drone::Endurance');
      // Told of the first window's save, the second one reads it again.
      await until(() => held > 0, 'the second window reads the first one\'s arrangement again');
      await drag(b, 'Drone::spare', 90, 0);
      const mine = await boxPlace(b, 'Drone::spare');
      release();
      await until(async () => (await b.locator('.save-status').textContent()).startsWith('Another window saved this arrangement'), 'the second window merged its move');
      await framesDrawn(b);
      const shown = { spare: await boxPlace(b, 'Drone::spare'), endurance: await boxPlace(b, 'Drone::Endurance') };
      await b.unroute(/\/api\/layout\?/);
      check(Math.abs(shown.spare.x - mine.x) <= 0.5 && Math.abs(shown.spare.y - mine.y) <= 0.5, `the second window still shows its move: ${JSON.stringify([mine, shown.spare])}`);
      check(Math.abs(shown.endurance.x - theirs.x) <= 0.5 && Math.abs(shown.endurance.y - theirs.y) <= 0.5, `the second window shows the first one's move: ${JSON.stringify([theirs, shown.endurance])}`);
    }

    // Both windows move the same box: the second window's save is held back
    // until the first one's has landed, so it meets a clash.
    const saved = async (file, view = 'default') => {
      const r = await (await fetch(`${engine.url}/api/layout?file=${encodeURIComponent(join(engine.modelDir, file))}&view=${encodeURIComponent(view)}`)).json();
      return r.layout?.packages?.nodes?.['Drone::Endurance'];
    };
    // Where a window draws Endurance, relative to its package as saved.
    const inPackage = async (p) => {
      const e = await boxPlace(p, 'Drone::Endurance');
      const pkg = await boxPlace(p, 'Drone');
      return { x: e.x - pkg.x, y: e.y - pkg.y };
    };
    const clashWith = async (other) => {
      let release;
      let held = 0;
      const gate = new Promise((r) => (release = r));
      await b.route(/\/api\/layout$/, async (route) => {
        if (route.request().method() === 'POST') {
          held++;
          await gate;
        }
        await route.continue().catch(() => undefined);
      });
      await drag(b, 'Drone::Endurance', 60, 80);
      await until(() => held > 0, "the second window's save is on its way and held back");
      const before = JSON.stringify(await saved('drone.sysml'));
      await drag(a, 'Drone::Endurance', other, 50);
      await until(async () => JSON.stringify(await saved('drone.sysml')) !== before, 'the first window saved its move').catch(async (e) => {
        throw new Error(`${e.message} (it says "${await a.locator('.save-status').textContent()}")`);
      });
      release();
      await until(() => b.getByRole('dialog', { name: 'Another window changed the same elements' }).count(), 'the clash dialog');
      await b.unroute(/\/api\/layout$/);
      return { theirs: await saved('drone.sysml'), mine: await inPackage(b) };
    };
    const first = await clashWith(-50);
    // It must be decided: Escape does not close it.
    await checkDialogKeys(b, 'clash', { first: '.dialog-buttons button:first-child', closes: false });
    const problems = await accessibilityProblems(b, '.dialog');
    check(problems.length === 0, `accessibility of the clash dialog: ${problems.join('; ')}`);
    await artifacts.shot(b, '7-two-windows', 'clash', 'both windows moved Endurance: the clash dialog');
    await b.getByRole('button', { name: 'Keep mine' }).click();
    await until(async () => {
      const p = await saved('drone.sysml');
      return p && Math.abs(p.x - first.mine.x) <= 0.5 && Math.abs(p.y - first.mine.y) <= 0.5;
    }, `"Keep mine" writes the second window's place ${JSON.stringify(first)}`);

    const second = await clashWith(-120);
    await b.getByRole('button', { name: 'Save mine as a new arrangement…' }).click();
    await b.locator('#save-as-name').fill('Drone/structure/mine');
    await b.getByRole('button', { name: 'Save', exact: true }).click();
    await until(async () => new URL(b.url()).searchParams.get('a') === 'Drone/structure/mine', 'the new arrangement opens');
    const mine = await saved('drone.sysml', 'Drone/structure/mine');
    check(mine && Math.abs(mine.x - second.mine.x) <= 0.5 && Math.abs(mine.y - second.mine.y) <= 0.5, `the new arrangement holds the second window's place: ${JSON.stringify([mine, second])}`);
    const kept = await saved('drone.sysml');
    check(JSON.stringify(kept) === JSON.stringify(second.theirs), `the first window's place stays in its arrangement: ${JSON.stringify([kept, second])}`);
  }, { expected: [/Failed to load resource: the server responded with a status of 409/] });

  await scenario('8-live', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=parts.sysml&d=general`);
    await diagramReady(page, 'Parts::Battery');
    const file = join(engine.modelDir, 'parts.sysml');
    writeFileSync(file, readFileSync(file, 'utf8').replace('port def DrivePort;', 'port def DrivePort;\n    part def Extra;'));
    await until(async () => (await box(page, 'Parts::Extra').count()) === 1, 'Extra drawn after the file changed');
    await artifacts.shot(page, '8-live', 'extra', 'Extra appears after the file changed on disk');
  });

  // The engine is killed while the page polls it: which network error a
  // request meets then (refused, reset, a kept-alive socket found closed)
  // depends on when it was sent, so any of them is expected.
  const engineAway = /Failed to load resource: net::ERR_[A-Z_]+/;
  await scenario('9-engine-gone', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Endurance');
    await engine.kill();
    await until(async () => (await page.getByRole('alert').allTextContents()).some((t) => t.includes('Engine not answering — nothing is lost')), 'the engine-gone message');
    await drag(page, 'Drone::Endurance', 160, 0);
    await until(async () => (await page.locator('.save-status').textContent()).includes('nothing is lost'), 'the arrangement kept');
    // Said once, by one banner, and the status line follows it.
    const told = await page.evaluate(() => document.body.innerText.split('Engine not answering').length - 1);
    check(told === 1, `the engine-gone message once, not ${told} times`);
    check((await page.locator('.status-line').textContent()) === 'Engine: away', 'the status line says the engine is away');
    await artifacts.shot(page, '9-engine-gone', 'away', 'the engine is away; the arrangement is kept');
    await engine.restart();
    await until(async () => (await page.locator('.save-status').textContent()).startsWith('Arrangement saved'), 'saved after the restart');
    check(readText(join(engine.modelDir, 'Rendering/default.dazuzavuvarovi')).includes('Drone::Endurance'), 'the pending arrangement reached the file');
    await page.evaluate(() => setTimeout(() => {
      throw new Error('thrown on purpose by the end-to-end test');
    }, 0));
    await until(() => readText(join(engine.logDir, 'frontend.jsonl')).includes('thrown on purpose by the end-to-end test'), 'the error in frontend.jsonl');
  }, { expected: [engineAway, /WebSocket connection to .* failed/, /thrown on purpose by the end-to-end test/] });

  await scenario('10-unreadable', 'drone', async ({ engine, open }) => {
    const sidecar = join(engine.modelDir, 'Rendering/broken.dazuzavuvarovi');
    mkdirSync(dirname(sidecar), { recursive: true });
    writeFileSync(sidecar, 'version: 2\nnodes: [this is not\n');
    const bytes = readFileSync(sidecar);
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=general&a=broken`);
    await diagramReady(page, 'Drone::Endurance');
    await until(async () => (await page.locator('.banner').allTextContents()).some((t) => t.includes('could not be read')), 'the unreadable banner');
    // Whatever the page would write goes out at once on Ctrl+S; the file is
    // read once every arrangement request the page sent has finished.
    const writes = new Set();
    page.on('request', (r) => r.method() === 'POST' && /\/api\/layout$/.test(r.url()) && writes.add(r));
    page.on('requestfinished', (r) => writes.delete(r));
    page.on('requestfailed', (r) => writes.delete(r));
    await drag(page, 'Drone::Endurance', 120, 40);
    await framesDrawn(page);
    await page.keyboard.press('Control+s');
    await page.evaluate(() => fetch('/api/health').then((r) => r.ok));
    await until(() => writes.size === 0, 'every arrangement request of the page finished');
    check(readFileSync(sidecar).equals(bytes), 'the unreadable arrangement was changed');
    await artifacts.shot(page, '10-unreadable', 'banner', 'an unreadable arrangement, laid out automatically');
  }, { expected: [/Failed to load resource: the server responded with a status of 500/] });

  await scenario('11-deep-links', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=nowhere.sysml&d=general`);
    await until(async () => (await page.getByRole('alert').allTextContents()).some((t) => t.includes('That file is not in this project')), 'unknown file message');
    check((await page.getByRole('treeitem').count()) > 3, 'the tree stays');
    await page.goto(`${engine.url}/`);
    await until(() => page.getByRole('treeitem', { name: /behaviour\.sysml/ }).count(), 'tree');
    await page.goto(`${engine.url}/?file=parts.sysml&d=general`);
    await diagramReady(page, 'Parts::Battery');
    await page.getByRole('treeitem').first().focus();
    for (let i = 0; i < 12; i++) {
      if ((await page.evaluate(() => document.activeElement?.getAttribute('data-label'))) === 'drone.sysml') break;
      await page.keyboard.press('ArrowDown');
    }
    await page.keyboard.press('Enter');
    await until(async () => new URL(page.url()).searchParams.get('file') === 'drone.sysml', 'the keyboard opens a file');
    await diagramReady(page, 'Drone::spare');
    await page.locator('svg.diagram').focus();
    await page.keyboard.press('ArrowRight');
    await until(async () => (await page.locator('g.box[aria-pressed="true"]').count()) === 1, 'arrow selects a box');
    const id = await page.locator('g.box[aria-pressed="true"]').getAttribute('data-id');
    const before = await boxPlace(page, id);
    await page.keyboard.press('Shift+ArrowDown');
    await until(async () => Math.abs((await boxPlace(page, id)).y - before.y - 10) < 0.5, 'Shift+arrow moves 10 units');
    await artifacts.shot(page, '11-deep-links', 'keyboard', 'a box moved with the keyboard');
    for (const [what, selector] of [['the main screen', undefined], ['the Problems panel', 'section.problems']]) {
      const found = await accessibilityProblems(page, selector);
      check(found.length === 0, `accessibility of ${what}: ${found.join('; ')}`);
    }
  });
}
