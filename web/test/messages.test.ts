// Every refusal the page can meet reads as what happened, what was kept and
// what to do next.
import { describe, expect, it } from 'vitest';
import type { Answer } from '../src/api/http';
import { codes, explain, NOT_ANSWERING, REMOTE_LINK } from '../src/api/messages';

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
    ['empty history says why', answer(409, { status: 'history_empty', message: 'no source history step is available' }), 'Nothing to undo: the engine keeps its history only while it runs.'],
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
