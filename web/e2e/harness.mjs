// The end-to-end harness: the built engine on a fresh copy of a fixture
// model with this build's language server, and Debian's Chromium driven
// through playwright-core. Screenshots of every step go to
// <build>/e2e-artifacts/ with an index.html that shows them.
import { AsyncLocalStorage } from 'node:async_hooks';
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, isAbsolute, join } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const fixtures = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');

export const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function findOnPath(name) {
  const r = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : '';
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A port nothing listens on now: the kernel picks it for a moment.
function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// How long an engine may take to listen and to have its language server
// running, and how long one scenario may take once its engine runs: bounds
// for a machine under heavy load, never waits (each step waits for the
// state it needs). On 2 cores at twice their count in load, with two
// groups of three scenarios beside each other, each scenario's pages get a
// fifth of a core: the longest one (two windows and their clashes) then
// ran on steadily for over 190 s, so a scenario has 300 s.
export const engineStartSeconds = 180;
export const scenarioSeconds = Number(process.env.KAVOR_E2E_SCENARIO_SECONDS) || 300;
// A single page action (a click, a key, a fill) takes well under a second
// when the page is sound, a few seconds at the heaviest load seen; a
// download of an export, the longest, well under a minute.
export const actionSeconds = Math.min(scenarioSeconds, 120);

// Starts the engine on a fresh copy of `fixture` (a fixture's name, or the
// absolute path of a model folder; `extra` fixtures go beside it) on a
// free port; resolves once the language server runs.
export async function startEngine(build, fixture, extra = []) {
  const work = mkdtempSync(join(tmpdir(), 'kavor-e2e-'));
  const modelDir = join(work, basename(fixture));
  cpSync(isAbsolute(fixture) ? fixture : join(fixtures, fixture), modelDir, { recursive: true });
  for (const x of extra) cpSync(join(fixtures, x), join(work, x), { recursive: true });
  const logDir = join(work, 'logs');
  mkdirSync(logDir);
  const logPath = join(work, 'engine.log');
  let log = '';
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: process.env.HOME ?? work,
    PORT: String(await freePort()),
    MODEL_DIR: modelDir,
    KAVOR_LSP_SERVER: join(build, 'sysml-v2-lsp/dist/server/server.js'),
    KAVOR_NO_UPDATE_CHECK: '1',
    KAVOR_LOG_DIR: logDir,
  };
  let child;
  const launch = () =>
    new Promise((resolve, reject) => {
      child = spawn(join(build, 'kavor'), [], { cwd: work, env, stdio: ['ignore', 'pipe', 'pipe'] });
      const start = log.length;
      const onData = (d) => {
        log += d.toString();
        const seen = log.slice(start);
        const m = /Kavor backend listening on [^:\s]+:(\d+)/.exec(seen);
        if (/bind: /.test(seen)) reject(new Error(`the engine could not listen:\n${log}`));
        else if (m) resolve(Number(m[1]));
      };
      child.stdout.on('data', onData);
      child.stderr.on('data', onData);
      child.on('exit', (code) => reject(new Error(`the engine exited (${code}):\n${log}`)));
      setTimeout(() => reject(new Error(`the engine did not say where it listens within ${engineStartSeconds} s:\n${log}`)), engineStartSeconds * 1000);
    });
  // Another program (or scenario) may take the port between the pick and
  // the engine's bind: pick again.
  let port;
  for (let attempt = 1; port === undefined; attempt++) {
    port = await launch().catch(async (e) => {
      if (attempt === 3 || !/could not listen/.test(e.message)) throw e;
      env.PORT = String(await freePort());
      return undefined;
    });
  }
  const url = `http://127.0.0.1:${port}`;
  // Ready once its health says the language server runs.
  const ready = async () => {
    const end = Date.now() + engineStartSeconds * 1000;
    let last;
    for (;;) {
      last = await fetch(`${url}/api/health`).then((r) => r.json()).catch((e) => ({ error: e.message }));
      if (last?.lsp === 'running') return;
      if (Date.now() > end) throw new Error(`the engine's language server did not run within ${engineStartSeconds} s (health: ${JSON.stringify(last)}):\n${log}`);
      await sleep(250);
    }
  };
  await ready();
  const kill = async () => {
    const c = child;
    c.kill('SIGTERM');
    await new Promise((r) => (c.exitCode !== null || c.signalCode !== null ? r() : c.on('exit', r)));
  };
  return {
    url,
    port,
    work,
    modelDir,
    logDir,
    get log() {
      return log;
    },
    // Ends the engine, keeping the model folder; `restart` starts it again
    // on the same port.
    kill,
    async restart() {
      await launch();
      await ready();
    },
    async stop(keepLog) {
      if (child.exitCode === null && child.signalCode === null) await kill();
      if (keepLog) writeFileSync(logPath, log);
      else rmSync(work, { recursive: true, force: true });
      return logPath;
    },
  };
}

// Whether the engine upgrades /ws to a WebSocket.
export async function hasWebSocket(url) {
  const r = await fetch(`${url}/ws`, { headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' } }).catch(() => undefined);
  return r?.status === 101;
}

// `extraFlags`: more Chromium switches for one caller (a benchmark that
// must not wait for the display's refresh).
export async function launchBrowser(executablePath, extraFlags = []) {
  return chromium.launch({ executablePath, headless: true, args: [...chromiumFlags, ...extraFlags] });
}

// A page that records every page error, console error and CSP violation.
// `expected`: errors a scenario provokes on purpose (the browser logs
// every refused request as a console error).
export async function openPage(browser, problems, { tolerateWs, expected = [] }) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  // Under load a first navigation can take far longer than Playwright's
  // 30 s: it has the scenario's bound. A click or a key press that has not
  // happened in `actionSeconds` never will, and then fails on its own,
  // saying what it waited for (no box to click, a box that never held
  // still, another element on top of it).
  context.setDefaultTimeout(actionSeconds * 1000);
  context.setDefaultNavigationTimeout(scenarioSeconds * 1000);
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`));
  });
  const page = await context.newPage();
  // The requests sent and not yet answered, with when each was sent: a
  // scenario that fails at its bound names those still waiting.
  const pending = new Map();
  page.on('request', (r) => pending.set(r, Date.now()));
  page.on('requestfinished', (r) => pending.delete(r));
  page.on('requestfailed', (r) => pending.delete(r));
  // A renderer that ends (out of memory, killed) leaves every later action
  // failing with "Target crashed": the failure says so first.
  page.on('crash', () => problems.push('the page crashed: its renderer process ended'));
  page.on('pageerror', (e) => {
    if (!expected.some((re) => re.test(e.message))) problems.push(`page error: ${e.message}`);
  });
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    if (tolerateWs && /WebSocket connection to .*\/ws' failed/.test(m.text())) return;
    if (expected.some((re) => re.test(m.text()))) return;
    // A refused request is logged without its address: name it.
    const at = m.text().startsWith('Failed to load resource') ? m.location()?.url : '';
    problems.push(`console error: ${m.text()}${at ? ` (${at})` : ''}`);
  });
  return { context, page, pending };
}

// The scenario the calling code runs for (scenarios of a group run side by
// side): { name, bound (seconds), deadline (ms), waiting (what the last
// unfinished wait is for), lastError (what its last try threw), over (its
// bound has passed) }.
export const runningScenario = new AsyncLocalStorage();

export class Artifacts {
  constructor(dir) {
    this.dir = dir;
    this.shots = [];
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
  }
  async shot(page, scenario, step, caption) {
    const file = `${scenario}-${step}.png`;
    await page.screenshot({ path: join(this.dir, file) });
    this.shots.push({ by: runningScenario.getStore()?.name, file, caption: `${scenario}, ${step}: ${caption}` });
  }
  // `order`: the scenarios' names in the order they were started; their
  // shots are shown in that order, each scenario's in the order taken.
  write(order = []) {
    const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    const rank = (s) => order.indexOf(s.by);
    const shots = this.shots.map((s, i) => ({ ...s, i })).sort((a, b) => rank(a) - rank(b) || a.i - b.i);
    const body = shots.map((s) => `<figure><img src="${s.file}" width="720"><figcaption>${esc(s.caption)}</figcaption></figure>`).join('\n');
    writeFileSync(join(this.dir, 'index.html'), `<!doctype html><meta charset="utf-8"><title>Front-end scenarios</title>\n${body}\n`);
  }
}

export function readText(path) {
  return existsSync(path) ? readFileSync(path, 'utf8') : '';
}

// axe-core's serious and critical findings on the page, or inside the
// element `selector` names. The script goes in through the debugging
// protocol, which the page's Content-Security-Policy does not bind.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export async function accessibilityProblems(page, selector) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  return page.evaluate(async (sel) => {
    const result = await window.axe.run(sel ? document.querySelector(sel) : document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.help} at ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, selector ?? '');
}

// Holds the model's write lock the way another engine would, until the
// returned function is called (at the latest when the scenario's bound
// passes, so that a failed scenario leaves no holder behind).
export async function holdModelLock(build, modelDir, seconds = scenarioSeconds) {
  const child = spawn(join(build, 'tests/hold-model-lock'), [join(modelDir, '.kavor', 'model.lock'), String(seconds)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d.toString();
      if (out.includes('held')) resolve();
    });
    child.stderr.on('data', (d) => (out += d.toString()));
    child.on('exit', (code) => reject(new Error(`hold-model-lock ended (${code}): ${out}`)));
  });
  const ended = new Promise((r) => child.on('exit', r));
  return {
    ended,
    release: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await ended;
    },
  };
}
