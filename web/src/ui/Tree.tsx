// The model tree: files with their diagnostics badges, the packages each
// declares (entry, reachability), and the diagrams of each file's own graph.
// Follows the ARIA tree pattern: arrows move, Right/Left open and close,
// Enter activates.
import { useRef, useState } from 'preact/hooks';
import type { ModelIndex } from '../api/read';
import type { Graph } from '../diagram/graph';
import { diagramEntries, naturalOrder } from '../diagram/entries';
import type { Badge, ModelFile } from '../state/model';
import type { Place } from '../state/url';

export interface TreeProps {
  index: ModelIndex;
  files: ModelFile[];
  badges: Map<string, Badge>;
  // Each file's own graph (by absolute path), once read: a file's diagrams
  // come from it, whatever diagram is open.
  graphs: Record<string, Graph>;
  place?: Place;
  onOpen(place: Place): void;
  // Opens a file's text in the source view.
  onSource?(file: ModelFile): void;
}

interface Item {
  id: string;
  label: string;
  level: number;
  icon: string;
  detail?: string;
  badge?: Badge;
  place?: Place;
  action?: () => void;
  expandable: boolean;
}

export function Tree(props: TreeProps) {
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const [focus, setFocus] = useState(0);
  const ref = useRef<HTMLUListElement>(null);
  const items: Item[] = [
    { id: 'model', label: `Whole model: ${props.index.modelName}`, level: 1, icon: 'i-diagram', place: { file: props.index.rootFile, kind: 'model', subject: '', arrangement: '', select: '' }, expandable: false },
  ];
  for (const f of naturalOrder(props.files, (x) => x.relative)) {
    const fid = `file:${f.relative}`;
    const pkgs = props.index.packages.filter((p) => p.file === f.relative);
    const isOpenFile = props.place?.file === f.relative;
    const diagrams: Item[] = [];
    const own = props.graphs[f.path];
    if (own) {
      for (const e of diagramEntries(own, f.relative, props.index)) {
        diagrams.push({ id: `${fid}:${e.place.kind}:${e.place.file}:${e.place.subject}`, label: e.label, level: 2, icon: 'i-diagram', place: e.place, expandable: false });
      }
    }
    if (own || isOpenFile) {
      diagrams.push({ id: `${fid}:table`, label: 'Table', level: 2, icon: 'i-diagram', place: { file: f.relative, kind: 'table', subject: '', arrangement: '', select: '' }, expandable: false });
      const onSource = props.onSource;
      if (onSource) diagrams.push({ id: `${fid}:source`, label: `Source: ${f.relative}`, level: 2, icon: 'i-file', action: () => onSource(f), expandable: false });
    }
    items.push({
      id: fid,
      label: f.relative,
      level: 1,
      icon: 'i-file',
      badge: props.badges.get(f.relative),
      place: { file: f.relative, kind: 'general', subject: '', arrangement: '', select: '' },
      expandable: pkgs.length > 0 || diagrams.length > 0,
    });
    if (closed.has(fid)) continue;
    for (const p of pkgs) {
      const flags = [p.entry ? 'entry' : '', p.reachable ? '' : 'not reachable'].filter(Boolean).join(', ');
      items.push({ id: `pkg:${p.name}`, label: p.name, level: 2, icon: 'i-package', detail: flags, place: { file: f.relative, kind: 'general', subject: '', arrangement: '', select: p.name }, expandable: false });
    }
    items.push(...diagrams);
  }

  // One entry is the open diagram: the first that opens it.
  const p = props.place;
  const currentId = p && items.find((i) => i.place && i.place.file === p.file && i.place.kind === p.kind && i.place.subject === p.subject && !i.place.select)?.id;

  const activate = (i: Item): void => {
    if (i.action) i.action();
    else if (i.place) props.onOpen(i.place);
  };
  const toggle = (i: Item, open?: boolean): void => {
    const next = new Set(closed);
    const isOpen = !closed.has(i.id);
    if (open ?? !isOpen) next.delete(i.id);
    else next.add(i.id);
    setClosed(next);
  };
  const move = (to: number): void => {
    const n = Math.max(0, Math.min(items.length - 1, to));
    setFocus(n);
    (ref.current?.querySelectorAll<HTMLElement>('[role="treeitem"]')[n])?.focus();
  };
  const onKey = (e: KeyboardEvent, i: Item, at: number): void => {
    if (e.key === 'ArrowDown') move(at + 1);
    else if (e.key === 'ArrowUp') move(at - 1);
    else if (e.key === 'Home') move(0);
    else if (e.key === 'End') move(items.length - 1);
    else if (e.key === 'ArrowRight' && i.expandable) toggle(i, true);
    else if (e.key === 'ArrowLeft' && i.expandable) toggle(i, false);
    else if (e.key === 'Enter' || e.key === ' ') activate(i);
    else return;
    e.preventDefault();
  };

  return (
    <ul class="tree" role="tree" aria-label="Model" ref={ref}>
      {items.map((i, at) => {
        const current = i.id === currentId;
        return (
          <li
            key={i.id}
            role="treeitem"
            aria-level={i.level}
            aria-expanded={i.expandable ? !closed.has(i.id) : undefined}
            aria-current={current ? 'page' : undefined}
            aria-selected={at === focus}
            tabIndex={at === focus ? 0 : -1}
            class={`tree-item level-${i.level}${current ? ' current' : ''}`}
            onClick={() => (setFocus(at), activate(i))}
            onKeyDown={(e) => onKey(e, i, at)}
            data-label={i.label}
          >
            <span class={`icon ${i.icon}`} aria-hidden="true" />
            <span class="label" title={i.label}>
              {i.label}
            </span>
            {i.detail && <span class="detail">{i.detail}</span>}
            {i.badge && i.badge.errors > 0 && (
              <span class="badge error" aria-label={`${i.badge.errors} errors`} data-errors={i.badge.errors}>
                {i.badge.errors}
              </span>
            )}
            {i.badge && i.badge.warnings > 0 && (
              <span class="badge warning" aria-label={`${i.badge.warnings} warnings`} data-warnings={i.badge.warnings}>
                {i.badge.warnings}
              </span>
            )}
            {i.badge && i.badge.notes > 0 && (
              <span class="badge note" aria-label={`${i.badge.notes} notes`} data-notes={i.badge.notes}>
                {i.badge.notes}
              </span>
            )}
          </li>
        );
      })}
    </ul>
  );
}
