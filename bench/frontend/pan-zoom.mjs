#!/usr/bin/env node
// How smoothly the web front end pans and zooms a whole model of 1,480
// boxes (40 packages of 36 definitions, in four files, each definition
// owning a part typed by the next), in Debian's Chromium.
//
//   node bench/frontend/pan-zoom.mjs [build folder]   (default build/dev)
//
// Targets (p95 over 5 runs, on a quiet machine):
//   frame time while panning by dragging empty space   <= 50 ms
//   frame time while zooming with the wheel            <= 50 ms
// and Fit shows every box of the model inside the canvas.
// It prints each measure with its target and exits 1 when one is missed.
// A gesture moves the drawing as one picture and draws it again at the
// new view once it ends (at the release; 200 ms after the last wheel
// step): the frames of that drawing are printed too, without a target.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build, chromiumFor, harness } from './common.mjs';

const chromium = chromiumFor('pan-zoom');

// KAVOR_BENCH_RUNS sets fewer runs for a quick look; the targets hold for 5.
const RUNS = Number(process.env.KAVOR_BENCH_RUNS) || 5;
const FILES = 4;
const PACKAGES = 10;
const DEFINITIONS = 36;
const BOXES = FILES * PACKAGES * (DEFINITIONS + 1);

function generate() {
  const dir = join(mkdtempSync(join(tmpdir(), 'kavor-bench-')), 'whole');
  mkdirSync(dir);
  for (let f = 0; f < FILES; f++) {
    const lines = [];
    for (let p = 0; p < PACKAGES; p++) {
      lines.push(`package F${f}P${p} {`);
      for (let d = 0; d < DEFINITIONS; d++) {
        const next = `D${(d + 1) % DEFINITIONS}`;
        lines.push(`    part def D${d} {`, `        part p${d} : ${next};`, `        attribute a${d} = ${d};`, '    }');
      }
      lines.push('}');
    }
    writeFileSync(join(dir, `f${f}.sysml`), `${lines.join('\n')}\n`);
  }
  writeFileSync(join(dir, 'kavor.manifest.json'), JSON.stringify({ modelName: 'Whole', version: '1.0', entryPackage: 'F0P0', rootFile: 'f0.sysml' }));
  return dir;
}

const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

const engine = await harness.startEngine(build, generate());
const browser = await harness.launchBrowser(chromium);
const target = `${engine.url}/?file=f0.sysml&d=model`;

// Frame times the page sees from now until `stop` is called.
const startFrames = () => {
  const w = window;
  w.__frames = [];
  let last = performance.now();
  const tick = (t) => {
    w.__frames.push(t - last);
    last = t;
    w.__raf = requestAnimationFrame(tick);
  };
  w.__raf = requestAnimationFrame(tick);
};
const stopFrames = () => (cancelAnimationFrame(window.__raf), window.__frames.slice(1));

let failed = false;
const report = (what, ms, limit) => {
  const ok = ms <= limit;
  failed ||= !ok;
  console.log(`${ok ? 'ok  ' : 'MISS'} ${what}: ${Math.round(ms)} ms (target ${limit} ms)`);
};

try {
  const pan = [];
  const zoom = [];
  const settling = [];
  // The frames from the end of a gesture until the drawing is drawn at its
  // view, without the gesture's transform.
  const settled = async (page) => {
    await page.evaluate(startFrames);
    await page.waitForFunction(() => !document.querySelector('svg.diagram').style.transform, undefined, { polling: 'raf' });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    settling.push(Math.max(0, ...(await page.evaluate(stopFrames))));
  };
  let unfitted = 0;
  let boxes = 0;
  for (let i = 0; i < RUNS; i++) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(target);
    await page.waitForFunction((n) => document.querySelectorAll('g.box').length >= n && document.querySelector('.diagram-view')?.getAttribute('data-layout') !== 'pending', BOXES, { timeout: 180000, polling: 500 });
    boxes = await page.locator('g.box').count();
    await page.evaluate(() => new Promise((r) => requestIdleCallback(() => r(), { timeout: 5000 })));
    // Fit: every box inside the canvas.
    await page.getByRole('button', { name: 'Fit' }).click();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    unfitted += await page.evaluate(() => {
      const c = document.querySelector('svg.diagram').getBoundingClientRect();
      return [...document.querySelectorAll('g.box')].filter((g) => {
        const r = g.getBoundingClientRect();
        return r.left < c.left - 1 || r.top < c.top - 1 || r.right > c.right + 1 || r.bottom > c.bottom + 1;
      }).length;
    });
    // Readable: zoomed in to full size, where panning moves what is drawn.
    await page.getByTitle('Actual size').click();
    const c = await page.locator('svg.diagram').boundingBox();
    const x = c.x + 12;
    const y = c.y + c.height - 12;
    await page.evaluate(startFrames);
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let k = 1; k <= 40; k++) await page.mouse.move(x + 10 * k, y - 6 * k);
    await page.mouse.up();
    pan.push(...(await page.evaluate(stopFrames)));
    await settled(page);
    await page.mouse.move(c.x + c.width / 2, c.y + c.height / 2);
    await page.evaluate(startFrames);
    for (let k = 0; k < 30; k++) await page.mouse.wheel(0, k < 15 ? 120 : -120);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    zoom.push(...(await page.evaluate(stopFrames)));
    await settled(page);
    await context.close();
  }
  const load = (await import('node:os')).loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`${boxes} boxes; load average at the end: ${load}`);
  report('frame time while panning (p95)', p95(pan), 50);
  report('frame time while zooming with the wheel (p95)', p95(zoom), 50);
  console.log(`     longest frame drawing the view after a gesture (p95): ${Math.round(p95(settling))} ms (no target)`);
  if (unfitted) {
    failed = true;
    console.log(`MISS Fit left ${unfitted} boxes outside the canvas over ${RUNS} runs`);
  } else console.log('ok   Fit shows every box');
} finally {
  await browser.close();
  await engine.stop(failed);
}
process.exit(failed ? 1 : 0);
