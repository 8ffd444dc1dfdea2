// Every refusal the page can meet reads as what happened, what was kept and
// what to do next.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { Answer } from '../src/api/http';
import { codes, explain, NOT_ANSWERING, REMOTE_LINK } from '../src/api/messages';

// Every status the engine's sources can answer with: "409, \"code\"" as
// the handlers write a refusal, and the few answers written as JSON text
// or set on an answer's status. The answers that are no refusal are left
// out.
const answersOfSuccess = new Set(['ok', 'changed', 'plan', 'already_current', 'name']);
function engineCodes(): string[] {
  const root = fileURLToPath(new URL('../../src/', import.meta.url));
  const found = new Set<string>();
  for (const f of readdirSync(root, { recursive: true }) as string[]) {
    if (!/\.(cpp|h)$/.test(f)) continue;
    const text = readFileSync(join(root, f), 'utf8');
    for (const re of [/\b[1-5]\d\d, "([a-z][a-z_]*)"/g, /"status":"([a-z][a-z_]*)"/g, /\bstatus = "([a-z][a-z_]*)"/g]) {
      for (const m of text.matchAll(re)) found.add(m[1]!);
    }
  }
  return [...found].filter((c) => !answersOfSuccess.has(c)).sort();
}

const answer = (status: number, body: unknown, text = ''): Answer => ({ kind: 'answer', status, body, text });

// Every refusal code the engine's writers can answer. A row per group of
// codes; add the codes of a new writer as a row of their own.
const refusals: [string, string[]][] = [
  [
    'source writes, 400',
    ['invalid_request', 'invalid_file', 'invalid_edit', 'invalid_command', 'invalid_direction', 'invalid_directory', 'invalid_image', 'invalid_move', 'invalid_name', 'invalid_owner', 'invalid_rendering', 'invalid_rendering_file', 'invalid_upload', 'invalid_view', 'missing_file', 'missing_plan', 'missing_presentation_revision', 'missing_revision', 'missing_symbol', 'manifest_failed', 'no_manifest', 'no_model_change', 'no_recorded_revision', 'not_a_model', 'overlapping_operations', 'unsupported_command', 'workspace_mismatch'],
  ],
  ['source writes, 403 to 405', ['outside_project', 'model_read_only', 'source_read_failed', 'source_not_found', 'declaration_not_addressable', 'file_missing', 'image_not_found', 'no_such_rendering', 'method_not_allowed']],
  [
    'source writes, 409',
    ['source_conflict', 'stale_revision', 'operation_conflict', 'model_busy', 'interrupted_save', 'history_empty', 'history_diverged', 'partial_operation', 'presentation_conflict', 'declaration_referenced', 'file_exists', 'file_referenced', 'last_model_file', 'model_exists', 'package_reopened'],
  ],
  ['source writes, 422', ['validation_failed']],
  [
    'source writes, 500 to 503',
    ['write_failed', 'model_revision_failed', 'identity_failed', 'journal_failed', 'prepare_failed', 'read_failed', 'recovery_failed', 'invalid_manifest', 'stage_failed', 'delete_failed', 'duplicate_failed', 'rename_failed', 'layout_failed', 'analysis_failed', 'model_incomplete', 'lsp_unavailable', 'transaction_unavailable'],
  ],
  ['undo and redo', ['lsp_unavailable', 'invalid_request', 'invalid_file', 'outside_project', 'source_not_found', 'source_read_failed', 'source_conflict', 'model_revision_failed', 'history_empty', 'analysis_failed', 'validation_failed', 'identity_failed', 'model_busy', 'stale_revision', 'interrupted_save', 'write_failed']],
  ['source locations', ['lsp_unavailable', 'missing_file', 'invalid_file', 'outside_project', 'source_not_found', 'source_read_failed', 'missing_symbol', 'analysis_failed']],
  ['named arrangements', ['method_not_allowed', 'invalid_request', 'invalid_file', 'invalid_view', 'duplicate_failed', 'rename_failed', 'delete_failed']],
  ['sessions', ['method_not_allowed', 'invalid_request', 'missing_file', 'invalid_file', 'read_failed', 'write_failed']],
  [
    're-stamping',
    ['invalid_request', 'invalid_file', 'lsp_unavailable', 'no_manifest', 'manifest_failed', 'analysis_failed', 'model_incomplete', 'model_busy', 'read_failed', 'no_such_rendering', 'missing_presentation_revision', 'presentation_conflict', 'model_revision_failed', 'no_recorded_revision', 'write_failed', 'arrangement_no_longer_fits'],
  ],
  [
    'SVG export',
    ['missing_file', 'unsupported_format', 'invalid_package_overview', 'lsp_unavailable', 'invalid_file', 'model_access_failed', 'language_server_stopped', 'analysis_failed', 'sequence_unavailable', 'sequence_not_found', 'ibd_unavailable', 'ibd_failed', 'graph_failed', 'view_empty', 'render_failed'],
  ],
  ['model report', ['lsp_unavailable', 'missing_file', 'invalid_file', 'model_access_failed', 'report_failed', 'zip_failed']],
  ['interchange archive', ['invalid_file', 'manifest_required', 'manifest_invalid', 'interchange_discovery_failed', 'interchange_not_conformant']],
  ['search and focus', ['method_not_allowed', 'lsp_unavailable', 'missing_subject', 'missing_file', 'invalid_file', 'no_manifest', 'error', 'analysis_failed']],
  ['candidate check', ['method_not_allowed', 'invalid_request', 'missing_file', 'invalid_file', 'file_unreadable', 'lsp_unavailable', 'analysis_failed']],
  ['model files, bundled models, folders and the manifest', ['method_not_allowed', 'invalid_request', 'invalid_root', 'read_failed', 'no_manifest', 'error']],
];

// Words of the engine's internals that no sentence shown to a person holds,
// and a choice the page does not offer.
const internal = [/not a tool failure/i, /internal condition/i, /bundled (SysML )?parser/i, /\bLSP\b/, /candidate model/i, /Delete them too/];

// The engine's own sentences, as its handlers write them.
const said = {
  deleteOtherFile:
    'Unsupported, not a tool failure: Delete or repoint watering is named in Greenhouse.sysml line 57; watering is named in Greenhouse.sysml line 62 to finish this — Kavor cannot delete watering while another file of this model still names it, and the bundled SysML parser reads the leftover reference without complaint, so nothing downstream would catch it. Choose "Delete them too" to take them in the same change. Nothing was written: press Ctrl+Z to take this change back.',
  deleteOwnFile:
    'Unsupported, not a tool failure: Delete or repoint Valve is named in Irrigation.sysml line 24 to finish this — Kavor cannot delete Valve while this model still names it, and the bundled SysML parser reads the leftover reference as no more than a warning, so nothing downstream would catch it. Choose "Delete them too" to take them in the same change. Nothing was written: press Ctrl+Z to take this change back.',
  move: 'Unsupported, not a tool failure: Repoint TooCold is named in Greenhouse.sysml line 50 first, or move them too — Kavor cannot move TooCold into Controller while the model names it where it stands now: those references would name nothing after the move. Nothing was written: press Ctrl+Z to take this change back.',
  candidate: 'candidate model has LSP errors — Greenhouse.sysml:3 no such type',
  snapshot: 'workspace history snapshot has LSP errors — Greenhouse.sysml:3 no such type',
};

describe('the engine\'s sentences as people read them', () => {
  const engine = engineCodes();

  it('finds the engine\'s codes', () => {
    expect(engine).toContain('declaration_referenced');
    expect(engine).toContain('validation_failed');
    expect(engine.length).toBeGreaterThan(50);
  });

  it.each(engine)('%s has an entry of its own', (code) => {
    expect(codes()).toContain(code);
  });

  // A sentence with every internal word in it: none is left, whatever the code.
  it.each(engine)('%s is said without the engine\'s internal words', (code) => {
    const all = `Unsupported, not a tool failure: Kavor hit an internal condition: the bundled SysML parser and the bundled parser said candidate model has LSP errors, and history snapshot has LSP errors. Choose "Delete them too" to take them in the same change. Nothing was written.`;
    const m = explain('/api/x', answer(409, { status: code, message: all }));
    for (const re of internal) expect(m.what).not.toMatch(re);
  });

  it.each<[string, string, string, string]>([
    ['a delete named in another file', 'declaration_referenced', said.deleteOtherFile, 'Kavor cannot delete watering while the model still names it: watering is named in Greenhouse.sysml line 57; watering is named in Greenhouse.sysml line 62. Delete or repoint those references first. Nothing was written: press Ctrl+Z to take this change back.'],
    ['a delete named in its own file', 'declaration_referenced', said.deleteOwnFile, 'Kavor cannot delete Valve while the model still names it: Valve is named in Irrigation.sysml line 24. Delete or repoint those references first. Nothing was written: press Ctrl+Z to take this change back.'],
    ['a move', 'declaration_referenced', said.move, 'Kavor cannot move TooCold into Controller while the model names it where it stands now: TooCold is named in Greenhouse.sysml line 50. Those references would name nothing after the move. Repoint them first, or move them too. Nothing was written: press Ctrl+Z to take this change back.'],
    ['a candidate with errors', 'validation_failed', said.candidate, 'The changed model would have errors — Greenhouse.sysml:3 no such type'],
    ['an undo to a step with errors', 'validation_failed', said.snapshot, 'The model as it was at that step would have errors — Greenhouse.sysml:3 no such type'],
  ])('%s', (_name, code, message, what) => {
    expect(explain('/api/model/commands/plan', answer(409, { status: code, message })).what).toBe(what);
  });
});

describe('message map', () => {
  it.each(refusals)('covers the codes of %s', (_group, wanted) => {
    const known = new Set(codes());
    expect(wanted.filter((c) => !known.has(c))).toEqual([]);
  });


  it.each(codes())('%s has a kept part and a next step or a full message', (code) => {
    const m = explain('/api/x', answer(400, { status: code, message: 'The engine said so.' }));
    expect(m.what).not.toBe('');
    expect(m.kept).not.toBe('');
    expect(m.next !== '' || m.what === REMOTE_LINK).toBe(true);
  });

  it.each([
    ['plain 404 page', answer(404, '404 page not found\n'), 'The engine answered something this page cannot read (/api/x)'],
    ['empty 204', answer(204, null), 'The engine answered something this page cannot read (/api/x)'],
    ['401 without body', answer(401, null), REMOTE_LINK],
    ['503 lsp_unavailable', answer(503, { status: 'lsp_unavailable' }), 'The language server is not available.'],
    ['engine message verbatim', answer(422, { status: 'ibd_failed', message: '<b>no</b> such definition' }), '<b>no</b> such definition'],
    ['busy model', answer(409, { status: 'model_busy', message: 'busy' }), 'Not saved: another window is writing this model.'],
    ['empty history says why', answer(409, { status: 'history_empty', message: 'no source history step is available' }), 'Nothing to undo: the engine holds no saved change of this file to take back.'],
    ['unknown code', answer(418, { status: 'teapot', message: 'short and stout' }), 'short and stout'],
    ['500 text', answer(500, 'internal server error\n'), 'The engine refused the request (/api/x, 500 server_error).'],
  ])('%s', (_name, a, what) => {
    const m = explain('/api/x', a);
    expect(m.what).toBe(what);
    expect(m.kept).not.toBe('');
  });

  it('a network failure says nothing is lost', () => {
    expect(explain('/api/x', { kind: 'network', error: 'Failed to fetch' }).what).toBe(NOT_ANSWERING);
  });
});
