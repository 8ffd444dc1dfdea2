// Every refusal and failure the page meets becomes one message in three
// parts: what happened (the engine's own message, shown as text), what was
// kept, and what to do next. One table, so no screen invents its own words.
import type { Answer } from './http';
import { isObject, str } from './read';

export interface Message {
  what: string;
  kept: string;
  next: string;
}

export const NOT_ANSWERING = 'Engine not answering — nothing is lost; reconnecting…';
export const REMOTE_LINK =
  'This engine accepts remote requests only with its access link. Open the link you were given again.';

const KEPT_VIEW = 'What this window shows is kept.';
const KEPT_ARRANGEMENT = 'Your arrangement is kept in this window.';
const KEPT_MODEL = 'The current model stays open.';

interface Entry {
  kept?: string;
  next: string;
  what?: string;
  // The engine's sentence as the page says it, when its own words need
  // more than `plainWords` (it is given the sentence after those).
  word?(said: string): string;
}

// Per code: what was kept and the next step. The engine's message, when it
// sent one, is always the first part.
const byCode: Record<string, Entry> = {
  lsp_unavailable: { next: 'The language server is not running; the status line shows when it is back.', what: 'The language server is not available.' },
  missing_file: { next: 'Choose a file of the model in the tree.' },
  invalid_file: { next: 'Choose a .sysml or .kerml file of the model in the tree.' },
  model_access_failed: { next: 'Check that the model folder and its kavor.manifest.json can be read, then reload.' },
  analysis_failed: { next: 'Look at the Problems panel, or try again in a moment.' },
  ibd_unavailable: { next: 'Fix the errors of this file so that it can be analysed, then open the diagram again.' },
  ibd_failed: { next: 'Open the definition from the tree or the general diagram.' },
  graph_failed: { next: 'Check that the file can be read, then reload.' },
  outside_project: { next: 'Open a file inside the open project, or open its model with Open.' },
  source_not_found: { next: 'The file may have been moved or deleted; choose another one in the tree.' },
  model_revision_failed: { next: 'Check that the model files can be read; the page tries again.' },
  model_watch_failed: { next: 'Check that the model files can be read; the page tries again.' },
  invalid_request: { next: 'Reload the page; if it happens again, the engine log says more.' },
  invalid_path: { next: 'Give the path of an existing folder or model file.', kept: KEPT_MODEL },
  ui_only: { next: 'Open the model from this page.', kept: KEPT_MODEL },
  recovery_failed: { next: 'The engine log says what could not be recovered; open another folder or try again.', kept: KEPT_MODEL },
  layout_failed: { next: 'Use “Save as a new arrangement…” to keep your changes under another name.', kept: 'The file is kept as it is.' },
  presentation_conflict: { next: 'Your changes are merged with the other window’s.', kept: KEPT_ARRANGEMENT },
  missing_presentation_revision: { next: 'Reload the arrangement, then arrange again.', kept: KEPT_ARRANGEMENT },
  model_busy: {
    what: 'Not saved: another window is writing this model.',
    kept: 'Your arrangement is kept here;',
    next: 'retrying in 5 s.',
  },
  // The folder refuses writes: waiting would not help, so nothing retries it.
  model_read_only: { next: 'Copy the model to a folder you can write to, or make this folder writable, then save again.', kept: 'What you changed is kept in this window.' },
  read_failed: { next: 'Check that the Rendering folder can be read, then save again.', kept: KEPT_ARRANGEMENT },
  write_failed: { next: 'Check that the model folder can be written, then save again.', kept: KEPT_ARRANGEMENT },
  untrusted_host: { next: 'Open the page through the address the engine prints at start.' },
  untrusted_origin: { next: 'Open the page through the address the engine prints at start.' },
  too_many_connections: { next: 'Close other tabs of this page, then reload.' },
  model_too_large: { next: 'Open a smaller part of the model, or start the engine with a larger KAVOR_MEMORY_LIMIT_MB.', kept: KEPT_MODEL },
  memory_busy: { next: 'Try again in a moment, once the engine’s other work has finished.', kept: KEPT_MODEL },
  out_of_memory: { next: 'Try again in a moment.', kept: KEPT_MODEL },
  body_too_slow: { next: 'The request reached the engine too slowly; check the connection, then try again.' },
  request_too_large: { next: 'Make the arrangement smaller (fewer notes), then save again.', kept: KEPT_ARRANGEMENT },
  authentication_required: { what: REMOTE_LINK, next: '' },
  not_found: { next: 'Reload the page; this engine does not offer that route.' },
  unreadable: { next: 'Reload the page; if it happens again, the engine and the page may be of different versions.' },
  server_error: { next: 'The engine log says more; try again.' },
  file_unreadable: { next: 'Check that the file can be read.' },
  // Writes of model source and the modeller's changes: the engine's message
  // says what was refused; each says what to do next.
  invalid_edit: { next: 'Reload the page; if it happens again, the engine log says more.' },
  invalid_direction: { next: 'Choose a direction the element offers, then try again.' },
  invalid_directory: { next: 'Choose a folder inside the open project.' },
  invalid_image: { next: 'Choose a PNG, JPEG, GIF or SVG picture.' },
  invalid_rendering: { next: 'Choose another arrangement name.' },
  invalid_rendering_file: { next: 'Open the arrangement again, or choose another one.' },
  invalid_upload: { next: 'Choose the file again.' },
  missing_plan: { next: 'Preview the change again, then apply it.' },
  missing_symbol: { next: 'The element may have been renamed or removed; reload the diagram.' },
  not_a_model: { next: 'Open a folder that holds kavor.manifest.json, or make this folder a model.' },
  workspace_mismatch: { next: 'Reload the page: this window shows another model than the engine has open.' },
  file_missing: { next: 'The file may have been moved or deleted; reload the model.' },
  image_not_found: { next: 'Choose the picture again.' },
  interrupted_save: { next: 'The engine finished or undid an earlier save when it restarted; reload the file, then save again.' },
  history_empty: { what: 'Nothing to undo: the engine holds no saved change of this file to take back.', next: 'It keeps the changes saved since it started, for as long as it runs.' },
  history_diverged: { next: 'The files changed after that step; reload the model before undoing further.' },
  partial_operation: { next: 'Reload the model to see which files changed; the engine log says more.' },
  file_exists: { next: 'Choose another file name.' },
  file_referenced: { next: 'Remove what refers to this file first.' },
  last_model_file: { next: 'A model keeps at least one file.' },
  model_exists: { next: 'Open the model that is already there.' },
  journal_failed: { next: 'Check that the model folder can be written, then try again.' },
  prepare_failed: { next: 'Check that the model folder can be written, then try again.' },
  invalid_manifest: { next: 'Fix kavor.manifest.json (the Problems panel says where), then try again.' },
  stage_failed: { next: 'Check that the temporary folder can be written, then try again.' },
  transaction_unavailable: { next: 'Restart the engine; the engine log says more.' },
  // Planning and applying a modeller change: the engine's sentence says
  // what was refused and that nothing was written.
  unsupported_command: { next: 'Change or remove the draft it names, then preview again.' },
  source_read_failed: { next: 'Check that the model files can be read, then preview again.' },
  declaration_not_addressable: { next: 'Make this change in the source view instead.' },
  no_model_change: { next: 'Draw something or choose an element to change.' },
  overlapping_operations: { next: 'Apply the changes one at a time.' },
  invalid_owner: { next: 'Choose another owner, then preview again.' },
  invalid_command: { next: 'Preview again; if it happens again, the engine log says more.' },
  source_conflict: { next: 'Preview again to see the change against the file as it is now.' },
  validation_failed: { next: 'Fix what the problems name (in the drafts or the source), then preview again.' },
  identity_failed: { next: 'Reload the diagram; the change may already be written.' },
  missing_revision: { next: 'Preview again, then apply from the preview.' },
  operation_conflict: { next: 'Preview again; the change gets a new id.' },
  package_reopened: { next: 'Change the package in each file that opens it, in the source view.' },
  invalid_name: { next: 'Give a name, then preview again.' },
  invalid_move: { next: 'Choose another owner.' },
  declaration_referenced: { next: 'Change or remove those references in the source view, then try again.', word: strandedReferences },
  unresolved_reference: { next: 'Change the drafts so that every name they write still resolves, then preview again.' },
  // Named arrangements, sessions and re-stamping.
  method_not_allowed: { next: 'Reload the page; if it happens again, the engine and the page may be of different versions.' },
  invalid_view: { next: 'Choose another name, or reload the list of arrangements.', kept: KEPT_ARRANGEMENT },
  duplicate_failed: { next: 'Check that the Rendering folder can be written, then try again.', kept: KEPT_ARRANGEMENT },
  rename_failed: { next: 'Check that the Rendering folder can be written, then try again.', kept: KEPT_ARRANGEMENT },
  delete_failed: { next: 'Check that the Rendering folder can be written, then try again.', kept: KEPT_ARRANGEMENT },
  no_manifest: { next: 'Make this folder a model (kavor.manifest.json) to use this.', kept: KEPT_MODEL },
  manifest_failed: { next: 'Check that kavor.manifest.json can be read and is valid, then try again.', kept: KEPT_ARRANGEMENT },
  model_incomplete: { next: 'Look at the Problems panel; once every file is analysed, try again.', kept: KEPT_ARRANGEMENT },
  no_such_rendering: { next: 'Save the arrangement first; only a saved arrangement can be re-stamped.', kept: KEPT_ARRANGEMENT },
  no_recorded_revision: { next: 'Move a box and save the arrangement: a save records the current revision.', kept: KEPT_ARRANGEMENT },
  stale_revision: { next: 'The model changed meanwhile; try again.', kept: KEPT_ARRANGEMENT },
  arrangement_no_longer_fits: { next: 'Redraw the diagram and save it; the elements it lost are marked.', kept: KEPT_ARRANGEMENT },
  // Export and report.
  view_empty: { next: 'Expose the elements inside the view’s packages, then export again.' },
  sequence_not_found: { next: 'Open the sequence again from the tree.' },
  render_failed: { next: 'The engine log says more; try again.' },
  report_failed: { next: 'Look at the Problems panel, or try again in a moment.' },
  language_server_stopped: { next: 'The language server stopped; the status line shows when it is back, then try again.' },
  unsupported_format: { next: 'Export as SVG; the engine draws no other format.' },
  invalid_arrangement: { next: 'Reload the page and export again; if it happens again, the engine log says more.', kept: KEPT_ARRANGEMENT },
  invalid_package_overview: { next: 'Reload the page; if it happens again, the engine and the page may be of different versions.' },
  sequence_unavailable: { next: 'Fix the errors of this file so that it can be analysed, then export again.' },
  zip_failed: { next: 'Try again; the report without the sources still opens as a page.' },
  // Interchange archive: only a model with a manifest and plain .sysml
  // files inside its folder can be packed.
  manifest_required: { next: 'Make this folder a model (kavor.manifest.json), then download the archive again.' },
  manifest_invalid: { next: 'Fix kavor.manifest.json (the Problems panel says where), then download the archive again.' },
  interchange_discovery_failed: { next: 'Check that the model files can be read, then download the archive again.' },
  interchange_not_conformant: { next: 'Fix the file the message names (only .sysml files inside the model folder are packed), then download the archive again.' },
  // Search, focus, listing and the manifest endpoint.
  missing_subject: { next: 'Choose an element on the diagram, then focus on it again.' },
  invalid_root: { next: 'Start the engine in a folder it can read; the engine log names the one it was given.' },
  invalid_project: { next: 'Fix the entry file kavor.manifest.json names, then try again.', kept: KEPT_MODEL },
  workspace_failed: { next: 'Reload the model; the engine log says more.', kept: KEPT_MODEL },
  save_failed: { next: 'Check that the model folder can be written, then try again.' },
  error: { next: 'Fix what the message names, then try again.' },
};

export function codes(): string[] {
  return Object.keys(byCode);
}

// The code of an answer: the body's "status", else one derived from the
// HTTP status for the plain answers (404 page, 500 text, empty body).
export function codeOf(answer: Answer): string {
  if (answer.kind === 'network') return 'network';
  if (isObject(answer.body)) {
    const s = str(answer.body, 'status');
    if (s && s !== 'ok' && s !== 'changed') return s;
  }
  if (answer.status === 401) return 'authentication_required';
  if (answer.status === 404) return 'not_found';
  if (answer.status === 503) return 'lsp_unavailable';
  if (answer.status >= 500) return 'server_error';
  return 'unreadable';
}

// Words of the engine's internals, and what the page says instead. The
// engine's answers keep their own text (other programs read it); a person
// reads these.
const internalPrefix = /^(?:Unsupported, not a tool failure: |Kavor hit an internal condition: )+/;
const internalWords: [RegExp, string][] = [
  [/\b(?:workspace )?history snapshot has LSP errors\b/g, 'the model as it was at that step would have errors'],
  [/\bcandidate model has LSP errors\b/g, 'the changed model would have errors'],
  [/\bthe bundled (?:SysML )?parser\b/g, 'this version of Kavor'],
  [/\bLSP\b/g, 'language server'],
  // A choice the page does not offer.
  [/ ?Choose "Delete them too" to take them in the same change\./g, ''],
];

// The sentence starts with a capital once its prefix is gone, and once
// its start is replaced by the page's words.
export function plainWords(said: string): string {
  let out = said.replace(internalPrefix, '');
  for (const [re, by] of internalWords) out = out.replace(re, by);
  return out === said ? said : out.charAt(0).toUpperCase() + out.slice(1);
}

// "Delete or repoint A is named in f line 3; … to finish this — Kavor
// cannot delete X while …" and "Repoint A is named in f line 3 first, or
// move them too — Kavor cannot move X into Y while …": the places first
// made the sentence read wrongly. Said as what cannot be done, the places,
// and the way on.
function strandedReferences(said: string): string {
  const del = /^Delete or repoint (.+) to finish this — Kavor cannot delete (.+?) while (?:this model|another file of this model) still names it\b.*?(Nothing was written.*)$/s.exec(said);
  if (del) return `Kavor cannot delete ${del[2]} while the model still names it: ${del[1]}. Delete or repoint those references first. ${del[3]}`;
  const move = /^Repoint (.+) first, or move them too — Kavor cannot move (.+?) into (.+?) while the model names it where it stands now: (.*?)(Nothing was written.*)$/s.exec(said);
  if (move) return `Kavor cannot move ${move[2]} into ${move[3]} while the model names it where it stands now: ${move[1]}. ${move[4].charAt(0).toUpperCase()}${move[4].slice(1)}Repoint them first, or move them too. ${move[5]}`;
  return said;
}

// The engine's sentence for `code` as the page shows it.
export function pageWording(code: string, said: string): string {
  const plain = plainWords(said);
  return byCode[code]?.word?.(plain) ?? plain;
}

export function explain(endpoint: string, answer: Answer, kept: string = KEPT_VIEW): Message {
  if (answer.kind === 'network') return { what: NOT_ANSWERING, kept: 'Nothing is lost.', next: 'The page reconnects by itself.' };
  const code = codeOf(answer);
  const entry = byCode[code] ?? { next: 'Try again; the engine log says more.' };
  const engineSaid = isObject(answer.body) ? str(answer.body, 'message') : undefined;
  let what = entry.what ?? (engineSaid ? pageWording(code, engineSaid) : engineSaid);
  if (what === undefined || what === '') {
    what = code === 'unreadable' || code === 'not_found' ? unreadable(endpoint) : `The engine refused the request (${endpoint}, ${answer.status} ${code}).`;
  }
  return { what, kept: entry.kept ?? kept, next: entry.next };
}

export function unreadable(endpoint: string): string {
  return `The engine answered something this page cannot read (${endpoint})`;
}

export function messageText(m: Message): string {
  return [m.what, m.kept, m.next].filter((p) => p !== '').join(' ');
}
