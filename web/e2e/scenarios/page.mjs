// What the page tells a modeller and what its keys do, on copies of the
// demonstration model: keys pressed in a dialog act on that dialog alone,
// every undo says what it took back, and refusals read as plain sentences
// that offer only what the page has.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { box, check, checkDialogKeys, diagramReady, dialogKinds, framesDrawn, until } from '../steps.mjs';

const demo = join(dirname(fileURLToPath(import.meta.url)), '../../../Demo');

// Elements of the demonstration model, each on a diagram that draws it.
const watering = { url: '?file=Greenhouse.sysml&d=state:GreenhouseDemo::ControlStates', id: 'GreenhouseDemo::ControlStates::watering', name: 'watering' };
const valve = { url: '?file=Irrigation.sysml&d=general', id: 'Irrigation::Valve', name: 'Valve' };
const tooCold = { url: '?file=Greenhouse.sysml&d=general', id: 'GreenhouseDemo::TooCold', name: 'TooCold' };

// Opens the diagram of `element`, drawn.
async function openOn(page, engine, element) {
  await page.goto(`${engine.url}/${element.url}`);
  await diagramReady(page, element.id);
}

// Does `act` with box `id` selected, until `dialog` shows. After a change
// the diagram may draw itself again, and drop the selection, between the
// click that selects the box and the act, or take the click itself while it
// replaces the box: then it clicks the box again.
async function withSelected(page, id, act, dialog, what) {
  const b = box(page, id);
  const selected = async () => (await b.getAttribute('aria-pressed')) === 'true';
  for (;;) {
    await until(async () => {
      if (await selected()) return true;
      await b.click();
      return selected();
    }, `${id} selected`);
    await act(selected);
    await until(async () => (await dialog.count()) > 0 || (await b.getAttribute('aria-pressed')) !== 'true', what);
    if (await dialog.count()) return;
  }
}

// A key pressed on the diagram.
const onDiagram = (page, key) => async () => {
  await page.locator('svg.diagram').focus();
  await page.keyboard.press(key);
};

// "Move into…" among the selected element's commands, once they are
// shown (unless the selection went meanwhile). The click does not wait for
// the button: a redraw can take it away between the look and the click,
// and withSelected then selects the box again.
const moveInto = (page) => async (selected) => {
  const b = page.getByRole('group', { name: 'Change the model' }).getByRole('button', { name: 'Move into…', exact: true });
  await until(async () => (await b.count()) > 0 || !(await selected()), 'the commands of the selected element');
  await b.evaluateAll((buttons) => {
    buttons[0]?.focus();
    buttons[0]?.click();
  });
};

// Renames `from` to `to` on the open diagram with F2 and applies it.
async function renameAndApply(page, from, to) {
  const ask = page.getByRole('dialog', { name: `Rename ${from}` });
  await withSelected(page, `GreenhouseDemo::${from}`, onDiagram(page, 'F2'), ask, 'the rename dialog');
  await ask.getByLabel('New name').fill(to);
  await ask.getByLabel('New name').press('Enter');
  const dialog = page.getByRole('dialog');
  await until(() => dialog.locator('.target-file').count(), 'the rename preview');
  await dialog.getByRole('button', { name: 'Apply' }).click();
  await until(async () => (await dialog.count()) === 0, 'the rename is applied');
}

// Asks to move `what` into `owner` through "Move into…".
async function askMove(page, what, owner) {
  const ask = page.getByRole('dialog', { name: `Move ${what} into…` });
  await withSelected(page, `GreenhouseDemo::${what}`, moveInto(page), ask, 'the move dialog');
  await ask.getByLabel('New owner').selectOption(`GreenhouseDemo::${owner}`);
  await ask.getByRole('button', { name: 'Preview…' }).click();
}

// Dialogs whose keys the scenarios of other groups check where they open
// them: a clash needs two windows' saves, a merge a change on disk under
// unsaved text, a reconnect a relation declared behind its edge.
const checkedElsewhere = { clash: 'core: 7-two-windows', merge: 'editing: 4-conflict', reconnect: 'commands: reconnect-and-move' };

export default async function pageGroup({ scenario, artifacts }) {
  // Every dialog takes focus when it opens, keeps Tab inside, closes on
  // Escape and gives focus back: one row per kind of dialog the page has.
  await scenario('dialog-keys', demo, async ({ engine, open }) => {
    const page = await open();
    const greenhouse = `${engine.url}/?file=Greenhouse.sysml&d=general`;
    await page.goto(greenhouse);
    await diagramReady(page, 'GreenhouseDemo::Greenhouse');
    const diagram = page.locator('svg.diagram');
    const commands = page.getByRole('group', { name: 'Change the model' });
    const anyDialog = page.locator('.dialog');
    const openCreate = async () => {
      if ((await page.locator('[role="toolbar"][aria-label="Create"]').count()) === 0) await page.getByRole('button', { name: 'Create', exact: true }).click();
      await until(() => page.locator('[role="toolbar"][aria-label="Create"] .tile').count(), 'the palette');
    };
    const clicked = async (locator) => {
      await locator.click();
      return locator;
    };
    // Each row opens its dialog and answers the control it was opened
    // from; `first` is where focus must go.
    const rows = {
      'open-model': { first: '#open-path', open: () => clicked(page.getByRole('button', { name: 'Open another model' })) },
      'rename-element': {
        first: '#new-name',
        open: async () => {
          await withSelected(page, 'GreenhouseDemo::WarmEnough', onDiagram(page, 'F2'), anyDialog, 'the rename dialog');
          return diagram;
        },
      },
      preview: {
        first: 'button.primary',
        ready: '.target-file',
        open: async () => {
          await withSelected(page, 'GreenhouseDemo::WarmEnough', onDiagram(page, 'F2'), anyDialog, 'the rename dialog');
          await page.locator('#new-name').fill('WarmEnough3');
          await page.keyboard.press('Enter');
          return diagram;
        },
      },
      'move-element': {
        first: '#move-owner',
        open: async () => {
          await withSelected(page, 'GreenhouseDemo::TooCold', moveInto(page), anyDialog, 'the move dialog');
          return commands.getByRole('button', { name: 'Move into…', exact: true });
        },
      },
      'draft-properties': {
        first: '#prop-name',
        open: async () => {
          await openCreate();
          const tile = page.locator('.tile[data-capability="part-definition"]');
          await tile.focus();
          await page.keyboard.press('Enter');
          return tile;
        },
      },
      'new-relation': {
        first: '#relation-source',
        open: async () => {
          await openCreate();
          return clicked(page.locator('.tile.relation').first());
        },
      },
      note: {
        first: '#note-text',
        open: async () => {
          if ((await page.getByRole('button', { name: 'Add note' }).count()) === 0) await page.getByRole('button', { name: 'Arrange' }).click();
          return clicked(page.getByRole('button', { name: 'Add note' }));
        },
      },
      'save-as': { first: '#save-as-name', open: () => clicked(page.getByRole('button', { name: 'Save as…' })) },
      // A named arrangement to rename, duplicate and delete.
      'rename-arrangement': {
        first: '#arrangement-name',
        open: async () => {
          await page.getByRole('button', { name: 'Save as…' }).click();
          await page.locator('#save-as-name').fill('Greenhouse/general/keys');
          await page.getByRole('button', { name: 'Save', exact: true }).click();
          await until(async () => new URL(page.url()).searchParams.get('a') === 'Greenhouse/general/keys', 'the named arrangement opens');
          await diagramReady(page, 'GreenhouseDemo::Greenhouse');
          return clicked(page.getByRole('button', { name: 'Rename…', exact: true }).first());
        },
      },
      'duplicate-arrangement': { first: '#arrangement-name', open: () => clicked(page.getByRole('button', { name: 'Duplicate…' })) },
      'delete-arrangement': { first: '.dialog-buttons button:first-child', open: () => clicked(page.getByRole('button', { name: 'Delete…' })) },
      'make-model': {
        first: '#model-name',
        open: async () => {
          // A project folder with one model file and no manifest.
          const folder = join(mkdtempSync(join(tmpdir(), 'kavor-loose-')), 'loose');
          mkdirSync(folder);
          writeFileSync(join(folder, 'lamp.sysml'), 'package Lamp {\n    part def Bulb;\n}\n');
          cleanup.push(() => rmSync(dirname(folder), { recursive: true, force: true }));
          // Opened the way a modeller opens it, so that the page saves the
          // session of the model it leaves before the engine moves on: a
          // save sent after the move belongs to no model and is refused.
          await page.getByRole('button', { name: 'Open another model' }).click();
          await page.locator('#open-path').fill(folder);
          await page.getByRole('button', { name: 'Open', exact: true }).click();
          const opener = page.getByRole('button', { name: 'Make this folder a model' });
          await until(() => opener.count(), 'the offer to make a model');
          await opener.click();
          return opener;
        },
      },
    };
    const cleanup = [];
    const missing = dialogKinds().filter((k) => !rows[k] && !checkedElsewhere[k]);
    check(missing.length === 0, `no keyboard check opens these dialogs: ${missing.join(', ')}`);
    try {
      for (const [kind, row] of Object.entries(rows)) {
        const opener = await row.open();
        await checkDialogKeys(page, kind, { first: row.first, ready: row.ready, opener });
        await row.after?.();
      }
    } finally {
      for (const f of cleanup) f();
    }
  });

  // Ctrl+Z in a refused preview takes back the refused change, as its
  // sentence says, and never a saved change behind the dialog; the
  // toolbar's Undo says which change it took back.
  await scenario('ctrl-z-in-a-refused-preview', demo, async ({ engine, open }) => {
    const page = await open();
    const history = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/model/history/')) history.push(r.url());
    });
    const file = join(engine.modelDir, 'Greenhouse.sysml');
    await page.goto(`${engine.url}/?file=Greenhouse.sysml&d=general`);
    await diagramReady(page, 'GreenhouseDemo::WarmEnough');
    await renameAndApply(page, 'WarmEnough', 'WarmEnough2');
    const renamed = readFileSync(file, 'utf8');
    check(renamed.includes('attribute def WarmEnough2;'), `the rename is on disk:\n${renamed}`);
    await diagramReady(page, 'GreenhouseDemo::WarmEnough2');
    await askMove(page, 'TooCold', 'Controller');
    const dialog = page.getByRole('dialog');
    await until(() => dialog.locator('.refusal').count(), 'the refused move');
    const said = await dialog.locator('.refusal').textContent();
    check(said.includes('press Ctrl+Z to take this change back'), `the refusal offers Ctrl+Z: ${said}`);
    await artifacts.shot(page, 'ctrl-z', 'refused', 'the refused move, before Ctrl+Z');
    await page.keyboard.press('Control+z');
    await until(async () => (await dialog.count()) === 0 || history.length > 0 || readFileSync(file, 'utf8') !== renamed, 'Ctrl+Z is answered');
    check(history.length === 0, `Ctrl+Z in the dialog reached the engine's history: ${history.join(', ')}`);
    check(readFileSync(file, 'utf8') === renamed, 'the disk keeps the rename');
    check((await dialog.count()) === 0, 'Ctrl+Z took the refused change back: the dialog is closed');
    const status = await page.locator('.diagram-view .save-status').textContent();
    check(status.includes('Took back “Move TooCold into Controller”: nothing was written.'), `the page says what Ctrl+Z took back: ${status}`);
    // The toolbar's Undo takes the rename back, and says so.
    await page.locator('.undo-redo button', { hasText: 'Undo' }).click();
    await until(() => readFileSync(file, 'utf8').includes('attribute def WarmEnough;'), 'Undo takes the rename back');
    await until(async () => (await page.locator('.undo-said').textContent()) === 'Undid “Rename WarmEnough to WarmEnough2” in Greenhouse.sysml.', 'the page says which change Undo took back');
    await artifacts.shot(page, 'ctrl-z', 'undone', 'Undo names the change it took back');
  }, { expected: [/status of 409/] });

  // The source view open on the file a rename from the diagram writes: the
  // editor shows the renamed text without calling it a change from outside.
  await scenario('own-change-in-the-source-view', demo, async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=Greenhouse.sysml&d=general`);
    await diagramReady(page, 'GreenhouseDemo::WarmEnough');
    await page.getByRole('treeitem', { name: 'Source: Greenhouse.sysml' }).click();
    // Room for the diagram beside the source view, fitted.
    await page.getByRole('button', { name: 'Collapse the properties' }).click();
    await page.getByRole('button', { name: 'Collapse the model tree' }).click();
    await page.locator('svg.diagram').focus();
    await page.keyboard.press('0');
    const content = page.locator('.source-host .cm-content');
    await until(async () => (await content.textContent())?.includes('part def Controller {'), 'the source view shows the file');
    await renameAndApply(page, 'Controller', 'Controller2');
    await until(async () => (await content.textContent()).includes('part def Controller2 {'), 'the source view shows the renamed file');
    await framesDrawn(page);
    const notices = await page.locator('.source-notice').allTextContents();
    check(!notices.some((n) => n.includes('changed on disk')), `the page's own rename is announced as a change from outside: ${notices.join(' | ')}`);
    // A change from outside still is.
    const file = join(engine.modelDir, 'Greenhouse.sysml');
    writeFileSync(file, `${readFileSync(file, 'utf8')}// theirs\n`);
    await until(async () => (await page.locator('.source-notice').allTextContents()).some((n) => n.includes('This file changed on disk; the editor shows it as it is now.')), 'a change from outside is announced');
  });

  // A refused delete reads as plain sentences, names no choice the dialog
  // lacks, and lists the lines that name what would be deleted, each of
  // which opens in the source view.
  await scenario('refused-delete', demo, async ({ engine, open }) => {
    const page = await open();
    const before = readFileSync(join(engine.modelDir, 'Greenhouse.sysml'), 'utf8');
    for (const c of [watering, valve]) {
      await openOn(page, engine, c);
      const dialog = page.getByRole('dialog');
      await withSelected(page, c.id, onDiagram(page, 'Delete'), dialog, `the delete of ${c.name}`);
      await until(() => dialog.locator('.refusal').count(), `the refused delete of ${c.name}`);
      const said = await dialog.locator('.refusal > p').first().textContent();
      for (const word of [/not a tool failure/i, /bundled (SysML )?parser/i, /\bLSP\b/, /Delete or repoint \S+ is named/]) check(!word.test(said), `the refusal of ${c.name} says ${word}: ${said}`);
      check(said.startsWith(`Kavor cannot delete ${c.name} while the model still names it: `), `the refusal says what cannot be done first: ${said}`);
      // Every choice the sentence names is a button of the dialog.
      for (const m of said.matchAll(/(?:Choose|press) [“"]([^”"]+)[”"]/g)) {
        check((await dialog.getByRole('button', { name: m[1], exact: true }).count()) === 1, `the refusal of ${c.name} offers “${m[1]}”, which the dialog does not have: ${said}`);
      }
      const lines = dialog.locator('.referring-lines li');
      check((await lines.count()) > 0, `the lines that name ${c.name} are listed`);
      await artifacts.shot(page, 'refused-delete', c.name, `the refused delete of ${c.name}`);
      // Show opens the first of them in the source view, at its line.
      const first = await lines.first().locator('code').textContent();
      const [where] = first.split('  ');
      await lines.first().getByRole('button', { name: 'Show' }).click();
      await until(async () => (await dialog.count()) === 0, 'Show closes the dialog');
      const [relative, line] = where.split(':');
      await until(() => page.locator(`.source-pane[aria-label="Source of ${relative}"]`).count(), `the source view opens ${relative}`);
      const text = first.slice(where.length).trim();
      const shown = () =>
        page.evaluate((t) => {
          const scroller = document.querySelector('.source-host .cm-scroller')?.getBoundingClientRect();
          const row = [...document.querySelectorAll('.source-host .cm-line')].find((l) => l.textContent.trim() === t)?.getBoundingClientRect();
          return !!scroller && !!row && row.top >= scroller.top && row.bottom <= scroller.bottom;
        }, text);
      await until(shown, `the source view shows line ${line} of ${relative}: ${text}`);
    }
    check(readFileSync(join(engine.modelDir, 'Greenhouse.sysml'), 'utf8') === before, 'nothing was written');
  }, { expected: [/status of 409/] });

  // A file's badges count the rows the Problems panel lists for it: the
  // language server's findings and the warnings of the diagram's mapping
  // (a connection definition that reaches no board is one).
  await scenario('badges-count-the-problems', demo, async ({ engine, open }) => {
    const file = join(engine.modelDir, 'Greenhouse.sysml');
    const text = readFileSync(file, 'utf8');
    writeFileSync(file, `${text.slice(0, text.lastIndexOf('}'))}    connection def Lonely;\n}\n`);
    const page = await open();
    await page.goto(`${engine.url}/?file=Greenhouse.sysml&d=general`);
    await diagramReady(page, 'GreenhouseDemo::Greenhouse');
    const rows = page.locator('#problems-panel tbody tr');
    await until(async () => (await rows.allTextContents()).some((r) => r.includes('Lonely')), 'the mapping warning is listed');
    await until(() => page.locator('[data-label="Greenhouse.sysml"] .badge').count(), 'the badge of Greenhouse.sysml');
    await framesDrawn(page);
    const listed = {};
    for (const r of await rows.evaluateAll((els) => els.map((e) => e.cells[0].textContent))) listed[r] = (listed[r] ?? 0) + 1;
    const badged = await page.$$eval('.tree-item.level-1', (els) =>
      Object.fromEntries(els.map((e) => [e.getAttribute('data-label'), [...e.querySelectorAll('.badge')].reduce((n, b) => n + Number(b.textContent), 0)]).filter(([, n]) => n > 0)),
    );
    check(JSON.stringify(badged, Object.keys(badged).sort()) === JSON.stringify(listed, Object.keys(listed).sort()), `the badges ${JSON.stringify(badged)} count what the Problems panel lists ${JSON.stringify(listed)}`);
    const footer = await page.getByRole('button', { name: /^Problems \(/ }).textContent();
    const total = Object.values(listed).reduce((a, b) => a + b, 0);
    check(footer === `Problems (${total})`, `the footer counts the same rows: ${footer} for ${total}`);
    // The zoom bar shows one scale: its readout. No button beside it reads
    // as another.
    const zoom = page.getByRole('toolbar', { name: 'Zoom' });
    const readout = await zoom.locator('.zoom-level').textContent();
    const buttons = await zoom.getByRole('button').allTextContents();
    check(!buttons.some((t) => /%/.test(t)), `a button of the zoom bar reads as a scale beside the readout ${readout}: ${buttons.join(' | ')}`);
  });

  // "Move into…" offers only owners the engine accepts for the element:
  // each one offered is planned through the engine, which refuses none of
  // them for the owner (a reference the move would strand is another
  // matter, told by the preview).
  await scenario('move-offers-accepted-owners', demo, async ({ engine, open }) => {
    const page = await open();
    const file = join(engine.modelDir, 'Greenhouse.sysml');
    for (const c of [tooCold, watering]) {
      await openOn(page, engine, c);
      const ask = page.getByRole('dialog', { name: `Move ${c.name} into…` });
      await withSelected(page, c.id, moveInto(page), ask, 'the move dialog');
      const owners = (await ask.locator('#move-owner option').evaluateAll((els) => els.map((e) => e.value))).filter((v) => v !== '');
      check(owners.length > 0, `some owner is offered for ${c.name}`);
      const refused = [];
      for (const owner of owners) {
        const document = { scope: { modelKey: file, subjectFqn: 'GreenhouseDemo', standardView: 'general' }, elements: [], relations: [], sequenceEntries: [], tableEntries: [], operations: [{ type: 'reparent', source: { elementId: c.id }, target: { elementId: '' }, sourceTarget: { file, fqn: c.id, name: c.name }, ownerId: owner }] };
        const r = await fetch(`${engine.url}/api/model/commands/plan`, { method: 'POST', headers: { 'Content-Type': 'application/json', Origin: engine.url }, body: JSON.stringify({ operationId: `ui-${crypto.randomUUID()}`, document }) });
        const { status } = await r.json();
        if (['invalid_owner', 'invalid_move', 'declaration_not_addressable'].includes(status)) refused.push(`${owner} (${status})`);
      }
      check(refused.length === 0, `"Move into…" offers for ${c.name} owners the engine refuses: ${refused.join(', ')}`);
      await page.keyboard.press('Escape');
      await until(async () => (await ask.count()) === 0, 'the move dialog closes');
    }
  });

  // The engine stopped long enough for the page's polls to space out, then
  // started again: within 2 s of the engine answering, the banner is gone
  // and the watch asks again.
  await scenario('reconnect-after-restart', demo, async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=Greenhouse.sysml&d=general`);
    await diagramReady(page, 'GreenhouseDemo::Greenhouse');
    const banner = page.getByRole('alert').filter({ hasText: 'Engine not answering' });
    let missed = 0;
    const polls = []; // each watch request: when it was sent, and whether it met no engine
    page.on('requestfailed', (r) => {
      if (!r.url().includes('/api/model/watch')) return;
      missed++;
      const poll = polls.find((p) => p.request === r);
      if (poll) poll.failed = true;
    });
    page.on('request', (r) => {
      if (r.url().includes('/api/model/watch')) polls.push({ at: performance.now(), request: r, failed: false });
    });
    await engine.kill();
    const killed = performance.now();
    await until(() => banner.count(), 'the banner says the engine is away');
    // Four polls missed: the watch now waits 8 s before its next one.
    await until(() => missed >= 4, 'the page has missed four polls of the watch');
    const restarted = engine.restart();
    const answered = await until(async () => ((await fetch(`${engine.url}/api/health`).catch(() => undefined))?.ok ? performance.now() : 0), 'the engine answers its health');
    // Back: the banner gone and the watch asking again.
    await until(async () => (await banner.count()) === 0, 'the banner goes');
    const gone = performance.now();
    // A poll sent since, or one sent while the engine was coming back that
    // the restarted engine took (it is waiting there; one that met no engine
    // has failed by now): the page watches from then, or from the answer.
    const watching = await until(() => {
      const poll = polls.find((p) => p.at >= answered || (p.at >= killed && !p.failed));
      return poll && Math.max(poll.at, answered);
    }, 'the watch asks again');
    const took = Math.max(gone, watching) - answered;
    await restarted;
    check(took < 2000, `the page was back ${Math.round(took)} ms after the engine answered (the banner after ${Math.round(gone - answered)} ms, the watch after ${Math.round(watching - answered)} ms)`);
    console.log(`  reconnect-after-restart: back ${Math.round(took)} ms after the engine answered`);
    // Which network error a request meets while the engine is away depends
    // on when it was sent.
  }, { expected: [/Failed to load resource: net::ERR_[A-Z_]+/, /WebSocket connection to .* failed/] });
}
