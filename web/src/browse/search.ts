// The search box's reading of the engine's search answer.
import { isObject, objects, str } from '../api/read';
import { stereotypeForKind } from '../diagram/size';

export const SEARCH_DELAY_MS = 250;
export const SEARCH_LIMIT = 50;

export interface Hit {
  id: string;
  name: string;
  kind: string;
  matchedOn: string;
}

export function readHits(v: unknown): { query: string; hits: Hit[] } | undefined {
  if (!isObject(v) || !Array.isArray(v['results'])) return undefined;
  return {
    query: str(v, 'query') ?? '',
    hits: objects(v, 'results')
      .map((r) => ({ id: str(r, 'id') ?? '', name: str(r, 'name') ?? '', kind: str(r, 'kind') ?? '', matchedOn: str(r, 'matchedOn') ?? '' }))
      .filter((h) => h.id !== ''),
  };
}

// A hit's kind as SysML names it ("part def" for a block, "part" for a
// part usage); a state or an action may be a definition or a usage, so
// it reads "state" or "action", and a package "package".
export function hitKindName(kind: string): string {
  if (kind === 'package' || kind === 'state') return kind;
  const name = stereotypeForKind(kind);
  return name === 'element' ? kind.replace(/_/g, ' ') : name;
}
