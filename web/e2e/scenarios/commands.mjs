// The modeller's commands: creating elements and relations from the
// palette, the preview before anything is written, placements after
// Apply, the refused capabilities, model actions and keyboard use.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { readdirSync } from 'node:fs';
import { accessibilityProblems, holdModelLock, readText } from '../harness.mjs';
import { box, boxPlace, check, checkDialogKeys, diagramReady, drag, until } from '../steps.mjs';

const refused = ['loop-action', 'assignment-action', 'terminate-action', 'connection-definition', 'swim-lane', 'interaction', 'decision-merge'];

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const revision = async (engine, file) => (await (await fetch(`${engine.url}/api/model/source-revision?file=${encodeURIComponent(file)}`)).json()).sha256;

// Where the default arrangement of drone.sysml's general diagram puts a box,
// as the engine answers it: free or inside its package, or undefined.
async function placeOf(engine, id) {
  const url = `${engine.url}/api/layout?file=${encodeURIComponent(join(engine.modelDir, 'drone.sysml'))}&view=default`;
  const { layout } = await (await fetch(url)).json();
  return layout?.nodes?.[id] ?? layout?.packages?.nodes?.[id];
}

async function openCreate(page) {
  await page.getByRole('button', { name: 'Create', exact: true }).click();
  await until(() => page.locator('[role="toolbar"][aria-label="Create"] .tile').count(), 'the palette');
}

// A point inside container `id` (screen units) that lies on none of the
// boxes drawn inside it.
async function freePointIn(page, id) {
  const outer = await box(page, id).boundingBox();
  const inner = await page.$$eval(`g.box[data-id="${id}"] ~ g.box, g.box:not([data-id="${id}"])`, (els) => els.map((e) => e.getBoundingClientRect().toJSON()));
  for (let y = outer.y + outer.height - 40; y > outer.y + 50; y -= 20) {
    for (let x = outer.x + 30; x < outer.x + outer.width - 30; x += 20) {
      const hit = inner.some((r) => r.width < outer.width && x >= r.x - 100 && x <= r.x + r.width + 100 && y >= r.y - 40 && y <= r.y + r.height + 40);
      if (!hit) return { x, y };
    }
  }
  return { x: outer.x + outer.width - 40, y: outer.y + outer.height - 30 };
}

async function keepDraft(page, fields) {
  const dialog = page.getByRole('dialog');
  await until(() => dialog.count(), 'the properties form');
  for (const [label, value] of Object.entries(fields)) await dialog.getByLabel(label, { exact: true }).fill(value);
  await dialog.getByRole('button', { name: 'Keep draft' }).click();
  await until(async () => (await dialog.count()) === 0, 'the form closes');
}

// The preview's text: its viewer is made after the dialog is drawn, so the
// text is read once the viewer holds it.
async function previewText(dialog) {
  const content = dialog.locator('.preview-text .cm-content');
  await content.waitFor();
  return content.textContent();
}

async function previewAndApply(page, artifacts, scenario, want) {
  await page.getByRole('button', { name: 'Preview and apply…' }).click();
  const dialog = page.getByRole('dialog');
  await until(() => dialog.locator('.target-file').count(), 'the preview');
  check((await dialog.locator('.target-file').textContent()) === want.file, `the preview names ${want.file}`);
  if (want.preview) {
    const text = await previewText(dialog);
    check(text.includes(want.preview), `the preview shows ${want.preview}: ${text}`);
  }
  await artifacts.shot(page, scenario, 'preview', 'the preview before Apply');
  await dialog.getByRole('button', { name: 'Apply' }).click();
  await until(async () => (await dialog.count()) === 0, 'the change is applied');
}

export default async function commands({ scenario, artifacts, build }) {
  // Started first: it waits 30 s for the engine to refuse a held lock,
  // and the other scenarios run meanwhile.
  await scenario('13-two-windows', 'drone', async ({ engine, open }) => {
    const a = await open();
    const b = await open();
    for (const p of [a, b]) {
      await p.goto(`${engine.url}/?file=drone.sysml&d=general`);
      await diagramReady(p, 'Drone::Drone');
      await openCreate(p);
    }
    const draw = async (p, name) => {
      await p.locator('.tile[data-capability="part-definition"]').focus();
      await p.keyboard.press('Enter');
      await keepDraft(p, { Name: name });
    };
    await draw(b, 'Gimbal');
    await b.getByRole('button', { name: 'Preview and apply…' }).click();
    const dialogB = b.getByRole('dialog');
    await until(() => dialogB.locator('.target-file').count(), 'B previews');
    await draw(a, 'Lidar');
    await previewAndApply(a, artifacts, '13-two-windows', { file: 'drone.sysml', preview: 'part def Lidar;' });
    await dialogB.getByRole('button', { name: 'Apply' }).click();
    await until(() => dialogB.getByText('the change was worked out again').count(), 'B plans again and shows the new preview');
    await artifacts.shot(b, '13-two-windows', 'replanned', 'the new preview in the second window');
    // The model lock held by another program: Apply says so and works
    // once it is released.
    const lock = await holdModelLock(build, engine.modelDir);
    try {
      await dialogB.getByRole('button', { name: 'Apply' }).click();
      // The engine waits up to 30 s for the lock before it says so.
      await until(() => dialogB.getByText('another window or program is writing this model').count(), 'the busy model is shown');
    } finally {
      await lock.release();
    }
    await dialogB.getByRole('button', { name: 'Apply' }).click();
    await until(async () => (await dialogB.count()) === 0, 'B applies after the release');
    const text = readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8');
    check(text.includes('part def Lidar;') && text.includes('part def Gimbal;'), `both changes are kept:\n${text}`);
  }, { expected: [/status of 409/] });

  await scenario('6-create-element-and-7-relation', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Drone');
    await openCreate(page);
    await page.locator('.tile[data-capability="part-definition"]').click();
    const at = await freePointIn(page, 'Drone');
    await page.mouse.click(at.x, at.y);
    await keepDraft(page, { Name: 'Camera' });
    const draft = page.locator('g.draft-box');
    await until(() => draft.count(), 'the draft is drawn');
    const placed = { x: Number(await draft.getAttribute('data-x')), y: Number(await draft.getAttribute('data-y')) };
    await artifacts.shot(page, '6-create', 'draft', 'a drawn part definition, not yet written');
    // A reload keeps the draft.
    await page.reload();
    await diagramReady(page, 'Drone::Drone');
    await until(() => page.locator('g.draft-box').count(), 'the draft survives a reload');
    const droneFile = join(engine.modelDir, 'drone.sysml');
    const original = readFileSync(droneFile);
    await previewAndApply(page, artifacts, '6-create', { file: 'drone.sysml', preview: 'part def Camera;' });
    const text = readFileSync(droneFile, 'utf8');
    const camera = text.indexOf('part def Camera;');
    check(camera > 0 && camera < text.lastIndexOf('}'), `drone.sysml holds Camera inside Drone:\n${text}`);
    await diagramReady(page, 'Drone::Camera');
    check((await page.locator('g.draft-box').count()) === 0, 'the draft is gone once applied');
    const rendering = join(engine.modelDir, 'Rendering', 'default.dazuzavuvarovi');
    await until(() => readText(rendering).includes('Drone::Camera'), 'the arrangement holds Drone::Camera');
    const applied = readFileSync(droneFile);
    const appliedPlace = await placeOf(engine, 'Drone::Camera');

    // Undo takes back the text and the place; Redo puts both back.
    const undo = page.locator('.undo-redo button', { hasText: 'Undo' });
    const redo = page.locator('.undo-redo button', { hasText: 'Redo' });
    check((await undo.getAttribute('title')) === 'Undo: Add Part definition Camera', `the Undo button names the change: ${await undo.getAttribute('title')}`);
    check(await redo.isDisabled(), 'Redo is disabled after Apply');
    await undo.click();
    await until(async () => (await revision(engine, droneFile)) === sha256(original), 'undo gives back the file as it was, by its digest');
    check(readFileSync(droneFile).equals(original), 'undo restores drone.sysml byte for byte');
    await until(async () => (await placeOf(engine, 'Drone::Camera')) === undefined, 'undo drops the place of Camera');
    check(!readText(rendering).includes('Drone::Camera'), 'the arrangement file no longer names Drone::Camera');
    await until(async () => (await box(page, 'Drone::Camera').count()) === 0, 'the Camera box is gone');
    await until(async () => (await undo.isDisabled()) && !(await redo.isDisabled()), 'Undo off and Redo on after the undo');
    await artifacts.shot(page, '6-create', 'undone', 'Camera undone');
    check((await redo.getAttribute('title')) === 'Redo: Add Part definition Camera', 'the Redo button names the change');
    await redo.click();
    await until(async () => (await revision(engine, droneFile)) === sha256(applied), 'redo writes the change again, by its digest');
    check(readFileSync(droneFile).equals(applied), 'redo restores drone.sysml byte for byte');
    await until(async () => JSON.stringify(await placeOf(engine, 'Drone::Camera')) === JSON.stringify(appliedPlace), 'redo puts the place of Camera back');
    await diagramReady(page, 'Drone::Camera');
    await until(async () => !(await undo.isDisabled()) && (await redo.isDisabled()), 'Undo on and Redo off after the redo');
    await page.reload();
    await diagramReady(page, 'Drone::Camera');
    const after = await boxPlace(page, 'Drone::Camera');
    check(Math.abs(after.x - placed.x) <= 0.5 && Math.abs(after.y - placed.y) <= 0.5, `Camera sits where it was placed: ${JSON.stringify(after)} vs ${JSON.stringify(placed)}`);
    await artifacts.shot(page, '6-create', 'applied', 'Camera written and placed');

    // A composition from the part definition Drone to Camera.
    await openCreate(page);
    await page.locator('.tile[data-capability="composition"]').click();
    const form = page.getByRole('dialog');
    await form.getByLabel('From').selectOption({ value: 'Drone::Drone\n' });
    await form.getByLabel('To').selectOption({ value: 'Drone::Camera\n' });
    await form.getByRole('button', { name: 'Keep draft' }).click();
    await until(() => page.locator('g.draft-edge').count(), 'the drawn relation');
    await previewAndApply(page, artifacts, '7-relation', { file: 'drone.sysml' });
    const composed = readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8');
    const body = composed.slice(composed.indexOf('part def Drone {'), composed.indexOf('requirement def Endurance'));
    check(/part \w+ : Camera;/.test(body), `part def Drone holds a Camera member:\n${composed}`);
    await until(() => page.locator('g.edge[aria-label="composition from Drone to Camera"]').count(), 'the composition is drawn');
    await artifacts.shot(page, '7-relation', 'applied', 'the composition drawn');
  });

  await scenario('8-ibd-connection', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=ibd:Drone`);
    await diagramReady(page, 'ibd::Drone::battery');
    await openCreate(page);
    await page.locator('.tile[data-capability="connection"]').click();
    const form = page.getByRole('dialog');
    await form.getByLabel('From').selectOption({ label: 'battery : Battery.supply' });
    await form.getByLabel('To').selectOption({ label: 'motors : Motor.drive' });
    await form.getByRole('button', { name: 'Keep draft' }).click();
    await previewAndApply(page, artifacts, '8-ibd', { file: 'drone.sysml', preview: 'connect battery.supply to motors.drive;' });
    const text = readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8');
    const body = text.slice(text.indexOf('part def Drone {'), text.indexOf('requirement def Endurance'));
    check(body.includes('connect battery.supply to motors.drive;'), `part def Drone holds the connection:\n${text}`);
    await until(async () => (await page.$$eval('g.edge', (els) => els.filter((e) => e.getAttribute('aria-label') === 'connection from battery : Battery to motors : Motor').length)) > 0, 'the connector is drawn');
    await artifacts.shot(page, '8-ibd', 'applied', 'the new connector');
  });

  await scenario('9-state', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=behaviour.sysml&d=state:Behaviour::FlightModes`);
    await diagramReady(page, 'Behaviour::FlightModes::flying');
    await openCreate(page);
    await page.locator('.tile[data-capability="state"]').click();
    const b = await box(page, 'Behaviour::FlightModes::flying').boundingBox();
    await page.mouse.click(b.x + b.width + 160, b.y + b.height / 2);
    await keepDraft(page, { Name: 'hovering' });
    await page.locator('.tile[data-capability="transition"]').click();
    const form = page.getByRole('dialog');
    await form.getByLabel('From').selectOption({ value: 'Behaviour::FlightModes::flying\n' });
    await form.getByLabel('To').selectOption({ label: 'State hovering' });
    await form.getByLabel('Name').fill('hover');
    await form.getByRole('button', { name: 'Keep draft' }).click();
    await previewAndApply(page, artifacts, '9-state', { file: 'behaviour.sysml', preview: 'state hovering;' });
    const text = readFileSync(join(engine.modelDir, 'behaviour.sysml'), 'utf8');
    check(text.includes('state hovering;') && text.includes('transition hover first flying then hovering;'), `behaviour.sysml holds the state and transition:\n${text}`);
    await diagramReady(page, 'Behaviour::FlightModes::hovering');
    await until(() => page.locator('g.edge[aria-label="transition from flying to hovering"]').count(), 'the transition is drawn');
    await artifacts.shot(page, '9-state', 'applied', 'the new state and transition');
  });

  await scenario('10-rename', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=parts.sysml&d=general`);
    await diagramReady(page, 'Parts::Battery');
    // A saved place, so that keeping it means something.
    await drag(page, 'Parts::Battery', 60, 40);
    await until(() => readText(join(engine.modelDir, 'Rendering', 'default.dazuzavuvarovi')).includes('Parts::Battery'), 'the arrangement holds Battery');
    const before = await boxPlace(page, 'Parts::Battery');
    await box(page, 'Parts::Battery').click();
    await page.locator('svg.diagram').focus();
    await page.keyboard.press('F2');
    const ask = page.getByRole('dialog', { name: 'Rename Battery' });
    await until(() => ask.count(), 'the rename dialog');
    await ask.getByLabel('New name').fill('PowerPack');
    await ask.getByRole('button', { name: 'Preview…' }).click();
    const dialog = page.getByRole('dialog');
    await until(() => dialog.locator('.target-file').count(), 'the preview');
    check((await previewText(dialog)).includes('rename Battery to PowerPack'), 'the preview names the rename');
    // Both files the rename writes: the declaring one, and drone.sysml with
    // the two lines that use Battery.
    check((await dialog.locator('.target-file').textContent()) === 'parts.sysml', 'the preview writes parts.sysml');
    await until(() => dialog.locator('.also-file').count(), 'the other files the rename writes');
    const also = await dialog.locator('.also-writes').textContent();
    check(also.includes('Also rewrites references in: drone.sysml (2 lines)'), `the preview names drone.sysml and its two lines: ${also}`);
    const lines = await dialog.locator('.reference-lines').textContent();
    check(lines.includes('drone.sysml:8  part battery : Battery;') && lines.includes('drone.sysml:21  part spare : Battery;'), `the lines read as text: ${lines}`);
    await artifacts.shot(page, '10-rename', 'preview', 'the rename preview');
    const droneBefore = readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8');
    const partsBefore = readFileSync(join(engine.modelDir, 'parts.sysml'));
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await until(async () => (await dialog.count()) === 0, 'applied');
    check(readFileSync(join(engine.modelDir, 'parts.sysml'), 'utf8').includes('part def PowerPack'), 'parts.sysml declares PowerPack');
    const droneAfter = readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8');
    check(droneAfter !== droneBefore && droneAfter.includes('PowerPack'), `drone.sysml follows the rename:\n${droneAfter}`);
    await diagramReady(page, 'Parts::PowerPack');
    const after = await boxPlace(page, 'Parts::PowerPack');
    check(Math.abs(after.x - before.x) <= 0.5 && Math.abs(after.y - before.y) <= 0.5, `the box keeps its place: ${JSON.stringify(after)} vs ${JSON.stringify(before)}`);
    // Undo takes the rename back in both files, and the box keeps its place
    // under its old name; Redo renames again.
    const partsAfter = readFileSync(join(engine.modelDir, 'parts.sysml'));
    const undo = page.locator('.undo-redo button', { hasText: 'Undo' });
    check((await undo.getAttribute('title')) === 'Undo: Rename Battery to PowerPack', `Undo names the rename: ${await undo.getAttribute('title')}`);
    await until(async () => (await page.locator('.save-status').textContent()).includes('Applied: '), 'the applied note before the undo');
    await undo.click();
    await until(() => readFileSync(join(engine.modelDir, 'parts.sysml')).equals(partsBefore), 'undo gives parts.sysml back byte for byte');
    await until(async () => !(await page.locator('.save-status').textContent()).includes('Applied: '), 'the applied note goes with the undo');
    // The files are replaced one after the other: the second may follow a
    // moment after the first.
    await until(() => readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8') === droneBefore, 'undo gives drone.sysml back too');
    await diagramReady(page, 'Parts::Battery');
    const back = await boxPlace(page, 'Parts::Battery');
    check(Math.abs(back.x - before.x) <= 0.5 && Math.abs(back.y - before.y) <= 0.5, `Battery keeps its place after the undo: ${JSON.stringify(back)} vs ${JSON.stringify(before)}`);
    await page.locator('.undo-redo button', { hasText: 'Redo' }).click();
    await until(() => readFileSync(join(engine.modelDir, 'parts.sysml')).equals(partsAfter), 'redo renames again');
    await until(() => readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8') === droneAfter, 'redo changes drone.sysml again');
    await diagramReady(page, 'Parts::PowerPack');
    await page.goto(`${engine.url}/?file=drone.sysml&d=ibd:Drone`);
    await diagramReady(page, 'ibd::Drone::battery');
    await artifacts.shot(page, '10-rename', 'ibd', 'the internal structure still opens');
  });

  await scenario('11-delete-refused', 'drone', async ({ engine, open }) => {
    const digests = () => Object.fromEntries(readdirSync(engine.modelDir).filter((f) => f.endsWith('.sysml')).map((f) => [f, createHash('sha256').update(readFileSync(join(engine.modelDir, f))).digest('hex')]));
    const before = digests();
    const page = await open();
    await page.goto(`${engine.url}/?file=parts.sysml&d=general`);
    await diagramReady(page, 'Parts::Frame');
    await box(page, 'Parts::Frame').click();
    await until(async () => (await box(page, 'Parts::Frame').getAttribute('aria-pressed')) === 'true', 'Frame selected');
    // The Delete key asks for the selected box.
    await page.locator('svg.diagram').focus();
    await page.keyboard.press('Delete');
    const dialog = page.getByRole('dialog');
    await until(() => dialog.locator('.refusal').count(), 'the refusal');
    const said = await dialog.locator('.refusal').textContent();
    check(said.includes('Frame') && said.includes('Kavor cannot delete Frame while the model still names it') && said.includes('Nothing was written'), `the engine's sentence names Frame and says nothing was written: ${said}`);
    check((await dialog.getByRole('button', { name: 'Apply', exact: true }).count()) === 0, 'a refused change offers no Apply');
    await artifacts.shot(page, '11-delete', 'refused', 'the refused delete');
    check(JSON.stringify(digests()) === JSON.stringify(before), 'no file changed');
  }, { expected: [/status of 409/] });

  // Selecting a box shows its commands at once: nothing else (the palette,
  // F2) has to have loaded them first.
  await scenario('selection-commands', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=parts.sysml&d=general`);
    await diagramReady(page, 'Parts::Battery');
    await box(page, 'Parts::Battery').click();
    const commands = page.getByRole('group', { name: 'Change the model' });
    for (const name of ['Rename…', 'Delete', 'Move into…']) await until(() => commands.getByRole('button', { name, exact: true }).count(), `${name} shows for the selected box`);
  });

  await scenario('sequence-and-table', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=behaviour.sysml&d=sequence:Behaviour::Handover`);
    await until(() => page.getByRole('button', { name: 'Create', exact: true }).count(), 'the sequence');
    await openCreate(page);
    await page.locator('.tile[data-capability="message"]').click();
    const form = page.getByRole('dialog');
    await form.getByLabel('From').selectOption({ label: 'drone' });
    await form.getByLabel('To').selectOption({ label: 'base' });
    await form.getByLabel('Name').fill('ack');
    await form.getByRole('button', { name: 'Keep draft' }).click();
    await previewAndApply(page, artifacts, 'sequence', { file: 'behaviour.sysml', preview: 'message ack from drone to base;' });
    const text = readFileSync(join(engine.modelDir, 'behaviour.sysml'), 'utf8');
    const body = text.slice(text.indexOf('occurrence def Handover'));
    check(body.includes('message ack from drone to base;'), `Handover holds the message:\n${text}`);
    await page.goto(`${engine.url}/?file=drone.sysml&d=table`);
    await until(() => page.getByRole('button', { name: 'Create', exact: true }).count(), 'the table');
    await openCreate(page);
    await page.locator('.tile[data-capability="requirement-row"]').click();
    await keepDraft(page, { Name: 'Range' });
    await previewAndApply(page, artifacts, 'table', { file: 'drone.sysml', preview: 'requirement def Range;' });
    check(readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8').includes('requirement def Range;'), 'drone.sysml holds the new row');
  });

  // A relation declared in the source is drawn with it behind its edge, so
  // it can get new ends; Alt+drag moves an element into another.
  await scenario('reconnect-and-move', 'links', async ({ engine, open }) => {
    const file = join(engine.modelDir, 'links.sysml');
    const page = await open();
    await page.goto(`${engine.url}/?file=links.sysml&d=general`);
    await diagramReady(page, 'Links::Propeller');
    await until(() => page.locator('g.edge[aria-label="association from Controller to Battery"]').count(), 'the connection definition is drawn');
    await openCreate(page);
    const reconnect = page.getByRole('button', { name: 'Reconnect…' });
    await reconnect.click();
    await checkDialogKeys(page, 'reconnect', { first: '#reconnect-edge', opener: reconnect });
    await reconnect.click();
    const form = page.getByRole('dialog', { name: 'Reconnect a relation' });
    await form.getByLabel('Relation').selectOption({ label: 'Power (Controller → Battery)' });
    await form.getByLabel('From').selectOption({ value: 'Links::Controller\n' });
    await form.getByLabel('To').selectOption({ value: 'Links::Motor\n' });
    await form.getByRole('button', { name: 'Preview…' }).click();
    const preview = page.getByRole('dialog');
    await until(() => preview.locator('.target-file').count(), 'the reconnect preview');
    check((await preview.locator('.target-file').textContent()) === 'links.sysml', 'the preview names links.sysml');
    await artifacts.shot(page, 'reconnect', 'preview', 'the reconnect preview');
    await preview.getByRole('button', { name: 'Apply' }).click();
    await until(async () => (await preview.count()) === 0, 'the reconnect is applied');
    const reconnected = readFileSync(file, 'utf8');
    // The definition keeps its name and the end that stays keeps its own.
    check(/connection def Power \{\s*end controller : Controller;\s*end \w+ : Motor;\s*\}/.test(reconnected) && !reconnected.includes(': Battery'), `Power joins Controller and Motor:\n${reconnected}`);
    await until(() => page.locator('g.edge[aria-label="association from Controller to Motor"]').count(), 'the reconnected definition is drawn');
    check((await page.locator('g.edge[aria-label="association from Controller to Battery"]').count()) === 0, 'the old end is gone');
    await artifacts.shot(page, 'reconnect', 'applied', 'the connection reconnected');

    // Dragging the edge's end from Motor onto Battery reconnects it back.
    const handle = page.locator('g.edge[aria-label="association from Controller to Motor"] circle.edge-end[data-end="target"]');
    await until(() => handle.count(), 'the end can be dragged');
    const h = await handle.boundingBox();
    const onto = await box(page, 'Links::Battery').boundingBox();
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(h.x + h.width / 2 + ((onto.x + onto.width / 2 - h.x - h.width / 2) * i) / 5, h.y + h.height / 2 + ((onto.y + onto.height / 2 - h.y - h.height / 2) * i) / 5);
    await page.mouse.up();
    await until(() => preview.locator('.target-file').count(), 'the preview of the dragged end');
    check(readFileSync(file, 'utf8') === reconnected, 'the drop alone writes nothing');
    await preview.getByRole('button', { name: 'Apply' }).click();
    await until(async () => (await preview.count()) === 0, 'the dragged end is applied');
    const dragged = readFileSync(file, 'utf8');
    check(/connection def Power \{\s*end controller : Controller;\s*end \w+ : Battery;\s*\}/.test(dragged) && !dragged.includes(': Motor'), `Power joins Controller and Battery again:\n${dragged}`);
    await until(() => page.locator('g.edge[aria-label="association from Controller to Battery"]').count(), 'the edge follows its dragged end');

    // Alt+drag Propeller into the package Spares.
    const before = readFileSync(file);
    const into = await freePointIn(page, 'Links::Spares');
    const from = await box(page, 'Links::Propeller').boundingBox();
    await page.keyboard.down('Alt');
    await page.mouse.move(from.x + 20, from.y + 10);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(from.x + 20 + ((into.x - from.x - 20) * i) / 5, from.y + 10 + ((into.y - from.y - 10) * i) / 5);
    await page.mouse.up();
    await page.keyboard.up('Alt');
    const ask = page.getByRole('dialog', { name: 'Move Propeller into…' });
    await until(() => ask.count(), 'the move dialog');
    check((await ask.getByLabel('New owner').inputValue()) === 'Links::Spares', 'the drop names Spares as the new owner');
    check(readFileSync(file).equals(before), 'the drop alone writes nothing');
    await ask.getByRole('button', { name: 'Preview…' }).click();
    await until(() => preview.locator('.target-file').count(), 'the move preview');
    await preview.getByRole('button', { name: 'Apply' }).click();
    await until(async () => (await preview.count()) === 0, 'the move is applied');
    const moved = readFileSync(file, 'utf8');
    const spares = moved.slice(moved.indexOf('package Spares'));
    check(spares.includes('part def Propeller;') && moved.indexOf('part def Propeller;') > moved.indexOf('package Spares'), `Propeller is declared inside Spares:\n${moved}`);
    await diagramReady(page, 'Links::Spares::Propeller');
    await artifacts.shot(page, 'move', 'applied', 'Propeller moved into Spares');

    // The move is this window's last step: Undo takes it back, Redo puts it
    // forward again, byte for byte.
    const after = readFileSync(file);
    const undo = page.locator('.undo-redo button', { hasText: 'Undo' });
    const redo = page.locator('.undo-redo button', { hasText: 'Redo' });
    check((await undo.getAttribute('title')) === 'Undo: Move Propeller into Spares', `Undo names the move: ${await undo.getAttribute('title')}`);
    await undo.click();
    await until(async () => (await revision(engine, file)) === sha256(before), 'undo gives back the file before the move');
    check(readFileSync(file).equals(before), 'undo restores links.sysml byte for byte');
    await diagramReady(page, 'Links::Propeller');
    await redo.click();
    await until(async () => (await revision(engine, file)) === sha256(after), 'redo moves it again');
    check(readFileSync(file).equals(after), 'redo restores links.sysml byte for byte');
    await diagramReady(page, 'Links::Spares::Propeller');
  });

  await scenario('12-refused-capabilities', 'drone', async ({ engine, open }) => {
    const page = await open();
    const diagrams = [
      ['drone.sysml&d=general', 'Drone::Drone'],
      ['drone.sysml&d=ibd:Drone', 'ibd::Drone::battery'],
      ['behaviour.sysml&d=state:Behaviour::FlightModes', 'Behaviour::FlightModes::flying'],
      ['behaviour.sysml&d=activity:Behaviour::Deliver', 'Behaviour::Deliver::load'],
    ];
    for (const [where, id] of diagrams) {
      await page.goto(`${engine.url}/?file=${where}`);
      await diagramReady(page, id);
      await openCreate(page);
      const offered = await page.$$eval('.tile', (els) => els.map((e) => e.getAttribute('data-capability')));
      const bad = offered.filter((c) => refused.includes(c));
      check(bad.length === 0, `${where} offers refused capabilities: ${bad.join(', ')}`);
    }
  });

  await scenario('14-model-actions', 'drone', async ({ engine, open }) => {
    // A project folder with one loose model file and no manifest.
    const loose = mkdtempSync(join(tmpdir(), 'kavor-loose-'));
    const folder = join(loose, 'loose');
    mkdirSync(folder);
    writeFileSync(join(folder, 'lamp.sysml'), 'package Lamp {\n    part def Bulb;\n    state def Power {\n        entry; then off;\n        state off;\n        state on;\n        transition first off then on;\n    }\n}\n');
    try {
      const opened = await fetch(`${engine.url}/api/project`, { method: 'POST', headers: { 'Content-Type': 'application/json', Origin: engine.url }, body: JSON.stringify({ path: folder }) });
      check(opened.status === 200, `the loose folder opens (${opened.status})`);
      const page = await open();
      await page.goto(engine.url);
      await until(() => page.getByRole('button', { name: 'Make this folder a model' }).count(), 'the offer to make a model');
      await page.getByRole('button', { name: 'Make this folder a model' }).click();
      await page.getByLabel('Model name').fill('Lamp');
      await page.getByRole('button', { name: 'Make model' }).click();
      await until(() => page.locator('[role="treeitem"][data-label="Lamp"]').count(), 'the tree shows the package');
      check(readText(join(folder, 'kavor.manifest.json')).includes('"Lamp"'), 'the manifest names the model');
      await page.goto(`${engine.url}/?file=lamp.sysml&d=state:Lamp::Power`);
      await diagramReady(page, 'Lamp::Power::off');
      await page.getByRole('button', { name: 'Set as home' }).click();
      await until(() => readText(join(folder, 'kavor.manifest.json')).includes('"lens": "state"') || readText(join(folder, 'kavor.manifest.json')).includes('"lens":"state"'), 'the manifest holds the home');
      // The new model opens where its last window was, which is here the
      // home. This window's place is saved a moment after the click, or as
      // the page goes away: reopened before then, the leaving page's save
      // can land after the new page has read the older place.
      const kept = () => fetch(`${engine.url}/api/session?file=${encodeURIComponent(join(folder, 'lamp.sysml'))}`).then((r) => r.json());
      await until(async () => (await kept()).session?.diagram === 'state:Lamp::Power', "this window's place is kept");
      await page.goto(engine.url);
      await diagramReady(page, 'Lamp::Power::off');
      check(new URL(page.url()).searchParams.get('d') === 'state:Lamp::Power', `the model opens on its home: ${page.url()}`);
      await artifacts.shot(page, '14-model-actions', 'home', 'the model opens on its home');
    } finally {
      rmSync(loose, { recursive: true, force: true });
    }
  });

  await scenario('15-keyboard', 'drone', async ({ engine, open }) => {
    const page = await open();
    await page.goto(`${engine.url}/?file=drone.sysml&d=general`);
    await diagramReady(page, 'Drone::Drone');
    await openCreate(page);
    // The palette is reached with Tab, and Enter places the element in the
    // middle of what the canvas shows.
    const tile = page.locator('.tile[data-capability="part-definition"]');
    await tile.focus();
    const middle = await page.locator('svg.diagram').boundingBox();
    await page.keyboard.press('Enter');
    await until(() => page.getByRole('dialog').count(), 'the properties form');
    // Typed before the form takes the focus, the keys would reach the tile:
    // its Enter would place a second draft.
    await until(() => page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null), 'the form has the focus');
    await page.keyboard.type('Gimbal');
    await page.keyboard.press('Enter');
    await until(() => page.locator('g.draft-box').count(), 'the draft placed from the keyboard');
    // The bar of drafts that opens above the canvas moves it down without
    // moving its view: the draft sits where the middle was when placed.
    const shown = await page.locator('svg.diagram').boundingBox();
    const placed = await page.locator('g.draft-box rect.draft-shape').boundingBox();
    const off = [placed.x + placed.width / 2 - (shown.x + middle.width / 2), placed.y + placed.height / 2 - (shown.y + middle.height / 2)];
    check(Math.abs(off[0]) <= 2 && Math.abs(off[1]) <= 2, `the draft sits in the middle of what the canvas shows (off by ${off.join(', ')})`);
    await page.getByRole('button', { name: 'Preview and apply…' }).focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog');
    await until(() => dialog.locator('.target-file').count(), 'the preview');
    const problems = await accessibilityProblems(page, '[role="dialog"]');
    check(problems.length === 0, `the preview dialog: ${problems.join('; ')}`);
    // The text to be written is shown read-only, in the language's colours.
    const written = dialog.locator('.preview-text .cm-content');
    check((await written.getAttribute('contenteditable')) === 'false', 'the preview text cannot be edited');
    check((await written.getAttribute('aria-label')) === 'Text that will be written', 'the preview text is named for screen readers');
    check((await written.locator('.cm-line span', { hasText: /^part$/ }).count()) > 0, 'the keyword of the preview is highlighted');
    await dialog.getByRole('button', { name: 'Back to drawing' }).press('Enter');
    await until(async () => (await dialog.count()) === 0, 'back to drawing');
    check((await page.locator('g.draft-box').count()) === 1, 'the draft is kept');
    // F2 on a selected box asks for the new name.
    await box(page, 'Drone::Endurance').click();
    await page.locator('svg.diagram').focus();
    await page.keyboard.press('F2');
    await until(() => page.getByRole('dialog', { name: 'Rename Endurance' }).count(), 'the rename dialog');
    await until(() => page.evaluate(() => document.activeElement?.id === 'new-name'), 'the new name has the focus');
    await page.keyboard.press('Escape');
    await until(async () => (await page.getByRole('dialog').count()) === 0, 'the rename dialog closes');
    // Del previews the deletion; only Apply writes it.
    const before = readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8');
    await box(page, 'Drone::spare').click();
    await page.locator('svg.diagram').focus();
    await page.keyboard.press('Delete');
    const preview = page.getByRole('dialog', { name: 'Delete spare' });
    await until(() => preview.locator('.target-file').count(), 'the delete preview');
    check((await previewText(preview)).includes('delete spare'), 'the preview names the deletion');
    check(readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8') === before, 'nothing is written before Apply');
    await preview.getByRole('button', { name: 'Apply' }).focus();
    await page.keyboard.press('Enter');
    await until(() => !readFileSync(join(engine.modelDir, 'drone.sysml'), 'utf8').includes('part spare'), 'the deletion is written');
    await artifacts.shot(page, '15-keyboard', 'delete', 'the deletion applied');
  });
}
