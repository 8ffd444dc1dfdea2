// The file's elements as a table: name, kind, package and documentation,
// filtered and sorted here; filter and sort are kept in the arrangement.
import { useMemo } from 'preact/hooks';
import { DEFAULT_TABLE, tableSettings, withTable, type TableColumn, type TableSettings } from '../arrange/surface';
import type { Graph } from '../diagram/graph';
import { stereotypeLabel } from '../diagram/size';
import { useArrangement } from './useArrangement';

type SortKey = TableColumn;

export function tableRows(graph: Graph) {
  const byId = new Map(graph.nodes.map((n) => [n.id, n]));
  const packageOf = (id: string): string => {
    let p = byId.get(id)?.parentId ?? '';
    while (p) {
      const n = byId.get(p);
      if (!n) return p;
      if (n.kind === 'package') return n.fqn;
      p = n.parentId;
    }
    return '';
  };
  return graph.nodes
    .filter((n) => n.kind !== 'package')
    .map((n) => ({ id: n.id, name: n.name, kind: stereotypeLabel(n), package: packageOf(n.id), doc: n.doc }));
}

export function TableView({ graph, file, viewKey, arrangement, onSelect }: { graph: Graph; file: string; viewKey: string; arrangement: string; onSelect(id: string): void }) {
  const { doc, status, change } = useArrangement(file, arrangement);
  const settings = doc ? tableSettings(doc, viewKey) : DEFAULT_TABLE;
  const { query, sort } = settings;
  const set = (t: Partial<TableSettings>): void => change((d) => withTable(d, viewKey, { ...tableSettings(d, viewKey), ...t }));
  const setQuery = (q: string): void => set({ query: q });
  const setSort = (o: TableSettings['sort']): void => set({ sort: o });
  const rows = useMemo(() => {
    const q = query.trim().toLowerCase();
    const all = tableRows(graph).filter((r) => !q || [r.name, r.kind, r.package, r.doc].some((v) => v.toLowerCase().includes(q)));
    all.sort((a, b) => (sort.asc ? 1 : -1) * a[sort.key].localeCompare(b[sort.key]));
    return all;
  }, [graph, query, sort]);
  const header = (key: SortKey, label: string) => (
    <th scope="col" aria-sort={sort.key === key ? (sort.asc ? 'ascending' : 'descending') : 'none'}>
      <button type="button" class="link" onClick={() => setSort({ key, asc: sort.key === key ? !sort.asc : true })}>
        {label}
      </button>
    </th>
  );
  return (
    <div class="table-view">
      <label>
        Filter <input type="search" value={query} disabled={!doc} onInput={(e) => setQuery((e.target as HTMLInputElement).value)} />
      </label>
      <table class="elements">
        <thead>
          <tr>
            {header('name', 'Name')}
            {header('kind', 'Kind')}
            {header('package', 'Package')}
            {header('doc', 'Documentation')}
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.id} data-id={r.id} onClick={() => onSelect(r.id)}>
              <td>{r.name}</td>
              <td>{r.kind}</td>
              <td>{r.package}</td>
              <td>{r.doc}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="save-status" role="status" aria-live="polite">
        {status}
      </p>
    </div>
  );
}
