// The problems shown are the open model's: a question asked for a model
// that is no longer open, or answered once another model is open, never
// replaces them.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ManifestAnswer } from '../src/api/read';
import { app, loadDiagnostics } from '../src/state/app';

const model = (root: string): ManifestAnswer => ({ status: 'no_manifest', root });
const problemsOf = (path: string) => ({ status: 'ok', files: [{ path, relativePath: path, diagnostics: [{ message: `wrong in ${path}`, severity: 1, range: { start: { line: 0, character: 0 } } }] }] });

// Answers every question with the problems of the file asked about, once
// `answer` resolves; counts the questions.
function engine(answer: Promise<void> = Promise.resolve()) {
  const asked: string[] = [];
  vi.stubGlobal('fetch', async (url: string) => {
    asked.push(url);
    await answer;
    const file = decodeURIComponent(/file=([^&]*)/.exec(url)?.[1] ?? '');
    return new Response(JSON.stringify(problemsOf(file)), { status: 200 });
  });
  return asked;
}

describe("the model's problems", () => {
  afterEach(() => vi.unstubAllGlobals());

  it('are read for the open model', async () => {
    app.set({ manifest: model('/a'), diagnostics: undefined });
    engine();
    await loadDiagnostics('/a/a.sysml');
    expect(app.get().diagnostics?.files[0]?.path).toBe('/a/a.sysml');
  });

  it('are not asked for a model no longer open', async () => {
    app.set({ manifest: model('/b'), diagnostics: undefined });
    const asked = engine();
    await loadDiagnostics('/a/a.sysml', '/a');
    expect(asked).toHaveLength(0);
    expect(app.get().diagnostics).toBeUndefined();
  });

  it('answered once another model is open are dropped, and the open model keeps its own', async () => {
    app.set({ manifest: model('/a'), diagnostics: undefined });
    let release = (): void => undefined;
    engine(new Promise<void>((r) => (release = r)));
    const late = loadDiagnostics('/a/a.sysml');
    app.set({ manifest: model('/b') });
    release();
    await late;
    expect(app.get().diagnostics).toBeUndefined();
    expect(app.get().checking).toBe(false);
    engine();
    await loadDiagnostics('/b/b.sysml');
    expect(app.get().diagnostics?.files[0]?.path).toBe('/b/b.sysml');
  });
});
