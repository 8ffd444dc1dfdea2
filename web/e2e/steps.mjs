// Steps the end-to-end scenarios share: waiting, checking, and finding,
// placing and dragging boxes on the drawn diagram.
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
    const v = await Promise.resolve().then(fn).catch(() => undefined);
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
