'use strict';
// A scripted language-server peer for the bridge's process tests. No
// dependencies; node 18 or later. Started exactly as a server is:
//
//   node peer.js --stdio
//
// The scenario comes from globalThis.PEER_SCENARIO (set by a small wrapper
// script that a test writes and then runs instead of this file), or from
// the file named by PEER_SCENARIO_FILE in the environment. Without one the
// peer runs in its default mode.
//
// Scenario:
//   {
//     "log": "/path/peer.log",      // every received message, raw header and body, in order
//     "ignoreExit": true,           // stay alive after "exit" and the end of input
//     "control": "/path/peer.sock", // a Unix socket for the test, one JSON command per line:
//                                   //   {"waitFor": {"method": "m", "nth": 1}} -> the received message, once it came
//                                   //   {"do": [actions], "as": <message>}      -> {"done": true}; "as" is
//                                   //      the message the actions answer (its id, its document)
//     "rules": [
//       {"method": "sysml/model", "uri": "file:///a", "nth": 1,   // uri and nth optional
//        "actions": [
//          {"reply": <result>}, {"replyError": {"code": 1, "message": "m"}},
//          {"replyBoth": {"result": <r>, "error": {...}}}, {"replyRawId": "<raw id text>", "result": <r>},
//          {"publish": {"uri": "...", "diagnostics": [...], "version": 3}},   // members as given
//          {"publishRaw": "<raw params text>"},
//          {"sleep": 50}, {"stderr": "text"}, {"stderrFlood": 52428800},
//          {"raw": "bytes written as they are"},
//          {"request": {"method": "m", "params": {}}},
//          {"closeOutput": true}, {"exit": 3}
//        ]}
//     ]
//   }
//
// Default mode (for every message no rule matches): answers "initialize"
// and "shutdown", exits on "exit", keeps the documents it is given and,
// after every open or change, publishes one error for each line holding
// "ERROR" ([] when none does). "sysml/model" and
// "textDocument/documentSymbol" are answered from <file>.model.json and
// <file>.symbols.json beside the document when they exist; otherwise the
// model request gets an error and the symbols request []. "textDocument/rename"
// is answered from <file>.rename.json the same way (an error without one).
// The custom
// request "peer/texts" answers the texts it holds.
const fs = require('fs');
const path = require('path');

let scenario = globalThis.PEER_SCENARIO || null;
if (!scenario && process.env.PEER_SCENARIO_FILE) {
  scenario = JSON.parse(fs.readFileSync(process.env.PEER_SCENARIO_FILE, 'utf8'));
}
scenario = scenario || {};
const rules = scenario.rules || [];
const seen = new Map();
const texts = new Map();
let outputClosed = false;

function writeOut(bytes) {
  if (!outputClosed) fs.writeSync(1, bytes);
}
function send(message) {
  const body = Buffer.from(JSON.stringify(message), 'utf8');
  writeOut(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]));
}
function reply(id, result) {
  send({ jsonrpc: '2.0', id, result });
}
function replyError(id, code, message) {
  send({ jsonrpc: '2.0', id, error: { code, message } });
}
function publish(uri, diagnostics, version) {
  const params = { uri, diagnostics };
  if (version !== undefined) params.version = version;
  send({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params });
}
function sleep(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

function uriToPath(uri) {
  return decodeURIComponent(uri.replace(/^file:\/\//, ''));
}
function markerDiagnostics(text) {
  const out = [];
  text.split('\n').forEach((line, n) => {
    if (line.includes('ERROR')) {
      out.push({
        range: { start: { line: n, character: 0 }, end: { line: n, character: line.length } },
        severity: 1,
        message: 'marker',
      });
    }
  });
  return out;
}

function runActions(msg, actions) {
  for (const a of actions) {
    if ('reply' in a) reply(msg.id, a.reply);
    if ('replyError' in a) replyError(msg.id, a.replyError.code, a.replyError.message);
    if ('replyBoth' in a) send({ jsonrpc: '2.0', id: msg.id, result: a.replyBoth.result, error: a.replyBoth.error });
    if ('replyRawId' in a) {
      const body = Buffer.from(`{"jsonrpc":"2.0","id":${a.replyRawId},"result":${JSON.stringify(a.result ?? null)}}`);
      writeOut(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]));
    }
    if ('publish' in a) {
      const p = a.publish;
      const params = { uri: p.uri ?? (msg.params && msg.params.textDocument && msg.params.textDocument.uri) };
      if ('diagnostics' in p) params.diagnostics = p.diagnostics;
      if ('version' in p) params.version = p.version;
      send({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params });
    }
    if ('publishRaw' in a) {
      const body = Buffer.from(`{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":${a.publishRaw}}`);
      writeOut(Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]));
    }
    if ('sleep' in a) sleep(a.sleep);
    if ('stderr' in a) fs.writeSync(2, a.stderr);
    if ('stderrFlood' in a) {
      const chunk = Buffer.alloc(1 << 16, 'x'.charCodeAt(0));
      for (let left = a.stderrFlood; left > 0; left -= chunk.length) {
        fs.writeSync(2, left >= chunk.length ? chunk : chunk.subarray(0, left));
      }
      fs.writeSync(2, '\n');
    }
    if ('raw' in a) writeOut(Buffer.from(a.raw, 'utf8'));
    if ('request' in a) send({ jsonrpc: '2.0', id: 1000 + seen.size, method: a.request.method, params: a.request.params });
    if ('closeOutput' in a) {
      fs.closeSync(2);
      fs.closeSync(1);
      outputClosed = true;
    }
    if ('exit' in a) process.exit(a.exit);
  }
}

function defaultHandle(msg) {
  const params = msg.params || {};
  const uri = params.textDocument && params.textDocument.uri;
  switch (msg.method) {
    case 'initialize':
      return reply(msg.id, { capabilities: {} });
    case 'shutdown':
      return reply(msg.id, null);
    case 'exit':
      if (!scenario.ignoreExit) process.exit(0);
      return;
    case 'textDocument/didOpen':
    case 'textDocument/didChange': {
      const text = msg.method === 'textDocument/didOpen' ? params.textDocument.text : params.contentChanges[0].text;
      texts.set(uri, text);
      return publish(uri, markerDiagnostics(text), params.textDocument.version);
    }
    case 'textDocument/didClose':
      texts.delete(uri);
      return;
    case 'sysml/model':
    case 'textDocument/documentSymbol': {
      const suffix = msg.method === 'sysml/model' ? '.model.json' : '.symbols.json';
      const file = uriToPath(uri || '') + suffix;
      if (fs.existsSync(file)) return reply(msg.id, JSON.parse(fs.readFileSync(file, 'utf8')));
      if (msg.method === 'sysml/model') return replyError(msg.id, -32603, `no model for ${uri}`);
      return reply(msg.id, []);
    }
    case 'textDocument/rename': {
      const file = uriToPath(uri || '') + '.rename.json';
      if (fs.existsSync(file)) return reply(msg.id, JSON.parse(fs.readFileSync(file, 'utf8')));
      return replyError(msg.id, -32603, `no rename for ${uri}`);
    }
    case 'peer/texts':
      return reply(msg.id, Object.fromEntries(texts));
    default:
      if (msg.id !== undefined && msg.method) replyError(msg.id, -32601, `method not found: ${msg.method}`);
  }
}

const received = [];
let controlWaiters = [];

function findReceived(method, nth) {
  let n = 0;
  for (const m of received) if (m.method === method && ++n === nth) return m;
  return null;
}

if (scenario.control) {
  const net = require('net');
  net
    .createServer((sock) => {
      let buf = '';
      sock.on('data', (data) => {
        buf += data;
        let i;
        while ((i = buf.indexOf('\n')) >= 0) {
          const cmd = JSON.parse(buf.slice(0, i));
          buf = buf.slice(i + 1);
          if (cmd.waitFor) {
            const answer = () => {
              const m = findReceived(cmd.waitFor.method, cmd.waitFor.nth || 1);
              if (m) sock.write(JSON.stringify(m) + '\n');
              return m !== null;
            };
            if (!answer()) controlWaiters.push(answer);
          }
          if (cmd.do) {
            runActions(cmd.as || {}, cmd.do);
            sock.write('{"done":true}\n');
          }
        }
      });
    })
    .listen(scenario.control);
}

function handle(header, body) {
  if (scenario.log) fs.appendFileSync(scenario.log, header + body);
  let msg;
  try {
    msg = JSON.parse(body);
  } catch {
    return;
  }
  received.push(msg);
  controlWaiters = controlWaiters.filter((answer) => !answer());
  const uri = msg.params && msg.params.textDocument && msg.params.textDocument.uri;
  const key = `${msg.method}\u0000${uri}`;
  const nth = (seen.get(key) || 0) + 1;
  seen.set(key, nth);
  const countByMethod = [...seen.entries()].filter(([k]) => k.startsWith(`${msg.method}\u0000`)).reduce((s, [, v]) => s + v, 0);
  for (const rule of rules) {
    if (rule.method !== msg.method) continue;
    if (rule.uri !== undefined && rule.uri !== uri) continue;
    const n = rule.uri !== undefined ? nth : countByMethod;
    if (rule.nth !== undefined && rule.nth !== n) continue;
    return runActions(msg, rule.actions || []);
  }
  defaultHandle(msg);
}

let buffer = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  for (;;) {
    const end = buffer.indexOf('\r\n\r\n');
    if (end < 0) return;
    const header = buffer.subarray(0, end + 4).toString('latin1');
    const m = /content-length:\s*(\d+)/i.exec(header);
    const length = m ? Number(m[1]) : 0;
    if (buffer.length < end + 4 + length) return;
    const body = buffer.subarray(end + 4, end + 4 + length).toString('utf8');
    buffer = buffer.subarray(end + 4 + length);
    handle(header, body);
  }
});
process.stdin.on('end', () => {
  if (scenario.ignoreExit) {
    setInterval(() => {}, 1 << 30);
    return;
  }
  process.exit(0);
});
