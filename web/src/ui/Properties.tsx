// The selected element's fields, links and warnings, in a column beside
// the diagram that folds away to a strip and resizes by its handle, as the
// page's other panels do.
import type { Graph, GraphNode } from '../diagram/graph';
import { formatAttributeText, formatPartText, formatPortText, stereotypeLabel } from '../diagram/size';
import { useStore } from '../state/store';
import { panels, setPanels } from './panels';
import { Splitter } from './Splitter';

type PropertiesProps = { node?: GraphNode; graph: Graph; onFollow(linkIndex: number): void; onSource?(node: GraphNode): void };

export function Properties(props: PropertiesProps) {
  const layout = useStore(panels);
  const folded = layout.propertiesFolded;
  return (
    <>
      {!folded && <Splitter panel="properties" label="Resize the properties" grows="left" controls="properties-panel" value={layout.properties || 240} />}
      <aside id="properties-panel" class="properties" aria-label="Properties" hidden={folded}>
        <div class="panel-head">
          <span>Properties</span>
          <button type="button" class="fold" aria-label="Collapse the properties" aria-expanded="true" aria-controls="properties-panel" onClick={() => setPanels({ propertiesFolded: true })}>
            »
          </button>
        </div>
        <Fields {...props} />
      </aside>
      {folded && (
        <div class="panel-strip panel-strip-end">
          <button type="button" aria-label="Expand the properties" aria-expanded="false" aria-controls="properties-panel" onClick={() => setPanels({ propertiesFolded: false })}>
            Properties
          </button>
        </div>
      )}
    </>
  );
}

function Fields({ node, graph, onFollow, onSource }: PropertiesProps) {
  if (!node) return <p class="muted">Select an element to see its properties.</p>;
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
    <>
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
    </>
  );
}
