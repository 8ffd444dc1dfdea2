// The modeller's commands on a sequence or a table, which have no canvas to
// drop on: a tile adds its draft at once, and a relation's ends are chosen
// from the sequence's participants or the table's elements.
import { useMemo, useState } from 'preact/hooks';
import type { Graph, GraphNode } from '../diagram/graph';
import type { Box } from '../diagram/views';
import { sessionFor, type Surface } from '../modeller/session';
import { loadGraph } from '../state/app';

export interface ListCommandsProps {
  kind: 'sequence' | 'table';
  file: string;
  graph: Graph;
  viewKey: string;
  // The declaration new text goes into: the sequence's owner, or the
  // file's first package for a table.
  subject: string;
  // The elements a relation can join, by qualified name.
  ends: { fqn: string; name: string }[];
}

function leaf(fqn: string, name: string): Box {
  const node = { id: fqn, fqn, name, kind: 'usage', ports: [], attributes: [], parts: [], compartments: [], links: [], images: [] } as unknown as GraphNode;
  return { id: fqn, node, width: 0, height: 0, container: false, children: [] };
}

export function ListCommands(props: ListCommandsProps) {
  const [modeller, setModeller] = useState<typeof import('../modeller/index') | undefined>();
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState('');
  const session = useMemo(() => sessionFor(props.file, props.viewKey), [props.file, props.viewKey]);
  const surface: Surface = useMemo(
    () => ({ spec: { kind: props.kind, boxes: props.ends.map((e) => leaf(e.fqn, e.name)), edges: [], direction: 'DOWN', lanes: [] }, placed: {}, fqnOf: (b) => b.node.fqn }),
    [props.ends, props.kind],
  );
  return (
    <div class="list-commands">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          if (!modeller) void import('../modeller/index').then(setModeller);
        }}
      >
        Create
      </button>
      {modeller && open && (
        <modeller.CommandBar
          session={session}
          surface={surface}
          graph={props.graph}
          kind={props.kind}
          palette
          placeOnClick
          file={props.file}
          declaringFile={() => props.file}
          diagramSubject={props.subject}
          firstPackage={props.subject}
          selection={[]}
          centreOf={() => ({ x: 0, y: 0 })}
          keyOf={(fqn) => fqn}
          place={async () => []}
          onApplied={() => void loadGraph(props.file)}
          onStatus={setStatus}
        />
      )}
      {status && (
        <p class="save-status" role="status">
          {status}
        </p>
      )}
    </div>
  );
}
