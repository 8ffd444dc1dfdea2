#!/usr/bin/env node
// How fast the web front end shows a large diagram and follows a drag, in
// Debian's Chromium against a generated model: one file of 10 packages of
// 30 definitions each, with 300 compositions and 100 specialisations.
// The engine's answers are recorded once and then served from memory, so
// only the page is measured.
//
//   node bench/frontend/first-diagram.mjs [build folder]   (default build/dev)
//
// Targets (median of 7 runs; p95 for frames):
//   navigation to the diagram interactive     <= 1000 ms without a saved arrangement
//                                             <=  600 ms with one
//   all connectors routed                     <= 2500 ms
//   frame time while dragging (p95)           <=   33 ms
//   routes updated after a drop               <= 1500 ms
// It prints each measure with its target and exits 1 when one is missed.
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build, chromiumFor, harness } from './common.mjs';

const chromium = chromiumFor('first-diagram');

// KAVOR_BENCH_RUNS sets fewer runs for a quick look; the targets hold for 7.
const RUNS = Number(process.env.KAVOR_BENCH_RUNS) || 7;
const PACKAGES = 10;
const DEFINITIONS = 30;
// Every definition owns one part and every third specialises another.
const LINKS = PACKAGES * DEFINITIONS + (PACKAGES * DEFINITIONS) / 3;

// The model: every definition owns a part typed by the next definition
// (across packages at the end of each), every third specialises the one
// before it.
function generate() {
  const dir = join(mkdtempSync(join(tmpdir(), 'kavor-bench-')), 'big');
  mkdirSync(dir);
  const lines = [];
  for (let p = 0; p < PACKAGES; p++) {
    lines.push(`package P${p} {`);
    for (let d = 0; d < DEFINITIONS; d++) {
      const next = d + 1 < DEFINITIONS ? `D${d + 1}` : `P${(p + 1) % PACKAGES}::D0`;
      const special = d % 3 === 2 ? ` :> D${d - 1}` : '';
      lines.push(`    part def D${d}${special} {`, `        part p${d} : ${next};`, `        attribute a${d} = ${d};`, '    }');
    }
    lines.push('}');
  }
  writeFileSync(join(dir, 'big.sysml'), `${lines.join('\n')}\n`);
  writeFileSync(join(dir, 'kavor.manifest.json'), JSON.stringify({ modelName: 'Big', version: '1.0', entryPackage: 'P0', rootFile: 'big.sysml' }));
  return dir;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

const engine = await harness.startEngine(build, generate());
const browser = await harness.launchBrowser(chromium);
const target = `${engine.url}/?file=big.sysml&d=general`;

// Interactive: every box drawn (resolves with the page's clock then).
// Routed: the layout's answer applied.
const drawn = (page) =>
  page.waitForFunction(() => document.querySelectorAll('g.box').length > 300 && performance.now(), undefined, { timeout: 60000, polling: 'raf' }).then((h) => h.jsonValue());
// A layout abandoned as too slow leaves the connectors straight: that
// counts as not routed.
const routed = (page) =>
  page
    .waitForFunction(() => document.querySelector('.diagram-view')?.getAttribute('data-layout') !== 'pending' && document.querySelector('.diagram-view')?.getAttribute('data-layout'), undefined, { timeout: 60000, polling: 'raf' })
    .then((h) => h.jsonValue());

// Counts that do not depend on the machine's load: layout requests the
// page posts to its worker, and connectors redrawn. Beside them, where the
// time to the first drawing goes, on the page's clock: the graph's answer,
// the worker's start and its first answer, and the main thread's long
// tasks.
const counting = () => {
  const w = window;
  w.__layouts = 0;
  w.__marks = {};
  w.__long = [];
  new PerformanceObserver((l) => w.__long.push(...l.getEntries().map((e) => [e.startTime, e.duration]))).observe({ type: 'longtask', buffered: true });
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (m, ...rest) {
    if (m && m.type === 'layout') {
      w.__layouts++;
      w.__marks.layoutAsked ??= performance.now();
    }
    return post.call(this, m, ...rest);
  };
  const Plain = Worker;
  w.Worker = class extends Plain {
    constructor(...args) {
      super(...args);
      w.__marks.workerMade ??= performance.now();
      this.addEventListener('message', (e) => {
        if (e.data?.type === 'ready') w.__marks.workerReady ??= performance.now();
        else if (w.__marks.layoutAnswered === undefined) {
          w.__marks.layoutAnswered = performance.now();
          w.__routedLinks = Object.keys(e.data?.routes ?? {}).length;
        }
      });
    }
  };
  w.__redrawn = new Set();
  new MutationObserver((records) => {
    for (const r of records) {
      const edge = r.target instanceof Element ? r.target.closest('g.edge') : null;
      if (edge) w.__redrawn.add(edge.getAttribute('data-id'));
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['points'] });
};

// The engine's GET answers while the page opens the diagram once.
async function record() {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  const answers = new Map();
  page.on('response', async (r) => {
    const u = new URL(r.url());
    if (r.request().method() !== 'GET' || !u.pathname.startsWith('/api/') || u.pathname === '/api/model/watch') return;
    answers.set(u.pathname + u.search, { status: r.status(), contentType: r.headers()['content-type'] ?? 'application/json', body: await r.body().catch(() => Buffer.alloc(0)) });
  });
  await page.goto(target);
  await drawn(page);
  await routed(page);
  await page.waitForTimeout(500);
  await context.close();
  return { answers };
}

// Opens the diagram `runs` times and drags a box in each. Saves are
// answered from memory too, so every run starts from the recorded
// arrangement.
async function measure(answers, runs) {
  const out = { parts: [], routedLinks: [], open: [], routed: [], frames: [], drop: [], layouts: [], redrawnDragging: [], redrawnDrop: [], stuck: 0, straight: 0, covered: 0, idle: [] };
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await context.route('**/api/**', async (route) => {
      const u = new URL(route.request().url());
      if (u.pathname === '/api/model/watch') return setTimeout(() => route.fulfill({ status: 204 }).catch(() => undefined), 30000);
      const a = answers.get(u.pathname + u.search);
      if (a && route.request().method() === 'GET') return route.fulfill({ status: a.status, contentType: a.contentType, body: a.body });
      if (u.pathname === '/api/layout' && route.request().method() === 'POST') return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 'ok', sha256: 'bench' }) });
      return route.continue();
    });
    const page = await context.newPage();
    await page.addInitScript(counting);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const t0 = Date.now();
    await page.goto(target);
    const drawnAt = await drawn(page);
    out.open.push(Date.now() - t0);
    const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    out.parts.push({
      ...(await page.evaluate((at) => {
        const graph = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/graph'));
        const nav = performance.getEntriesByType('navigation')[0];
        const long = window.__long.filter(([t]) => t < at);
        return { ...window.__marks, drawn: at, graph: graph?.responseEnd, script: nav?.domInteractive, longTasks: long.length, longMs: long.reduce((n, [, d]) => n + d, 0) };
      }, drawnAt)),
      taskMs: metrics.TaskDuration * 1000,
      scriptMs: metrics.ScriptDuration * 1000,
      styleLayoutMs: (metrics.RecalcStyleDuration + metrics.LayoutDuration) * 1000,
      layoutCount: metrics.LayoutCount,
      nodes: metrics.Nodes,
    });
    if ((await routed(page)) === 'done') out.routed.push(Date.now() - t0);
    else out.straight++;
    out.routedLinks.push(await page.evaluate(() => window.__routedLinks ?? 0));
    // The page settles (its other requests, the tree) before the hand
    // moves; the frames of pointer moves without a drag show what the
    // machine allows at the moment.
    await page.evaluate(() => new Promise((r) => requestIdleCallback(() => r(), { timeout: 2000 })));
    await page.evaluate(() => {
      const w = window;
      w.__frames = [];
      let last = performance.now();
      const tick = (t) => {
        w.__frames.push(t - last);
        last = t;
        w.__raf = requestAnimationFrame(tick);
      };
      w.__raf = requestAnimationFrame(tick);
    });
    for (let k = 0; k < 30; k++) await page.mouse.move(4 + k, 4);
    out.idle.push(...(await page.evaluate(() => (cancelAnimationFrame(window.__raf), window.__frames.slice(1)))));
    // A drag of the first box that is on top at its centre (a box moved
    // by hand can lie over the one after it), with the frame times the
    // page sees.
    const { id, covered } = await page.evaluate(() => {
      let covered = 0;
      for (const g of document.querySelectorAll('g.box:not(.is-container)')) {
        const r = g.getBoundingClientRect();
        if (document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('g.box') === g) return { id: g.getAttribute('data-id'), covered };
        covered++;
      }
      return { id: null, covered };
    });
    out.covered += covered;
    const first = page.locator(`g.box[data-id="${id}"]`);
    const before = await first.getAttribute('data-x');
    const b = await first.boundingBox();
    await page.evaluate(() => {
      const w = window;
      w.__redrawn.clear();
      w.__frames = [];
      let last = performance.now();
      const tick = (t) => {
        w.__frames.push(t - last);
        last = t;
        if (w.__frames.length < 1000) w.__raf = requestAnimationFrame(tick);
      };
      w.__raf = requestAnimationFrame(tick);
    });
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    for (let k = 1; k <= 30; k++) await page.mouse.move(b.x + b.width / 2 + 6 * k, b.y + b.height / 2 + 3 * k);
    const frames = await page.evaluate(() => {
      cancelAnimationFrame(window.__raf);
      const n = window.__redrawn.size;
      window.__redrawn.clear();
      return { frames: window.__frames.slice(1), redrawn: n };
    });
    out.frames.push(...frames.frames);
    out.redrawnDragging.push(frames.redrawn);
    const t1 = Date.now();
    await page.mouse.up();
    const moved = await page
      .waitForFunction(([sel, x]) => document.querySelector(sel)?.getAttribute('data-x') !== x, [`g.box[data-id="${id}"]`, before], { polling: 'raf', timeout: 10000 })
      .then(() => true)
      .catch(() => false);
    if (moved) out.drop.push(Date.now() - t1);
    else out.stuck++;
    await page.waitForTimeout(100);
    const after = await page.evaluate(() => ({ layouts: window.__layouts, redrawn: window.__redrawn.size }));
    out.layouts.push(after.layouts);
    out.redrawnDrop.push(after.redrawn);
    await context.close();
  }
  return out;
}

let failed = false;
const report = (what, ms, limit) => {
  const ok = ms <= limit;
  failed ||= !ok;
  console.log(`${ok ? 'ok  ' : 'MISS'} ${what}: ${Math.round(ms)} ms (target ${limit} ms)`);
};

try {
  const first = await record();
  const plain = await measure(first.answers, RUNS);
  // The same diagram once arranged: a box moved by hand saves a place for
  // every box.
  {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(target);
    await drawn(page);
    await routed(page);
    const b = await page.locator('g.box:not(.is-container)').first().boundingBox();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    for (let k = 1; k <= 5; k++) await page.mouse.move(b.x + b.width / 2 + 8 * k, b.y + b.height / 2);
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('.save-status')?.textContent === 'Arrangement saved', undefined, { timeout: 30000 });
    await context.close();
  }
  const second = await record();
  const arranged = await measure(second.answers, RUNS);
  const load = (await import('node:os')).loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`load average at the end: ${load}`);
  report('diagram interactive, no saved arrangement', median(plain.open), 1000);
  report('diagram interactive, saved arrangement', median(arranged.open), 600);
  report('all connectors routed', median(plain.routed), 2500);
  report('all connectors routed, saved arrangement', median(arranged.routed), 2500);
  report('frame time while dragging (p95)', p95(plain.frames), 33);
  report('frame time while dragging (p95), saved arrangement', p95(arranged.frames), 33);
  report('routes updated after a drop', median(plain.drop), 1500);
  report('routes updated after a drop, saved arrangement', median(arranged.drop), 1500);
  console.log(`     frame time of pointer moves without a drag (p95): ${Math.round(p95(plain.idle))} ms, ${Math.round(p95(arranged.idle))} ms with a saved arrangement`);
  for (const [what, m] of [['no saved arrangement', plain], ['saved arrangement', arranged]]) {
    // Medians on the page's clock, from navigation start, up to the first
    // complete drawing.
    const med = (k) => {
      const xs = m.parts.map((p) => p[k]).filter((x) => typeof x === 'number');
      return xs.length ? Math.round(median(xs)) : '-';
    };
    console.log(
      `     ${what}, until every box is drawn: page script ${med('script')} ms, graph answered ${med('graph')} ms, worker made ${med('workerMade')} ms, ready ${med('workerReady')} ms, ` +
        `layout asked ${med('layoutAsked')} ms, answered ${med('layoutAnswered')} ms, drawn ${med('drawn')} ms; main thread: tasks ${med('taskMs')} ms (scripts ${med('scriptMs')}, style and layout ${med('styleLayoutMs')}), ` +
        `long tasks ${med('longTasks')} of ${med('longMs')} ms, style layouts ${med('layoutCount')}, DOM nodes ${med('nodes')}`,
    );
    console.log(`     ${what}: connectors the layout routed ${m.routedLinks.join(' ')} of ${LINKS}`);
    console.log(`     ${what}: layouts per opening ${m.layouts.join(' ')}; connectors redrawn while dragging ${m.redrawnDragging.join(' ')}, after the drop ${m.redrawnDrop.join(' ')}; boxes passed over as covered ${m.covered}`);
    if (m.straight) {
      failed = true;
      console.log(`MISS ${what}: the layout was abandoned as too slow in ${m.straight} of ${RUNS} runs (connectors left straight)`);
    }
    if (m.stuck) {
      failed = true;
      console.log(`MISS ${what}: the dragged box did not move in ${m.stuck} of ${RUNS} runs`);
    }
  }
} finally {
  await browser.close();
  await engine.stop(failed);
}
process.exit(failed ? 1 : 0);
