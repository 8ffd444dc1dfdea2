// What every front-end benchmark starts with: the build folder from its
// command line (default build/dev), the browser tests' harness, and Debian's
// Chromium (or an exit that says how to get it).
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const build = resolve(process.argv[2] ?? join(here, '../../build/dev'));
export const harness = await import(join(here, '../../web/e2e/harness.mjs'));

export function chromiumFor(bench) {
  const chromium = harness.findOnPath('chromium');
  if (!chromium) {
    console.error(`${bench}: chromium is not on PATH (scripts/bootstrap installs it)`);
    process.exit(1);
  }
  return chromium;
}
