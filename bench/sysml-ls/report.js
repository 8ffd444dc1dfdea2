'use strict';
// Prints each benchmark's measured value next to its target, from Google
// Benchmark's JSON output. Targets are counters: target_ms (time per
// iteration must stay below), target_MBps (throughput must stay above) and
// target_MB (resident memory, resident_MB, must stay below), and
// target_ratio with the label "vs <benchmark>": this benchmark's time per MB
// (ms_per_MB), or else its time, over that benchmark's must stay below.
const fs = require('fs');

const report = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
const msOf = (b) => b.real_time * (toMs[b.time_unit] || 1);
const byName = new Map(report.benchmarks.filter((b) => b.run_type !== 'aggregate').map((b) => [b.name, b]));
for (const b of report.benchmarks) {
  if (b.run_type === 'aggregate') continue;
  const ms = msOf(b);
  let line = `${b.name}: ${ms.toFixed(3)} ms`;
  if (b.target_ms !== undefined) {
    line += ` (target < ${b.target_ms} ms) ${ms < b.target_ms ? 'met' : 'MISSED'}`;
  }
  if (b.target_ms_per_file !== undefined && b.files) {
    const per = ms / b.files;
    const met = per < b.target_ms_per_file ? 'met' : 'MISSED';
    line += `; ${per.toFixed(3)} ms per file over ${b.files} (target < ${b.target_ms_per_file} ms) ${met}`;
  }
  if (b.target_MBps !== undefined && b.bytes_per_second !== undefined) {
    const mbps = b.bytes_per_second / 1e6;
    line += `; ${mbps.toFixed(1)} MB/s (target >= ${b.target_MBps} MB/s) ${mbps >= b.target_MBps ? 'met' : 'MISSED'}`;
  }
  if (b.slowest_ms !== undefined && b.target_slowest_ms !== undefined) {
    const met = b.slowest_ms < b.target_slowest_ms ? 'met' : 'MISSED';
    line += `; slowest ${b.slowest_ms.toFixed(3)} ms (target < ${b.target_slowest_ms} ms) ${met}`;
  }
  if (b.resident_MB !== undefined && b.target_MB !== undefined) {
    const met = b.resident_MB < b.target_MB ? 'met' : 'MISSED';
    line += `; resident ${b.resident_MB.toFixed(1)} MB (target < ${b.target_MB} MB) ${met}`;
  }
  if (b.target_ratio !== undefined && typeof b.label === 'string' && b.label.startsWith('vs ')) {
    const base = byName.get(b.label.slice(3));
    if (base) {
      const perMB = b.ms_per_MB !== undefined && base.ms_per_MB !== undefined;
      const ratio = perMB ? b.ms_per_MB / base.ms_per_MB : ms / msOf(base);
      const met = ratio < b.target_ratio ? 'met' : 'MISSED';
      line += `; ${perMB ? 'per MB ' : ''}${ratio.toFixed(2)} times ${base.name} (target < ${b.target_ratio}) ${met}`;
    } else {
      line += `; ${b.label.slice(3)} did not run`;
    }
  }
  console.log(line);
}
