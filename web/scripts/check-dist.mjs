// Checks a built front end: exactly the files the engine embeds (the page,
// its two icons, and the main script, modeller script, layout worker,
// routing worker and style sheet with 8-character content hashes), each
// within its byte budget. The connector router (libavoid-js, with its
// WebAssembly inlined once) may only be in the routing worker, and not at
// all in an elk-only build; ELK may only be in the layout worker (each
// worker compiles all of its script as it starts).
// Prints the gzip sizes for information.
//
//   node scripts/check-dist.mjs <folder> [--mode elk-only]
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { gzipSync } from 'node:zlib';

const expected = [
  { name: 'main script', pattern: /^assets\/index-[A-Za-z0-9_-]{8}\.js$/, budget: 400_000 },
  { name: 'modeller script', pattern: /^assets\/modeller-[A-Za-z0-9_-]{8}\.js$/, budget: 900_000 },
  { name: 'layout worker', pattern: /^assets\/layout-worker-[A-Za-z0-9_-]{8}\.js$/, budget: 2_200_000 },
  { name: 'routing worker', pattern: /^assets\/routing-worker-[A-Za-z0-9_-]{8}\.js$/, budget: 1_000_000 },
  { name: 'style sheet', pattern: /^assets\/style-[A-Za-z0-9_-]{8}\.css$/, budget: 60_000 },
  { name: 'page', pattern: /^index\.html$/, budget: 20_000 },
  { name: 'icon', pattern: /^favicon\.svg$/, budget: 20_000 },
  { name: 'icon sheet', pattern: /^icons\.svg$/, budget: 40_000 },
];
export const TOTAL_BUDGET = 4_400_000;
const ROUTING_WORKER = 'routing worker';
const LAYOUT_WORKER = 'layout worker';

// Traces the connector router leaves in a script's code (its banner, which
// names every package, aside): its classes and its WebAssembly module.
const ROUTER_CODE = /ShapeConnectionPin|libavoid\.wasm|data:application\/wasm/;
export function hasRouterCode(source) {
  const banner = source.startsWith('/*!') ? source.indexOf('*/') + 2 : 0;
  return ROUTER_CODE.test(source.slice(banner));
}

// The trace ELK's bundle leaves in a script: the names of its algorithms.
export function hasLayoutCode(source) {
  return source.includes('org.eclipse.elk.');
}

// How many copies of a WebAssembly module a script inlines: the routing
// worker needs one, and each further copy is 600 kB more to load.
export function inlinedWasmCopies(source) {
  return source.split('data:application/wasm;base64,').length - 1;
}

function walk(dir, root = dir) {
  return readdirSync(dir).flatMap((entry) => {
    const path = join(dir, entry);
    return statSync(path).isDirectory() ? walk(path, root) : [relative(root, path).split('\\').join('/')];
  });
}

export function checkDist(dir, { elkOnly = false } = {}) {
  const problems = [];
  const files = walk(dir).sort();
  const report = [];
  let total = 0;
  for (const want of expected) {
    const hits = files.filter((f) => want.pattern.test(f));
    if (hits.length !== 1) problems.push(`expected one ${want.name} (${want.pattern}), found ${hits.length}`);
  }
  for (const f of files) {
    const want = expected.find((e) => e.pattern.test(f));
    const bytes = readFileSync(join(dir, f));
    total += bytes.length;
    if (!want) {
      problems.push(f.endsWith('.wasm') ? `unexpected file ${f}: WebAssembly must be inlined into the routing worker` : `unexpected file ${f}`);
      continue;
    }
    const text = bytes.toString('utf8');
    if (f.endsWith('.js') && hasRouterCode(text) && (elkOnly || want.name !== ROUTING_WORKER))
      problems.push(`${f} carries the connector router's code, ${elkOnly ? 'which an elk-only build leaves out' : 'allowed only in the routing worker'}`);
    if (f.endsWith('.js') && hasLayoutCode(text) && want.name !== LAYOUT_WORKER) problems.push(`${f} carries ELK's code, allowed only in the layout worker`);
    if (want.name === ROUTING_WORKER && inlinedWasmCopies(text) > 1) problems.push(`${f} inlines the connector router's WebAssembly more than once`);
    if (bytes.length > want.budget) problems.push(`${f} is ${bytes.length} bytes, over its budget of ${want.budget}`);
    if (f.endsWith('.js') && !text.startsWith('/*!')) problems.push(`${f} does not start with its licence banner`);
    report.push(`${f}: ${bytes.length} bytes, ${gzipSync(bytes).length} gzipped`);
  }
  if (total > TOTAL_BUDGET) problems.push(`all files are ${total} bytes, over the budget of ${TOTAL_BUDGET}`);
  return { problems, report, total };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [dir, ...rest] = process.argv.slice(2);
  const mode = rest[0] === '--mode' ? rest[1] : rest.find((a) => a.startsWith('--mode='))?.slice(7);
  if (!dir || (rest.length && mode === undefined)) {
    console.error('usage: node scripts/check-dist.mjs <folder> [--mode elk-only]');
    process.exit(2);
  }
  const { problems, report, total } = checkDist(dir, { elkOnly: mode === 'elk-only' });
  for (const line of report) console.log(`check-dist: ${line}`);
  console.log(`check-dist: ${total} bytes in all`);
  if (problems.length) {
    for (const p of problems) console.error(`check-dist: ${p}`);
    process.exit(1);
  }
}
