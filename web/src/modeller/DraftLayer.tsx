// Drafts drawn on the canvas, above the model's boxes: a dashed box with a
// "draft" badge where the user put it, and a dashed line for each drawn
// relation between two drafts or boxes.
import type { Placed } from '../routing/protocol';
import { useStore } from '../state/store';
import { DRAFT_HEIGHT, DRAFT_WIDTH, type DraftEnd } from './drafts';
import { tileOf } from './palette';
import type { Session } from './session';

export interface DraftLayerProps {
  session: Session;
  placed: Record<string, Placed>;
  // The diagram's box id of an existing element's qualified name.
  boxOf(fqn: string): string | undefined;
  selected?: string;
}

export function draftTitle(capabilityId: string, properties: Record<string, string>): string {
  const label = tileOf(capabilityId)?.label ?? capabilityId;
  const name = properties['name']?.trim() || properties['documentation']?.trim() || '';
  return name ? `${label} ${name}` : label;
}

export function DraftLayer({ session, placed, boxOf, selected }: DraftLayerProps) {
  const { drafts } = useStore(session.store);
  const centreOf = (e: DraftEnd): [number, number] | undefined => {
    const d = drafts.elements.find((x) => x.id === e.elementId);
    if (d) return [d.x + DRAFT_WIDTH / 2, d.y + DRAFT_HEIGHT / 2];
    const id = boxOf(e.elementId);
    const p = id ? placed[id] : undefined;
    return p ? [p.x + p.width / 2, p.y + p.height / 2] : undefined;
  };
  return (
    <g class="drafts">
      {drafts.relations.map((r) => {
        const a = centreOf(r.source);
        const b = centreOf(r.target);
        if (!a || !b) return null;
        return (
          <g key={r.id} class="draft-edge" data-id={r.id} role="img" aria-label={`Draft ${draftTitle(r.capabilityId, r.properties)} from ${r.source.label} to ${r.target.label}`}>
            <line x1={a[0]} y1={a[1]} x2={b[0]} y2={b[1]} marker-end="url(#m-arrow)" />
          </g>
        );
      })}
      {drafts.elements.map((d) => (
        <g key={d.id} class={`draft-box${selected === d.id ? ' selected' : ''}`} data-id={d.id} data-x={d.x} data-y={d.y} transform={`translate(${d.x} ${d.y})`} role="img" aria-label={`Draft ${draftTitle(d.capabilityId, d.properties)}`}>
          <rect class="draft-shape" x={0} y={0} width={DRAFT_WIDTH} height={DRAFT_HEIGHT} rx={6} />
          <text class="draft-badge" x={DRAFT_WIDTH - 8} y={14}>
            draft
          </text>
          <text class="name" x={DRAFT_WIDTH / 2} y={38}>
            {draftTitle(d.capabilityId, d.properties)}
          </text>
        </g>
      ))}
    </g>
  );
}
