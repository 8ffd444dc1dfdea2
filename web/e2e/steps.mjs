// Steps the end-to-end scenarios share: waiting, checking, and finding,
// placing and dragging boxes on the drawn diagram.

export function check(cond, what) {
  if (!cond) throw new Error(what);
}
export async function until(fn, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await Promise.resolve().then(fn).catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}
export const box = (page, id) => page.locator(`g.box[data-id="${id}"]`);
export const boxIds = (page) => page.$$eval('g.box', (els) => els.map((e) => e.getAttribute('data-id')));
export const boxPlace = (page, id) => box(page, id).evaluate((e) => ({ x: Number(e.getAttribute('data-x')), y: Number(e.getAttribute('data-y')) }));
export const scale = (page) => page.$eval('svg.diagram', (e) => Number(e.getAttribute('data-scale')));

// A box is drawn before the automatic layout answers; a scenario goes on
// once the layout has placed it (or given up), so places it reads stay.
export async function diagramReady(page, id) {
  await until(async () => (await box(page, id).count()) > 0, `box ${id} drawn`, 20000);
  await until(async () => (await page.locator('.diagram-view[data-layout="pending"]').count()) === 0, `the layout of the diagram with ${id} answered`, 20000);
}

export async function drag(page, id, dx, dy) {
  const b = await box(page, id).boundingBox();
  const x = b.x + 20;
  const y = b.y + 10;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(x + (dx * i) / 5, y + (dy * i) / 5);
  await page.mouse.up();
}
