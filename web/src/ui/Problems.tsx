// The Problems panel: every diagnostic of the model with the graph's
// warnings, in file order; the graph's warnings the engine places nowhere
// come last, as the model's.
import type { Diagnostic } from '../api/read';

export function Problems({ problems, warnings, checked, checking, onOpen, onSource }: { problems: Diagnostic[]; warnings: string[]; checked: boolean; checking: boolean; onOpen(d: Diagnostic): void; onSource?(d: Diagnostic): void }) {
  return (
    <section id="problems-panel" class="problems" aria-label="Problems">
      <h2>
        Problems {checking && <span class="muted">Checking…</span>}
      </h2>
      {!checked && problems.length === 0 && warnings.length === 0 ? (
        <p class="muted">Not checked yet.</p>
      ) : problems.length === 0 && warnings.length === 0 ? (
        <p class="muted">No problems.</p>
      ) : (
        <table>
          <thead>
            <tr>
              <th scope="col">File</th>
              <th scope="col">Line</th>
              <th scope="col">Severity</th>
              <th scope="col">Message</th>
              <th scope="col">Code</th>
              {onSource && <th scope="col">Source</th>}
            </tr>
          </thead>
          <tbody>
            {problems.map((d, i) => (
              <tr key={i} class={`severity-${d.severity}`} onClick={() => onOpen(d)}>
                <td>{d.relativePath}</td>
                <td>{`${d.line}:${d.column}`}</td>
                <td>{d.severity}</td>
                <td>{d.message}</td>
                <td>{d.code}</td>
                {onSource && (
                  <td>
                    <button
                      type="button"
                      class="link"
                      aria-label={`Show ${d.relativePath}:${d.line} in the source`}
                      onClick={(e) => {
                        e.stopPropagation();
                        onSource(d);
                      }}
                    >
                      Show
                    </button>
                  </td>
                )}
              </tr>
            ))}
            {warnings.map((w, i) => (
              <tr key={`w${i}`} class="severity-warning">
                <td>(model)</td>
                <td></td>
                <td>warning</td>
                <td>{w}</td>
                <td></td>
                {onSource && <td></td>}
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
