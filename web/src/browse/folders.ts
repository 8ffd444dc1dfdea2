// The folder browser's reading of the engine's folder listing and of the
// models that came with the engine. The browser starts at the project's
// folder and moves up through each listing's "parent"; it never asks for
// the empty path (the engine's list of file-system tops), since "/" is the
// top of every path here.
import { call, withQuery, type Answer } from '../api/http';
import { bool, isObject, objects, str } from '../api/read';

export interface FolderEntry {
  name: string;
  path: string;
  hasManifest: boolean;
}
export interface Listing {
  path: string;
  // Absent at the top.
  parent?: string;
  dirs: FolderEntry[];
  files: { name: string; path: string }[];
  hasManifest: boolean;
}

export function readListing(v: unknown): Listing | undefined {
  if (!isObject(v) || str(v, 'status') !== 'ok') return undefined;
  const path = str(v, 'path');
  if (!path) return undefined;
  const parent = str(v, 'parent');
  return {
    path,
    parent: parent && parent !== path ? parent : undefined,
    dirs: objects(v, 'dirs')
      .map((d) => ({ name: str(d, 'name') ?? '', path: str(d, 'path') ?? '', hasManifest: bool(d, 'hasManifest') }))
      .filter((d) => d.path !== ''),
    files: objects(v, 'files')
      .map((f) => ({ name: str(f, 'name') ?? '', path: str(f, 'path') ?? '' }))
      .filter((f) => f.path !== ''),
    hasManifest: bool(v, 'hasManifest'),
  };
}

export type ListOutcome = { kind: 'ok'; listing: Listing } | { kind: 'refused'; answer?: Answer; message: string };

export async function listFolder(path: string, fetcher: typeof call = call): Promise<ListOutcome> {
  if (path.trim() === '') return { kind: 'refused', message: 'Give the path of a folder.' };
  const answer = await fetcher(withQuery('/api/fs/list', { path }));
  const listing = answer.kind === 'answer' && answer.status === 200 ? readListing(answer.body) : undefined;
  if (listing) return { kind: 'ok', listing };
  const said = answer.kind === 'answer' && isObject(answer.body) ? str(answer.body, 'message') : undefined;
  return { kind: 'refused', answer, message: said ? `This folder cannot be listed: ${said}.` : 'This folder cannot be listed.' };
}

export interface BundledModel {
  root: string;
  modelName: string;
  rootFilePath: string;
}

// "models" may be null (the start-up folder's own manifest does not load).
export function readBundled(v: unknown): BundledModel[] | undefined {
  if (!isObject(v)) return undefined;
  const status = str(v, 'status');
  if (status !== 'ok' && status !== 'no_manifest') return undefined;
  return objects(v, 'models')
    .map((m) => ({ root: str(m, 'root') ?? '', modelName: str(m, 'modelName') ?? '', rootFilePath: str(m, 'rootFilePath') ?? '' }))
    .filter((m) => m.root !== '');
}
