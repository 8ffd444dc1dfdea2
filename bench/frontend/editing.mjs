#!/usr/bin/env node
// How the source view keeps up with typing, in Debian's Chromium against a
// generated model: one file of 5 000 lines where every 50th line types a
// part by a name that does not exist, so the editor carries lint marks (the
// language server warns of each) while the user types.
//
//   node bench/frontend/editing.mjs [build folder]   (default build/dev)
//
// Targets:
//   keystroke to paint (p95 over 300 keystrokes)     <= 16 ms
//   candidate checks per typing pause                 <= 1
//   the modeller script, merge view included          <= 900 000 bytes
// It prints each measure with its target and exits 1 when one is missed.
import { mkdirSync, mkdtempSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build, chromiumFor, harness } from './common.mjs';

const chromium = chromiumFor('editing');

const LINES = 5000;
const PAUSES = 5;

// Definitions of four lines each; every 50th line types a part by a name
// that does not exist, which the language server reports as a warning.
function generate() {
  const dir = join(mkdtempSync(join(tmpdir(), 'kavor-bench-')), 'long');
  mkdirSync(dir);
  const lines = ['package Long {'];
  for (let d = 0; lines.length < LINES - 1; d++) {
    const type = lines.length % 50 < 4 ? `Missing${d}` : `D${d + 1}`;
    lines.push(`    part def D${d} {`, `        part p${d} : ${type};`, `        attribute a${d} = ${d};`, '    }');
  }
  lines.push('    part def D_last;', '}');
  writeFileSync(join(dir, 'long.sysml'), `${lines.join('\n')}\n`);
  writeFileSync(join(dir, 'kavor.manifest.json'), JSON.stringify({ modelName: 'Long', version: '1.0', entryPackage: 'Long', rootFile: 'long.sysml' }));
  return dir;
}

const typed = (p) => `attribute typed${p} = ${'1234567890'.repeat(6)};`;

// Keystroke to paint: from the key event to the first moment after the
// next frame was drawn, one entry per key in `window.__paints`.
async function recordPaints(page) {
  await page.evaluate(() => {
    const w = window;
    w.__paints = [];
    document.addEventListener(
      'keydown',
      (e) => {
        const start = e.timeStamp;
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => w.__paints.push(performance.now() - start);
          ch.port2.postMessage(0);
        });
      },
      true,
    );
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

let failed = false;
const report = (what, value, limit, unit) => {
  const ok = value <= limit;
  failed ||= !ok;
  console.log(`${ok ? 'ok  ' : 'MISS'} ${what}: ${Math.round(value * 10) / 10} ${unit} (target ${limit} ${unit})`);
};

const assets = join(build, 'web', 'assets');
const modeller = readdirSync(assets).find((f) => /^modeller-.*\.js$/.test(f));
if (!modeller) {
  console.error(`editing: no modeller script in ${assets}`);
  process.exit(1);
}

const engine = await harness.startEngine(build, generate());
// Unthrottled frames: at the display's 60 Hz the wait for the next frame
// alone (up to 16.7 ms) would be most of what is measured, even for a plain
// text field; without it the measure is the page's own work.
const browser = await harness.launchBrowser(chromium, ['--disable-frame-rate-limit', '--disable-gpu-vsync']);
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  let checks = 0;
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/validate') checks++;
  });
  await page.goto(`${engine.url}/?file=long.sysml&d=table`);
  await page.getByRole('treeitem', { name: 'Source: long.sysml' }).click({ timeout: 120000 });
  await page.waitForSelector('.source-host .cm-lintRange-warning', { timeout: 120000 });
  // Into the middle of the file, among the marks.
  await page.locator('.source-host .cm-content').click();
  await page.keyboard.press('Control+Home');
  for (let i = 0; i < 60; i++) await page.keyboard.press('PageDown');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await recordPaints(page);
  const before = checks;
  for (let p = 0; p < PAUSES; p++) {
    await page.keyboard.type(typed(p), { delay: 40 });
    await page.keyboard.press('Enter');
    // A pause long enough for the check to be sent and answered.
    await page.waitForFunction(() => document.querySelector('.source-check')?.textContent !== 'Checking…', undefined, { timeout: 120000 });
    await page.waitForTimeout(2500);
    await page.waitForFunction(() => document.querySelector('.source-check')?.textContent !== 'Checking…', undefined, { timeout: 120000 });
  }
  const paints = await page.evaluate(() => window.__paints);
  report(`keystroke to paint (p95 of ${paints.length})`, p95(paints), 16, 'ms');
  // The middle of the spread too: on a busy machine the p95 moves with the
  // load, the median much less.
  console.log(`info keystroke to paint: p50 ${median(paints).toFixed(1)} ms, mean ${(paints.reduce((a, b) => a + b, 0) / paints.length).toFixed(1)} ms`);
  // For comparison only: the same keystrokes into a plain text field in
  // the same browser, what no editor can beat.
  const plain = await context.newPage();
  await plain.setContent('<textarea rows="40" cols="100"></textarea>');
  await plain.locator('textarea').click();
  await recordPaints(plain);
  for (let p = 0; p < PAUSES; p++) {
    await plain.keyboard.type(typed(p), { delay: 40 });
    await plain.keyboard.press('Enter');
  }
  const floor = await plain.evaluate(() => window.__paints);
  console.log(`info plain text field, same keystrokes: p50 ${median(floor).toFixed(1)} ms, p95 ${p95(floor).toFixed(1)} ms`);
  report(`candidate checks per typing pause (${checks - before} in ${PAUSES} pauses)`, (checks - before) / PAUSES, 1, '');
  report('modeller script', statSync(join(assets, modeller)).size, 900000, 'bytes');
  await context.close();
} finally {
  await browser.close();
  await engine.stop(failed);
}
process.exit(failed ? 1 : 0);
