'use strict';
// Prints each benchmark's measured value next to its target, from Google
// Benchmark's JSON output. Targets are counters: target_ms (time per
// iteration must stay below) and target_MBps (throughput must stay above).
const fs = require('fs');

const report = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
for (const b of report.benchmarks) {
  if (b.run_type === 'aggregate') continue;
  const ms = b.real_time * (toMs[b.time_unit] || 1);
  let line = `${b.name}: ${ms.toFixed(3)} ms`;
  if (b.target_ms !== undefined) {
    line += ` (target < ${b.target_ms} ms) ${ms < b.target_ms ? 'met' : 'MISSED'}`;
  }
  if (b.target_MBps !== undefined && b.bytes_per_second !== undefined) {
    const mbps = b.bytes_per_second / 1e6;
    line += `; ${mbps.toFixed(1)} MB/s (target >= ${b.target_MBps} MB/s) ${mbps >= b.target_MBps ? 'met' : 'MISSED'}`;
  }
  if (b.slowest_ms !== undefined && b.target_slowest_ms !== undefined) {
    const met = b.slowest_ms < b.target_slowest_ms ? 'met' : 'MISSED';
    line += `; slowest ${b.slowest_ms.toFixed(3)} ms (target < ${b.target_slowest_ms} ms) ${met}`;
  }
  console.log(line);
}
