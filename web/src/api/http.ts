// The one door to the engine: every request goes through `call`, which never
// throws. An answer is either what the engine said (status and body, the
// body parsed as JSON when it is JSON, else kept as text) or a network
// failure, so every caller handles both without try/catch.

export type Answer =
  | { kind: 'answer'; status: number; body: unknown; text: string; headers?: Headers }
  | { kind: 'network'; error: string };

export interface CallOptions {
  method?: 'GET' | 'POST';
  body?: unknown;
  signal?: AbortSignal;
  // Lets the request outlive the page (a save while the page goes away).
  keepalive?: boolean;
}

// Questions the page asks before it first draws itself, so that their
// answers travel while the page is built: the first plain GET of the same
// path takes the answer, and later ones ask again.
const ahead = new Map<string, Promise<Answer>>();
export function askAhead(paths: readonly string[]): void {
  for (const p of paths) if (!ahead.has(p)) ahead.set(p, call(p));
}

export async function call(path: string, options: CallOptions = {}): Promise<Answer> {
  const early = Object.keys(options).length === 0 ? ahead.get(path) : undefined;
  if (early) {
    ahead.delete(path);
    return early;
  }
  const init: RequestInit = {
    method: options.method ?? 'GET',
    headers: options.body === undefined ? { Accept: 'application/json' } : { Accept: 'application/json', 'Content-Type': 'application/json' },
    credentials: 'same-origin',
    signal: options.signal,
    keepalive: options.keepalive,
  };
  if (options.body !== undefined) init.body = JSON.stringify(options.body);
  let res: Response;
  try {
    res = await fetch(path, init);
  } catch (e) {
    return { kind: 'network', error: e instanceof Error ? e.message : String(e) };
  }
  let text = '';
  try {
    text = await res.text();
  } catch (e) {
    return { kind: 'network', error: e instanceof Error ? e.message : String(e) };
  }
  return { kind: 'answer', status: res.status, body: parseBody(text), text, headers: res.headers };
}

export function parseBody(text: string): unknown {
  if (text.trim() === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

// Builds a query string from plain values; the engine decodes each value.
export function withQuery(path: string, query: Record<string, string | number | undefined>): string {
  const parts: string[] = [];
  for (const [k, v] of Object.entries(query)) {
    if (v === undefined) continue;
    parts.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  }
  return parts.length ? `${path}?${parts.join('&')}` : path;
}
