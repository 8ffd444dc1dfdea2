// The selected element's fields, links and warnings.
import type { Graph, GraphNode } from '../diagram/graph';
import { formatAttributeText, formatPartText, formatPortText, stereotypeLabel } from '../diagram/size';

export function Properties({ node, graph, onFollow, onSource }: { node?: GraphNode; graph: Graph; onFollow(linkIndex: number): void; onSource?(node: GraphNode): void }) {
  if (!node) {
    return (
      <aside class="properties" aria-label="Properties">
        <p class="muted">Select an element to see its properties.</p>
      </aside>
    );
  }
  const rows: [string, string][] = [
    ['Name', node.name],
    ['Kind', stereotypeLabel(node)],
    ['Qualified name', node.fqn],
  ];
  if (node.declaredType) rows.push(['Type', node.declaredType]);
  if (node.multiplicity) rows.push(['Multiplicity', node.multiplicity]);
  if (node.declaredValue) rows.push(['Value', node.declaredValue]);
  if (node.lane) rows.push(['Lane', node.lane]);
  const warnings = graph.warnings.filter((w) => w.message.includes(node.fqn));
  return (
    <aside class="properties" aria-label="Properties">
      <h2>{node.name}</h2>
      {onSource && node.fqn && (
        <button type="button" class="link" onClick={() => onSource(node)}>
          Show in source
        </button>
      )}
      <dl>
        {rows.map(([k, v]) => (
          <div key={k}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
      {node.doc && <p class="doc">{node.doc}</p>}
      {node.attributes.length > 0 && (
        <section>
          <h3>Attributes</h3>
          <ul>{node.attributes.map((a, i) => <li key={i}>{formatAttributeText(a)}</li>)}</ul>
        </section>
      )}
      {node.parts.length > 0 && (
        <section>
          <h3>Parts</h3>
          <ul>{node.parts.map((p, i) => <li key={i}>{formatPartText(p)}</li>)}</ul>
        </section>
      )}
      {node.ports.length > 0 && (
        <section>
          <h3>Ports</h3>
          <ul>{node.ports.map((p, i) => <li key={i}>{formatPortText(p)}</li>)}</ul>
        </section>
      )}
      {node.links.length > 0 && (
        <section>
          <h3>Links</h3>
          <ul>
            {node.links.map((l, i) => (
              <li key={i}>
                <button type="button" class="link" onClick={() => onFollow(i)}>
                  {`${l.kind}: ${l.label || l.targetFqn}`}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {warnings.length > 0 && (
        <section>
          <h3>Warnings</h3>
          <ul>{warnings.map((w, i) => <li key={i}>{w.message}</li>)}</ul>
        </section>
      )}
    </aside>
  );
}
