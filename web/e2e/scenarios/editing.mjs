// Editing model source in the page: typing and saving, CR LF files, a
// refused save, a file changed on disk with the merge view, undo and redo
// of saved changes, and a save while another program holds the model.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accessibilityProblems, holdModelLock } from '../harness.mjs';
import { box, check, checkDialogKeys, diagramReady, until } from '../steps.mjs';

const refusedLoads = [/Failed to load resource: the server responded with a status of (409|422)/];

// Opens parts.sysml's diagram and its source view.
async function openSource(page, engine) {
  await page.goto(`${engine.url}/?file=parts.sysml&d=general`);
  await diagramReady(page, 'Parts::Battery');
  await page.getByRole('treeitem', { name: 'Source: parts.sysml' }).click();
  await until(() => page.locator('.source-host .cm-line').count(), 'the source view');
}

// The editor's text: parts.sysml is short enough that every line is drawn.
const editorText = (page) => page.$$eval('.source-host .cm-line', (els) => els.map((e) => e.textContent).join('\n'));

// Puts the cursor at the end of the first line holding `text`.
async function endOfLine(page, text) {
  await page.locator('.source-host .cm-line', { hasText: text }).first().click();
  await page.keyboard.press('End');
}

const sha = async (engine, file) =>
  (await (await fetch(`${engine.url}/api/model/source-revision?file=${encodeURIComponent(join(engine.modelDir, file))}`)).json()).sha256;

const checkSays = (page) => page.locator('.source-check').textContent();
const state = (page) => page.locator('.source-state').textContent();

// Scenario 1's edit: a new attribute in Battery, checked and saved.
async function addCells(page, engine) {
  await openSource(page, engine);
  await endOfLine(page, 'attribute capacity = 5000;');
  await page.keyboard.press('Enter');
  await page.keyboard.type('attribute cells;');
  await until(async () => (await checkSays(page)) === 'Would save without errors', 'the check says the text would save');
  await page.keyboard.press('Control+s');
  await until(async () => (await state(page)) === 'Saved', 'the save');
}

export default async function editing({ scenario, artifacts, build }) {
  // Started first: it waits 30 s for the engine to refuse a held lock,
  // and the other scenarios run meanwhile.
  await scenario('13-busy', 'drone', async ({ engine, open }) => {
    const page = await open();
    await openSource(page, engine);
    await endOfLine(page, 'attribute arms = 4;');
    await page.keyboard.press('Enter');
    await page.keyboard.type('attribute span = 450;');
    const lock = await holdModelLock(build, engine.modelDir);
    try {
      await page.keyboard.press('Control+s');
      const notice = page.locator('.source-notice');
      await until(async () => ((await notice.textContent()) ?? '').includes('model_busy') && (await notice.getByRole('button', { name: 'Retry' }).count()) > 0, 'the busy message with Retry');
      await artifacts.shot(page, '13-busy', 'busy', 'the model is busy: the text is kept and the save retried');
    } finally {
      await lock.release();
    }
    await until(async () => (await state(page)) === 'Saved', 'saved after the lock is released');
    check(readFileSync(join(engine.modelDir, 'parts.sysml'), 'utf8').includes('attribute span = 450;'), 'the file holds the text');
  }, { expected: refusedLoads });

  await scenario('1-edit', 'drone', async ({ engine, open }) => {
    const page = await open();
    await addCells(page, engine);
    const file = join(engine.modelDir, 'parts.sysml');
    check(readFileSync(file, 'utf8') === (await editorText(page)), 'the file holds the editor text');
    check(readFileSync(file, 'utf8').includes('attribute cells;'), 'the new attribute is in the file');
    await until(async () => ((await box(page, 'Parts::Battery').textContent()) ?? '').includes('cells'), 'the Battery box shows the new row');
    const undo = page.locator('.undo-redo button', { hasText: 'Undo' });
    check(!(await undo.isDisabled()), 'Undo is enabled');
    check((await undo.getAttribute('title')) === 'Undo: Edit parts.sysml', 'the Undo button names the step');
    await artifacts.shot(page, '1-edit', 'saved', 'an attribute typed into Battery, checked and saved');
  });

  await scenario('2-crlf', 'drone', async ({ engine, open }) => {
    const file = join(engine.modelDir, 'parts.sysml');
    writeFileSync(file, readFileSync(file, 'utf8').replace(/\r?\n/g, '\r\n'));
    const page = await open();
    await openSource(page, engine);
    check((await page.locator('.source-status').textContent()).includes('line endings could not be determined') === false, 'the CR LF line end is known');
    await endOfLine(page, 'attribute arms = 4;');
    await page.keyboard.press('Enter');
    await page.keyboard.type('attribute span = 450;');
    await page.keyboard.press('Enter');
    await page.keyboard.type('attribute mass = 2;');
    await page.keyboard.press('Control+s');
    await until(async () => (await state(page)) === 'Saved', 'the save');
    const bytes = readFileSync(file, 'utf8');
    check(bytes.includes('attribute span = 450;\r\n') && bytes.includes('attribute mass = 2;'), 'both lines are in the file');
    check(!/(^|[^\r])\n/.test(bytes), 'no bare LF in the file');
  });

  await scenario(
    '3-refused',
    'drone',
    async ({ engine, open }) => {
      const page = await open();
      await openSource(page, engine);
      const before = await sha(engine, 'parts.sysml');
      await endOfLine(page, 'part def Frame {');
      await page.keyboard.press('Home');
      // The grammar lets a definition go unnamed (`part def ;` is valid), so
      // the error is a specialisation with no supertype named.
      await page.keyboard.type('part def Spare : ;\n');
      await until(() => page.locator('.source-host .cm-lint-marker-error').count(), 'a lint mark');
      check((await checkSays(page)).startsWith('Would be refused'), 'the check says the save would be refused');
      await page.keyboard.press('Control+s');
      const notice = page.locator('.source-notice');
      await until(async () => ((await notice.textContent()) ?? '').includes('Not saved: the model would have errors. Your text is kept here.'), 'the refusal');
      check((await notice.locator('.source-problems li').count()) > 0, 'the refusal lists the problem');
      check((await notice.locator('.source-problems button').first().textContent()).startsWith('parts.sysml:'), 'the problem links to its line');
      check((await sha(engine, 'parts.sysml')) === before, 'the file is unchanged');
      check((await editorText(page)).includes('part def Spare : ;'), 'the text stays in the editor');
      await artifacts.shot(page, '3-refused', 'refused', 'a save refused because of an error; the text is kept');
    },
    { expected: refusedLoads },
  );

  await scenario(
    '4-conflict',
    'drone',
    async ({ engine, open }) => {
      const page = await open();
      await openSource(page, engine);
      await page.locator('.source-host .cm-line').first().click();
      await page.keyboard.press('Control+Home');
      await page.keyboard.type('// mine\n');
      await until(async () => (await state(page)) === 'Unsaved changes', 'unsaved text');
      const file = join(engine.modelDir, 'parts.sysml');
      writeFileSync(file, readFileSync(file, 'utf8') + '// theirs\n');
      const banner = page.locator('.source-conflict');
      await until(() => banner.count(), 'the conflict banner');
      check((await banner.textContent()).includes('This file changed on disk. Your unsaved text is kept here.'), 'the banner says what happened');
      const conflict = page.waitForResponse((r) => r.url().includes('/api/model/edit') && r.status() === 409);
      await page.locator('.source-host .cm-content').focus();
      await page.keyboard.press('Control+s');
      await conflict;
      await until(() => banner.count(), 'the banner after the refused save');
      for (const [what, selector] of [['the conflict banner', '.source-conflict']]) {
        const found = await accessibilityProblems(page, selector);
        check(found.length === 0, `accessibility of ${what}: ${found.join('; ')}`);
      }
      await artifacts.shot(page, '4-conflict', 'banner', 'the file changed on disk under unsaved text');
      await banner.getByRole('button', { name: 'Compare and merge' }).click();
      const dialog = page.locator('.dialog');
      await until(() => dialog.locator('.merge-take').count(), 'the merge view');
      // The merge goes on: its keys are checked without closing it. Focus
      // starts in the user's text, never on the button that saves.
      await checkDialogKeys(page, 'merge', { first: '.cm-content[aria-label="Your text"]', closes: false });
      const found = await accessibilityProblems(page, '.dialog');
      check(found.length === 0, `accessibility of the merge view: ${found.join('; ')}`);
      await artifacts.shot(page, '4-conflict', 'merge', 'the merge view: your text and the file on disk');
      // The last difference is the disk's new line: take it into mine.
      await dialog.locator('.merge-take').last().click();
      await dialog.getByRole('button', { name: 'Save merged text' }).click();
      await until(() => readFileSync(file, 'utf8').includes('// mine') && readFileSync(file, 'utf8').includes('// theirs'), 'the saved file holds both changes');
      await until(async () => (await state(page)) === 'Saved', 'saved');
    },
    { expected: refusedLoads },
  );

  // Unsaved text outlives a reload: the page warns before leaving, keeps
  // the text in the tab and offers it back; typed against a file that has
  // changed since, it comes back through the merge view.
  await scenario('kept-after-reload', 'drone', async ({ engine, open }) => {
    const page = await open();
    const file = join(engine.modelDir, 'parts.sysml');
    const before = readFileSync(file, 'utf8');
    await openSource(page, engine);
    await endOfLine(page, 'attribute arms = 4;');
    await page.keyboard.press('Enter');
    await page.keyboard.type('attribute span = 450;');
    await until(async () => (await state(page)) === 'Unsaved changes', 'unsaved text');
    await until(() => page.evaluate(() => Object.keys(sessionStorage).some((k) => sessionStorage.getItem(k)?.includes('attribute span = 450;'))), 'the text is kept in the tab');
    // Typed just before leaving: kept as the page goes away.
    await page.keyboard.type(' // last');
    const warned = [];
    page.on('dialog', (d) => {
      warned.push(d.type());
      void d.accept();
    });
    await page.reload();
    check(warned.includes('beforeunload'), `leaving warns of unsaved text: ${JSON.stringify(warned)}`);
    const offer = page.locator('.kept-text');
    await until(() => offer.count(), 'the kept text is offered');
    check((await offer.textContent()).includes('Unsaved text of parts.sysml from before the reload is kept in this tab.'), 'the offer names the file');
    await offer.getByRole('button', { name: 'Open it' }).click();
    await until(async () => (await editorText(page)).includes('attribute span = 450; // last'), 'the kept text is back in the editor, up to the last keystroke');
    check((await state(page)) === 'Unsaved changes', 'and still unsaved');
    check(readFileSync(file, 'utf8') === before, 'nothing was written');
    await artifacts.shot(page, 'kept-after-reload', 'offered', 'unsaved text brought back after a reload');

    // Typed against a file that changed meanwhile: the merge view, not an
    // overwrite either way.
    await page.reload();
    await until(() => offer.count(), 'the kept text is offered again');
    writeFileSync(file, `${before}// theirs\n`);
    await offer.getByRole('button', { name: 'Open it' }).click();
    const dialog = page.locator('.dialog');
    await until(() => dialog.locator('.merge-take').count(), 'the older text comes back through the merge view');
    check((await page.locator('.source-conflict').textContent()).includes('typed against an earlier version of this file'), 'the banner says why');
    await dialog.locator('.merge-take').last().click();
    await dialog.getByRole('button', { name: 'Save merged text' }).click();
    await until(() => readFileSync(file, 'utf8').includes('attribute span = 450;') && readFileSync(file, 'utf8').includes('// theirs'), 'the saved file holds both texts');
  });

  // Ctrl+Z in the editor is the editor's own: it takes back typing, and once
  // the typing is gone more presses change nothing. A saved change goes
  // back only through the toolbar's Undo, never through a spare keystroke.
  await scenario('14-editor-undo-stays-in-editor', 'drone', async ({ engine, open }) => {
    const page = await open();
    const history = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/model/history/')) history.push(r.url());
    });
    const file = join(engine.modelDir, 'parts.sysml');
    const before = readFileSync(file, 'utf8');
    await addCells(page, engine);
    const saved = readFileSync(file);
    await page.locator('.source-host .cm-content').focus();
    // The editor groups keys typed within a short pause into one step; on
    // a loaded machine the typing arrives slower and leaves more steps, so
    // the keys are pressed until the editor holds the text from before it.
    const pressUntil = (key, text) => async () => (await editorText(page)) === text || (await page.keyboard.press(key), false);
    for (let i = 0; i < 4; i++) await page.keyboard.press('Control+z');
    await until(pressUntil('Control+z', before), 'Ctrl+Z takes every typed step back in the editor');
    await until(async () => !(await editorText(page)).includes('attribute cells;'), 'Ctrl+Z takes the typing back in the editor');
    await until(async () => (await state(page)) === 'Unsaved changes', 'the editor holds the older text, not yet saved');
    // A request the presses sent would go out before the check's, which
    // follows the last change.
    await until(async () => (await checkSays(page)) === 'Would save without errors', 'the check of the editor text');
    check(history.length === 0, `no saved step was taken (${history.join(', ')})`);
    check(readFileSync(file).equals(saved), 'the file on disk is as saved');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Control+y');
    await until(pressUntil('Control+y', readFileSync(file, 'utf8')), 'Ctrl+Y brings the typing back in the editor');
    check(history.length === 0 && readFileSync(file).equals(saved), 'still no saved step taken');
  });

  // Opening another file's diagram brings that file into the source view.
  await scenario('source-follows-diagram', 'drone', async ({ engine, open }) => {
    const page = await open();
    await openSource(page, engine);
    check((await page.locator('.source-pane h2').textContent()) === 'parts.sysml', 'the source view shows parts.sysml');
    await page.locator('.tree-item.level-1', { hasText: 'drone.sysml' }).click();
    await diagramReady(page, 'Drone::Endurance');
    await until(async () => (await page.locator('.source-pane h2').textContent()) === 'drone.sysml', 'the source view follows to drone.sysml');
    await until(async () => (await editorText(page)).includes('package Drone'), 'the editor holds drone.sysml');
  });

  // Findings that come while the source view is open, from a change to
  // another file, mark the unchanged text they are about.
  await scenario('source-marks-follow-the-model', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Endurance');
    await page.getByRole('treeitem', { name: 'Source: drone.sysml' }).click();
    await until(async () => (await editorText(page)).includes('part battery : Battery;'), 'the editor holds drone.sysml');
    check((await page.locator('.source-host [class*="cm-lintRange-"]').count()) === 0, 'drone.sysml starts without marks');
    const parts = join(engine.modelDir, 'parts.sysml');
    writeFileSync(parts, readFileSync(parts, 'utf8').replace('part def Battery {', 'part def Accumulator {'));
    await until(() => page.locator('.source-host [class*="cm-lintRange-"]').count(), 'a mark in drone.sysml for the Battery it no longer finds');
    check((await page.locator('.source-state').getAttribute('data-dirty')) === 'no', 'the text is unchanged');
  });

  // Findings that come while the source view still reads its file mark
  // the text once it is shown.
  await scenario('source-marks-come-while-it-opens', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Endurance');
    let release;
    const held = new Promise((r) => (release = r));
    let asked = false;
    await page.route(/\/api\/source-file\b/, async (route) => {
      asked = true;
      await held;
      await route.continue();
    });
    await page.getByRole('treeitem', { name: 'Source: drone.sysml' }).click();
    await until(() => asked, 'the source view reads drone.sysml');
    const parts = join(engine.modelDir, 'parts.sysml');
    writeFileSync(parts, readFileSync(parts, 'utf8').replace('part def Battery {', 'part def Accumulator {'));
    await until(() => page.locator('.tree-item.level-1', { hasText: 'drone.sysml' }).locator('.badge').count(), 'the model tree tells of the finding in drone.sysml');
    release();
    await until(async () => (await editorText(page)).includes('part battery : Battery;'), 'the editor holds drone.sysml');
    await until(() => page.locator('.source-host [class*="cm-lintRange-"]').count(), 'a mark in drone.sysml for the Battery it no longer finds');
    check((await page.locator('.source-state').getAttribute('data-dirty')) === 'no', 'the text is unchanged');
  });

  await scenario('5-undo-redo', 'drone', async ({ engine, open }) => {
    const page = await open();
    const file = join(engine.modelDir, 'parts.sysml');
    const original = readFileSync(file);
    await addCells(page, engine);
    const saved = readFileSync(file);
    const undo = page.locator('.undo-redo button', { hasText: 'Undo' });
    const redo = page.locator('.undo-redo button', { hasText: 'Redo' });
    check(await redo.isDisabled(), 'Redo is disabled after a save');
    await undo.click();
    await until(() => readFileSync(file).equals(original), 'undo restores the file byte for byte');
    await until(async () => (await undo.isDisabled()) && !(await redo.isDisabled()), 'Undo off and Redo on after the undo');
    await until(async () => !(await editorText(page)).includes('attribute cells;'), 'the editor follows the undo');
    await redo.click();
    await until(() => readFileSync(file).equals(saved), 'redo restores the saved file byte for byte');
    await until(async () => !(await undo.isDisabled()) && (await redo.isDisabled()), 'Undo on and Redo off after the redo');
    // Ctrl+Z on the diagram takes the saved step back too.
    await page.locator('svg.diagram').focus();
    await page.keyboard.press('Control+z');
    await until(() => readFileSync(file).equals(original), 'Ctrl+Z on the diagram undoes the saved step');
  });
}
