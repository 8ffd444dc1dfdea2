// A sequence: participants as lifelines left to right, messages as arrows
// top to bottom, in the order the model gives them. Panning, zooming, and
// lifelines and messages moved by hand are kept in the arrangement.
import { useEffect, useRef, useState } from 'preact/hooks';
import { DEFAULT_SEQUENCE, sequenceSettings, withSequence, type SequenceSettings } from '../arrange/surface';
import type { Json } from '../api/read';
import { viewportOf, withKeptView } from '../browse/session';
import { messageLabel, type Sequence } from '../diagram/graph';
import { DRAG_THRESHOLD, zoomAt, type Viewport } from '../diagram/viewport';
import { openArrangement } from '../views/open';
import { useArrangement } from './useArrangement';

// The engine's drawing of a sequence spaces its heads and messages so; the
// page keeps its spacing, so that what is not moved by hand is exported
// where it is on screen.
export const LIFELINE_GAP = 210;
export const HEAD_WIDTH = 158;
export const HEAD_HEIGHT = 46;
export const MESSAGE_GAP = 52;
// From the heads' bottom to the first message.
const FIRST_MESSAGE = 36;

// Places of lifelines and messages; `moved` holds the ones placed by hand
// (lifelines by participant, messages by name).
export function sequenceGeometry(s: Sequence, moved: Pick<SequenceSettings, 'participantX' | 'messageY'> = DEFAULT_SEQUENCE) {
  const x = new Map(s.participants.map((p, i) => [p, moved.participantX[p] ?? 48 + i * LIFELINE_GAP + HEAD_WIDTH / 2]));
  const top = 48 + HEAD_HEIGHT;
  const messages = s.messages.map((m, i) => ({ ...m, y: moved.messageY[m.name] ?? top + FIRST_MESSAGE + MESSAGE_GAP * i, x1: x.get(m.from) ?? 0, x2: x.get(m.to) ?? 0 }));
  const bottom = Math.max(top + FIRST_MESSAGE + MESSAGE_GAP * s.messages.length, ...messages.map((m) => m.y + MESSAGE_GAP));
  const right = Math.max(96 + Math.max(s.participants.length, 1) * LIFELINE_GAP, ...[...x.values()].map((v) => v + HEAD_WIDTH / 2 + 48));
  return { x, top, bottom, messages, width: right };
}

type Grip = { kind: 'pan' | 'participant' | 'message'; name: string; sx: number; sy: number; from: number; fromY: number; moved: boolean };

// `initialView`: the pan and zoom a reopened session kept for this view.
export function SequenceView({ sequence, file, viewKey, arrangement, initialView }: { sequence: Sequence; file: string; viewKey: string; arrangement: string; initialView?: Viewport }) {
  const { doc, status, change } = useArrangement(file, arrangement);
  // The session's pan and zoom holds until this window pans or zooms.
  const [kept, setKept] = useState(initialView);
  const saved = withKeptView(doc ? sequenceSettings(doc, viewKey) : DEFAULT_SEQUENCE, kept);
  // What is on screen while a gesture runs; saved at its end.
  const [live, setLive] = useState<SequenceSettings | undefined>();
  const shown = live ?? saved;

  // The session keeps the settled pan and zoom, as it does a canvas's.
  useEffect(() => {
    openArrangement.set({ viewport: viewportOf(saved) });
  }, [saved.x, saved.y, saved.scale]);
  // Export draws the sequence as on screen: its lifelines and messages
  // where they are now, moved by hand or not, saved yet or not.
  const screen = useRef<() => Json>(() => ({}));
  screen.current = () => withSequence(doc ?? { version: 2, nodes: {} }, viewKey, shown);
  useEffect(() => {
    openArrangement.set({
      current: { file, view: arrangement || 'default', dirty: false, save: async () => {}, screen: () => screen.current() },
    });
    return () => openArrangement.set({ current: undefined, viewport: undefined });
  }, [file, arrangement]);
  const g = sequenceGeometry(sequence, shown);
  const grip = useRef<Grip | undefined>(undefined);
  const svg = useRef<SVGSVGElement>(null);

  const commit = (next: SequenceSettings): void => {
    setLive(undefined);
    setKept(undefined);
    change((d) => withSequence(d, viewKey, next));
  };

  const down = (kind: Grip['kind'], name: string, from: number, fromY: number) => (e: PointerEvent): void => {
    if (e.button !== 0) return;
    e.stopPropagation();
    (e.currentTarget as Element).setPointerCapture(e.pointerId);
    grip.current = { kind, name, sx: e.clientX, sy: e.clientY, from, fromY, moved: false };
  };
  const move = (e: PointerEvent): void => {
    const d = grip.current;
    if (!d) return;
    if (!d.moved && Math.hypot(e.clientX - d.sx, e.clientY - d.sy) < DRAG_THRESHOLD) return;
    d.moved = true;
    const dx = e.clientX - d.sx;
    const dy = e.clientY - d.sy;
    if (d.kind === 'pan') setLive({ ...shown, x: d.from + dx, y: d.fromY + dy });
    else if (d.kind === 'participant') setLive({ ...shown, participantX: { ...shown.participantX, [d.name]: d.from + dx / shown.scale } });
    else setLive({ ...shown, messageY: { ...shown.messageY, [d.name]: d.from + dy / shown.scale } });
  };
  const up = (): void => {
    const d = grip.current;
    grip.current = undefined;
    if (d?.moved && live) commit(live);
    else setLive(undefined);
  };

  useEffect(() => {
    const el = svg.current;
    const onWheel = (e: WheelEvent): void => {
      e.preventDefault();
      const r = el!.getBoundingClientRect();
      const v = zoomAt({ tx: shown.x, ty: shown.y, scale: shown.scale }, Math.exp(-e.deltaY * 0.0015), e.clientX - r.left, e.clientY - r.top);
      commit({ ...shown, x: v.tx, y: v.ty, scale: v.scale });
    };
    el?.addEventListener('wheel', onWheel, { passive: false });
    return () => el?.removeEventListener('wheel', onWheel);
  });

  return (
    <div class="canvas">
      <svg
        ref={svg}
        class="diagram sequence"
        role="img"
        aria-label={`Sequence ${sequence.name}`}
        data-scale={shown.scale}
        onPointerDown={down('pan', '', shown.x, shown.y)}
        onPointerMove={move}
        onPointerUp={up}
      >
        <defs>
          <marker id="m-seq-arrow" markerWidth="12" markerHeight="12" refX="9" refY="5" orient="auto">
            <path d="M1 1 L9 5 L1 9 Z" class="marker-filled" />
          </marker>
        </defs>
        <g class="viewport" transform={`translate(${shown.x} ${shown.y}) scale(${shown.scale})`}>
          {sequence.participants.map((p) => {
            const cx = g.x.get(p)!;
            return (
              <g key={p} class="lifeline" data-id={p} data-x={cx} onPointerDown={down('participant', p, cx, 0)} onPointerMove={move} onPointerUp={up}>
                <rect class="node" x={cx - HEAD_WIDTH / 2} y={48} width={HEAD_WIDTH} height={HEAD_HEIGHT} rx={6} />
                <text class="name" x={cx} y={48 + 25}>
                  {p}
                </text>
                <line class="lifeline-line" x1={cx} y1={g.top} x2={cx} y2={g.bottom} />
              </g>
            );
          })}
          {g.messages.map((m, i) => (
            <g key={i} class="message" data-name={m.name} data-y={m.y} onPointerDown={down('message', m.name, m.y, 0)} onPointerMove={move} onPointerUp={up}>
              {m.x1 === m.x2 ? (
                <polyline points={`${m.x1},${m.y - 10} ${m.x1 + 40},${m.y - 10} ${m.x1 + 40},${m.y + 4} ${m.x1},${m.y + 4}`} marker-end="url(#m-seq-arrow)" />
              ) : (
                <line x1={m.x1} y1={m.y} x2={m.x2} y2={m.y} marker-end="url(#m-seq-arrow)" />
              )}
              {/* A wide invisible line makes the message easy to grab. */}
              <line class="grip" x1={Math.min(m.x1, m.x2)} y1={m.y} x2={Math.max(m.x1, m.x2) + (m.x1 === m.x2 ? 40 : 0)} y2={m.y} />
              <text class="edge-label" x={(m.x1 + m.x2) / 2 + (m.x1 === m.x2 ? 48 : 0)} y={m.y - 6}>
                {messageLabel(m)}
              </text>
            </g>
          ))}
        </g>
      </svg>
      <p class="save-status" role="status" aria-live="polite">
        {status}
      </p>
    </div>
  );
}
