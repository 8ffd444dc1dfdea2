// Where an element is written: the engine's source location of its
// qualified name, opened in the source view at the name.
import { call, withQuery } from '../api/http';
import { explain } from '../api/messages';
import { isObject, num, str } from '../api/read';
import { notify } from '../state/app';
import { openSource } from './store';

export async function showDeclaration(file: string, fqn: string, name: string): Promise<void> {
  const endpoint = '/api/source-location';
  const answer = await call(withQuery(endpoint, { file, fqn, name }));
  const body = answer.kind === 'answer' && answer.status === 200 && isObject(answer.body) ? answer.body : undefined;
  const range = body && isObject(body['range']) ? body['range'] : undefined;
  const start = range && isObject(range['start']) ? range['start'] : undefined;
  const path = body ? str(body, 'absolutePath') : undefined;
  if (!body || !start || !path) {
    notify(explain(endpoint, answer));
    return;
  }
  openSource(path, str(body, 'relativePath') ?? path, (num(start, 'line') ?? 0) + 1, (num(start, 'character') ?? 0) + 1);
}
