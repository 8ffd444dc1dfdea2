'use strict';
// Starts the native sysml-ls beside this script (or SYSML_LS_BIN) with the
// same arguments. The child inherits stdin, stdout and stderr, so the
// client's pipes reach it directly, and it stays in this process group, so
// ending the group ends both.
const { spawn } = require('child_process');
const path = require('path');
const fs = require('fs');

let child = null;
// Installed before the child starts: a signal that arrives while it starts
// is handled once this script has run, and then reaches the child.
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => (child ? child.kill(signal) : process.exit(1)));
}

const bin = process.env.SYSML_LS_BIN || path.join(__dirname, 'sysml-ls');
if (!fs.existsSync(bin)) {
  process.stderr.write(`sysml-ls: cannot start: ${bin} not found\n`);
  process.exit(1);
}
child = spawn(bin, process.argv.slice(2), { stdio: 'inherit' });
child.on('error', (err) => {
  process.stderr.write(`sysml-ls: cannot start: ${err.message}\n`);
  process.exit(1);
});
child.on('exit', (code) => process.exit(code === null ? 1 : code));
