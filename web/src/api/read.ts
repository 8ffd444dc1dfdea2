// Type guards for the fields the page reads from the engine's answers. An
// answer that lacks one becomes `undefined` here and a readable message in
// the caller, never a crash deeper in the page.

export type Json = Record<string, unknown>;

export function isObject(v: unknown): v is Json {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}
export function str(o: Json, key: string): string | undefined {
  const v = o[key];
  return typeof v === 'string' ? v : undefined;
}
export function num(o: Json, key: string): number | undefined {
  const v = o[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}
export function bool(o: Json, key: string): boolean {
  return o[key] === true;
}
export function list(o: Json, key: string): unknown[] {
  const v = o[key];
  return Array.isArray(v) ? v : [];
}
export function strings(o: Json, key: string): string[] {
  return list(o, key).filter((x): x is string => typeof x === 'string');
}
export function objects(o: Json, key: string): Json[] {
  return list(o, key).filter(isObject);
}

export interface Health {
  lsp: string;
  mode: string;
  version: string;
}
export function readHealth(v: unknown): Health | undefined {
  if (!isObject(v)) return undefined;
  const lsp = str(v, 'lsp');
  const mode = str(v, 'mode');
  const version = str(v, 'version');
  if (lsp === undefined || mode === undefined || version === undefined) return undefined;
  return { lsp, mode, version };
}

export interface IndexPackage {
  name: string;
  file: string;
  filePath: string;
  entry: boolean;
  reachable: boolean;
  // Qualified names of the package's definitions and usages, with their file.
  members: { fqn: string; file: string }[];
}
export interface ModelIndex {
  modelName: string;
  version: string;
  root: string;
  rootFile: string;
  rootFilePath: string;
  entryPackage: string;
  opensOn: string;
  home: Json | undefined;
  files: string[];
  packages: IndexPackage[];
  warnings: string[];
}
export type ManifestAnswer =
  | { status: 'ok'; root: string; index: ModelIndex }
  | { status: 'no_manifest'; root: string }
  | { status: 'error'; root: string; message: string };

function readPackage(p: Json, entryPackage: string): IndexPackage | undefined {
  const name = str(p, 'fqn');
  if (name === undefined) return undefined;
  return {
    name,
    file: str(p, 'file') ?? '',
    filePath: str(p, 'filePath') ?? '',
    entry: bool(p, 'isEntry') || name === entryPackage,
    reachable: p['reachable'] === undefined ? true : bool(p, 'reachable'),
    members: [...objects(p, 'members'), ...objects(p, 'usages')].map((m) => ({
      fqn: str(m, 'qualifiedName') ?? '',
      file: str(m, 'file') ?? '',
    })),
  };
}

function readWarning(w: unknown): string | undefined {
  if (typeof w === 'string') return w;
  if (isObject(w)) return str(w, 'message') ?? str(w, 'code');
  return undefined;
}

export function readManifest(v: unknown): ManifestAnswer | undefined {
  if (!isObject(v)) return undefined;
  const status = str(v, 'status');
  const root = str(v, 'root') ?? '';
  if (status === 'no_manifest') return { status, root };
  if (status === 'error') return { status, root, message: str(v, 'message') ?? '' };
  if (status !== 'ok') return undefined;
  const index = v['index'];
  const manifest = isObject(v['manifest']) ? v['manifest'] : {};
  if (!isObject(index)) return undefined;
  const modelName = str(index, 'modelName') ?? str(manifest, 'modelName');
  if (modelName === undefined) return undefined;
  const entryPackage = str(index, 'entryPackage') ?? str(manifest, 'entryPackage') ?? '';
  const packages = objects(index, 'packages')
    .map((p) => readPackage(p, entryPackage))
    .filter((p): p is IndexPackage => p !== undefined);
  return {
    status,
    root,
    index: {
      modelName,
      version: str(index, 'version') ?? str(manifest, 'version') ?? '',
      root: str(index, 'root') ?? root,
      rootFile: str(index, 'rootFile') ?? str(manifest, 'rootFile') ?? '',
      rootFilePath: str(index, 'rootFilePath') ?? '',
      entryPackage,
      opensOn: str(index, 'opensOn') ?? str(manifest, 'opensOn') ?? '',
      home: isObject(index['home']) ? index['home'] : isObject(manifest['home']) ? manifest['home'] : undefined,
      files: strings(index, 'files'),
      packages,
      warnings: list(index, 'warnings')
        .map(readWarning)
        .filter((w): w is string => w !== undefined),
    },
  };
}

export interface Diagnostic {
  file: string;
  relativePath: string;
  line: number;
  column: number;
  // Where the range ends, 1-based like `line` and `column`.
  endLine: number;
  endColumn: number;
  severity: 'error' | 'warning' | 'information' | 'hint';
  message: string;
  code: string;
}
export interface DiagnosticsAnswer {
  files: { path: string; relativePath: string; diagnostics: Diagnostic[] }[];
}
const severities = ['error', 'warning', 'information', 'hint'] as const;

// Language-server severities are 1..4; a missing one counts as an error.
export function severityName(v: unknown): Diagnostic['severity'] {
  if (typeof v === 'number' && v >= 1 && v <= 4) return severities[v - 1]!;
  if (typeof v === 'string' && (severities as readonly string[]).includes(v)) return v as Diagnostic['severity'];
  return 'error';
}

export function readDiagnostics(v: unknown): DiagnosticsAnswer | undefined {
  if (!isObject(v) || str(v, 'status') !== 'ok') return undefined;
  return {
    files: objects(v, 'files').map((f) => {
      const path = str(f, 'path') ?? '';
      const relativePath = str(f, 'relativePath') ?? path;
      return {
        path,
        relativePath,
        diagnostics: objects(f, 'diagnostics').map((d) => {
          const range = isObject(d['range']) ? d['range'] : {};
          const start = isObject(range['start']) ? range['start'] : {};
          const end = isObject(range['end']) ? range['end'] : start;
          const code = d['code'];
          return {
            file: path,
            relativePath,
            line: (num(start, 'line') ?? 0) + 1,
            column: (num(start, 'character') ?? 0) + 1,
            endLine: (num(end, 'line') ?? num(start, 'line') ?? 0) + 1,
            endColumn: (num(end, 'character') ?? num(start, 'character') ?? 0) + 1,
            severity: severityName(d['severity']),
            message: str(d, 'message') ?? '',
            code: typeof code === 'string' || typeof code === 'number' ? String(code) : '',
          };
        }),
      };
    }),
  };
}
