// The front end's end-to-end scenarios, against the built engine and
// language server, in Debian's Chromium.
//
//   node e2e/run.mjs <build folder> <group> [scenario name part]
//
// A group is a file in e2e/scenarios/ (without .mjs); ctest runs each group
// as its own test. With a name part, only the scenarios whose names hold it
// run.
// Skips (exit 77) when Chromium or the built engine is missing; fails then
// when CI is set. Ends with "N passed, N failed".
import { existsSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Artifacts, findOnPath, hasWebSocket, launchBrowser, openPage, runningScenario, scenarioSeconds, startEngine } from './harness.mjs';

const build = resolve(process.argv[2] ?? '../build/dev');
const group = process.argv[3] ?? 'core';
const groupFile = join(dirname(fileURLToPath(import.meta.url)), 'scenarios', `${group}.mjs`);
if (!existsSync(groupFile)) {
  console.error(`web e2e: no scenario group ${group} (${groupFile})`);
  process.exit(2);
}
const skip = (why) => {
  console.log(`web e2e: ${why}; the scenarios do not run`);
  if (process.env.CI) {
    console.log('web e2e: CI is set: failing');
    process.exit(1);
  }
  process.exit(77);
};
const browserPath = findOnPath('chromium');
if (!browserPath) skip('no chromium on PATH (scripts/bootstrap installs it)');
if (!existsSync(join(build, 'kavor'))) skip(`no engine at ${join(build, 'kavor')}`);
if (!existsSync(join(build, 'sysml-v2-lsp/dist/server/server.js'))) skip('no built language server bundle');

const artifacts = new Artifacts(join(build, 'e2e-artifacts', group));
const browser = await launchBrowser(browserPath);
// Chromium's first page (its renderer and network processes starting) is
// opened here, before any scenario's clock runs.
{
  const context = await browser.newContext();
  await (await context.newPage()).goto('about:blank');
  await context.close();
}
const results = [];

const only = process.argv[4] ?? '';
// Scenarios spend most of their time waiting (for the engine, a layout, a
// save, a lock), so a group runs a few at once; each has its own engine on
// its own copy of the model and its own browser contexts.
// KAVOR_E2E_JOBS=1 runs them one after another.
const jobs = Math.max(1, Number(process.env.KAVOR_E2E_JOBS) || 3);
const running = new Set();
const order = [];

// `promise`, or `fallback` after 10 s: a page whose script never yields
// answers nothing.
function within(promise, fallback) {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r(fallback), 10000)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Each scenario has one overall bound, `scenarioSeconds`, counted from
// the moment its engine runs: its steps wait for the states they need, and
// the failure at the bound names what the scenario was waiting for.
async function run(store, fixture, body, { extra = [], expected = [] }) {
  const { name } = store;
  const started = performance.now();
  const problems = [];
  const pages = [];
  let engine;
  let error;
  let timer;
  try {
    engine = await startEngine(build, fixture, extra);
    store.deadline = Date.now() + scenarioSeconds * 1000;
    const tolerateWs = !(await hasWebSocket(engine.url));
    const open = async () => {
      const p = await openPage(browser, problems, { tolerateWs, expected });
      pages.push(p);
      return p.page;
    };
    // A page action that hangs past the bound (the waits of `until` end on
    // their own) is given a moment to fail by itself and name its action.
    const bound = new Promise((_, reject) => {
      timer = setTimeout(() => {
        store.over = true;
        reject(new Error(`the scenario ran past its ${scenarioSeconds} s bound, waiting for: ${store.waiting || 'a page action (see the steps after the last named wait)'}`));
      }, scenarioSeconds * 1000 + 10000);
    });
    const steps = body({ engine, open });
    steps.catch(() => {});
    await Promise.race([steps, bound]);
    if (problems.length) throw new Error(problems.join('\n'));
  } catch (e) {
    error = e;
  }
  clearTimeout(timer);
  store.over = true;
  // What each page showed when the scenario failed, beside the engine log.
  const shots = [];
  // CI shows only what was printed: the lines that say where the scenario
  // stood, each marked "  | ".
  const detail = [];
  if (error && store.lastError) detail.push(`the last try of that wait threw: ${store.lastError.message}`);
  // Errors the pages logged before a scenario stopped at its bound.
  if (error && problems.length && !error.message.startsWith(problems[0])) detail.push(...problems.map((p) => `the page logged: ${p}`));
  if (error) {
    for (const [i, p] of pages.entries()) {
      for (const [r, at] of p.pending) detail.push(`page ${i + 1} still waits for ${r.method()} ${r.url()} (sent ${((Date.now() - at) / 1000).toFixed(1)} s ago)`);
      const read = p.page
        .evaluate(() => ({
          dialogs: [...document.querySelectorAll('.dialog')].map((d) => `${d.getAttribute('data-dialog')}: ${d.textContent.slice(0, 120)}`),
          boxes: document.querySelectorAll('g.box').length,
          status: document.querySelector('.save-status')?.textContent ?? '',
          focus: document.activeElement?.outerHTML.slice(0, 120) ?? '',
        }))
        .catch((e) => ({ unreadable: e.message }));
      const shown = await within(read, { unreadable: 'the page did not answer within 10 s' });
      detail.push(`page ${i + 1} at ${p.page.url()}: ${JSON.stringify(shown)}`);
    }
  }
  if (error && engine) {
    detail.push(...engine.log.trimEnd().split('\n').slice(-8).map((l) => `engine: ${l}`));
    for (const [i, p] of pages.entries()) {
      const path = join(engine.work, `failed-page-${i + 1}`);
      if (await p.page.screenshot({ path: `${path}.png`, timeout: 10000 }).then(() => true, () => false)) shots.push(`${path}.png`);
      const html = await within(p.page.content().catch(() => ''), '');
      if (html) {
        writeFileSync(`${path}.html`, html);
        shots.push(`${path}.html`);
      }
    }
  }
  for (const p of pages) await p.context.close();
  const logPath = engine ? await engine.stop(error !== undefined) : 'none (the engine did not start)';
  const seconds = ((performance.now() - started) / 1000).toFixed(1);
  results.push({ name, error, seconds });
  // A failed fetch says why only in its cause (a reset, a closed socket).
  const why = error?.cause ? ` (${[error.cause.code, error.cause.message].filter(Boolean).join(': ')})` : '';
  const lines = [...error?.message.split('\n').slice(1) ?? [], ...detail].map((l) => `\n  | ${l.slice(0, 300)}`).join('');
  console.log(error ? `FAIL ${name} (${seconds} s): ${error.message.split('\n')[0]}${why}${lines}\n  engine log: ${logPath}${shots.map((f) => `\n  page: ${f}`).join('')}` : `ok   ${name} (${seconds} s)`);
}

// Starts the scenario once fewer than `jobs` run; settles when it started.
async function scenario(name, fixture, body, options = {}) {
  if (!name.includes(only)) return;
  while (running.size >= jobs) await Promise.race(running);
  order.push(name);
  const store = { name, bound: scenarioSeconds, deadline: Infinity, waiting: '', lastError: undefined, over: false };
  const p = runningScenario.run(store, () => run(store, fixture, body, options)).finally(() => running.delete(p));
  running.add(p);
}

const { default: register } = await import(pathToFileURL(groupFile).href);
await register({ scenario, artifacts, build });
await Promise.all(running);

await browser.close();
artifacts.write(order);
const failed = results.filter((r) => r.error).length;
const line = `${results.length - failed} passed, ${failed} failed`;
console.log(line);
process.exit(failed ? 1 : 0);
