// Steps the end-to-end scenarios share: waiting, checking, and finding,
// placing and dragging boxes on the drawn diagram.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runningScenario } from './harness.mjs';

export function check(cond, what) {
  if (!cond) throw new Error(what);
}
// Polls `fn` until it answers truthy. There is no bound of its own: the
// scenario's one overall bound ends the wait, and the failure names `what`.
export async function until(fn, what) {
  const scenario = runningScenario.getStore();
  if (scenario) scenario.waiting = what;
  for (;;) {
    // A step that threw (a click that found no box to click) is tried
    // again; the last such error is named if the wait times out.
    let failed;
    const v = await Promise.resolve()
      .then(fn)
      .catch((e) => {
        failed = e;
        return undefined;
      });
    if (scenario) scenario.lastError = failed;
    if (v) {
      if (scenario?.waiting === what) scenario.waiting = '';
      return v;
    }
    if (scenario && (scenario.over || Date.now() > scenario.deadline)) throw new Error(`timed out after ${scenario.bound} s: ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Resolves once the page has drawn two frames: what the last input did is
// on the screen (or was never going to be).
export function framesDrawn(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
}
export const box = (page, id) => page.locator(`g.box[data-id="${id}"]`);
export const boxIds = (page) => page.$$eval('g.box', (els) => els.map((e) => e.getAttribute('data-id')));
export const boxPlace = (page, id) => box(page, id).evaluate((e) => ({ x: Number(e.getAttribute('data-x')), y: Number(e.getAttribute('data-y')) }));
export const scale = (page) => page.$eval('svg.diagram', (e) => Number(e.getAttribute('data-scale')));

// A box is drawn before the automatic layout answers; a scenario goes on
// once the layout has placed it (or given up), so places it reads stay.
export async function diagramReady(page, id) {
  await until(async () => (await box(page, id).count()) > 0, `box ${id} drawn`);
  await until(async () => (await page.locator('.diagram-view[data-layout="pending"]').count()) === 0, `the layout of the diagram with ${id} answered`);
}

// `beforeRelease`: what to check while the pointer is still down.
export async function drag(page, id, dx, dy, beforeRelease) {
  const b = await box(page, id).boundingBox();
  const x = b.x + 20;
  const y = b.y + 10;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(x + (dx * i) / 5, y + (dy * i) / 5);
  await beforeRelease?.();
  await page.mouse.up();
}

// The kinds of dialog the page has, as listed in its one dialog component.
export function dialogKinds() {
  const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../src/ui/Dialog.tsx'), 'utf8');
  const list = /DIALOG_KINDS = \[([^\]]*)\]/.exec(source)?.[1] ?? '';
  return [...list.matchAll(/'([a-z-]+)'/g)].map((m) => m[1]);
}

// The keys of an open dialog of `kind`: focus is inside it, on `first`
// (a selector) when given; Tab and Shift+Tab stay inside and come round;
// Escape closes it (unless `closes` is false) and gives focus back to
// `opener` (a locator). Answers the element focus went to on open.
// `ready`: a selector inside the dialog that shows it has its content (a
// preview once the engine answered).
export async function checkDialogKeys(page, kind, { first, ready, opener, closes = true } = {}) {
  const dialog = page.locator(`.dialog[data-dialog="${kind}"]`);
  await until(() => dialog.count(), `the ${kind} dialog`);
  if (ready) await until(() => dialog.locator(ready).count(), `the ${kind} dialog's content`);
  await framesDrawn(page);
  const focusIn = () => dialog.evaluate((d) => d.contains(document.activeElement));
  check(await focusIn(), `the ${kind} dialog took focus: it is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120))}`);
  const start = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120));
  if (first) check(await dialog.locator(first).evaluate((e) => e === document.activeElement), `the ${kind} dialog focuses ${first} on open, not ${start}`);
  const count = await dialog.evaluate((d) =>
    [...d.querySelectorAll('button, input, select, textarea, a[href], [contenteditable="true"], [tabindex]:not([tabindex="-1"])')].filter((e) => !e.disabled && e.getClientRects().length > 0 && !e.closest('[hidden], [inert]')).length,
  );
  // Where each Tab went, named in a failure.
  const went = [];
  for (let i = 1; i <= count; i++) {
    await page.keyboard.press('Tab');
    check(await focusIn(), `Tab ${i} of ${count} left the ${kind} dialog`);
    went.push(await page.evaluate(() => `${document.activeElement?.tagName.toLowerCase()} ${document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent.slice(0, 30)}`));
  }
  const after = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120));
  check(after === start, `${count} Tabs come round to where the ${kind} dialog started: ${after} vs ${start} (the Tabs went to: ${went.join(' | ')})`);
  await page.keyboard.press('Shift+Tab');
  check(await focusIn(), `Shift+Tab left the ${kind} dialog`);
  await page.keyboard.press('Tab');
  if (!closes) return start;
  await page.keyboard.press('Escape');
  await until(async () => (await dialog.count()) === 0, `Escape closes the ${kind} dialog`);
  if (opener) await until(() => opener.evaluate((e) => e === document.activeElement), `focus goes back from the ${kind} dialog to where it was`);
  return start;
}
