// The diagram canvas: SVG boxes and connectors, pan and zoom, selection,
// dragging and keyboard moves. During a drag the moved box and its
// connectors are drawn on a layer above the diagram (`diagram/drag.ts`);
// the diagram is not rendered again until the drop.
import type { ComponentChildren, VNode } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Placed } from '../routing/protocol';
import type { GraphNode } from '../diagram/graph';
import { formatPortText, isControlNode, isPointNode, maxTextChars, nameLine, PORT_LABEL_BASELINE, PORT_LABEL_ROW_STEP, portLabels, stereotypeLabel } from '../diagram/size';
import { boxLines, boxTexts, connectorKindName, regionRules } from '../diagram/drawn';
import { connectorLabels, LABEL_LINE, type LabelPlace } from '../diagram/labels';
import { blendHex, isPaintableColour, NO_STYLE, NODE_FILL, NODE_STROKE, NODE_STROKE_WIDTH, nodeCornerRadius, REQUIREMENT_STROKE, strokeWeightMultiplier, type ElementStyle } from '../diagram/style';
import type { Note } from '../arrange/presentation';
import { allBoxes, headerOf, type Box, type DiagramSpec } from '../diagram/views';
import { laneBands } from '../diagram/lanes';
import { PORT_SIZE, portOffsets, portPoints, type PortPoints } from '../diagram/ports';
import { DRAG_THRESHOLD, drawnExtent, extentOf, fit, gestureTransform, nearestInDirection, openingView, shapesOnly, toDiagram, VIEW_SIDE, viewBoxOf, zoomAt, type Viewport } from '../diagram/viewport';
import { centre, dropLifted, edgePoints, holdWhilePressed, lift, moveLifted, pointsAttribute, releaseDrawing, shifted, type Lifted, type Point } from '../diagram/drag';

export interface CanvasProps {
  spec: DiagramSpec;
  placed: Record<string, Placed>;
  routes: Record<string, [number, number][]>;
  colours: Map<string, string>;
  styles: Map<string, ElementStyle>;
  notes: Note[];
  locked: Set<string>;
  selection: string[];
  unsaved: Set<string>;
  onSelect(ids: string[]): void;
  onMove(id: string, x: number, y: number): void;
  onOpen(id: string): void;
  onMoveNote(id: string, x: number, y: number): void;
  // The middle of what the canvas shows, in diagram units.
  onCentre(p: { x: number; y: number }): void;
  // Drawn above the boxes, in diagram units (the modeller's drafts).
  overlay?: ComponentChildren;
  // A click that did not move, on a box (`id`) or the background, in
  // diagram units; true when it was taken (a tile waiting to be placed).
  onPick?(at: { x: number; y: number }, id: string | undefined): boolean;
  // A box dragged with Alt held and dropped at `at`: a move into what lies
  // there, not a new position.
  onAltDrop?(id: string, at: { x: number; y: number }): void;
  // A new value fits the view to the diagram again (the automatic layout
  // answered), unless the view or a box was moved by hand since the
  // diagram opened, or it opened on a kept view.
  refit?: unknown;
  // Edges whose ends can be dragged onto another box (a relation with a
  // declaration of its own, while the palette is open), and where an end
  // was dropped, in diagram units.
  reconnectable?: Set<string>;
  onEndDrop?(edgeId: string, end: 'source' | 'target', at: { x: number; y: number }): void;
  // Shown first instead of the fitted view (the session's, on reopening).
  initialView?: Viewport;
  // The pan and zoom, once they have settled.
  onView?(v: Viewport): void;
}

const NO_LABELS = new Map<string, LabelPlace>();

const arrowOf: Record<string, string> = {
  specialization: 'url(#m-triangle)',
  feature_typing: 'url(#m-triangle)',
  composition: '',
  aggregation: '',
};

function containerTitle(n: GraphNode): string {
  return `${n.kind === 'package' ? 'package' : `«${stereotypeLabel(n)}»`} ${n.name}${n.isParallel ? ' «parallel»' : ''}`;
}

// Where a box or note is drawn: the nested viewport that holds it.
function placeBox(box: SVGGElement, x: number, y: number): void {
  const at = box.parentElement;
  at?.setAttribute('x', String(x));
  at?.setAttribute('y', String(y));
}

// The box or note of the diagram an event happened in, if any.
function boxAt(target: EventTarget | null): SVGGElement | null {
  return target instanceof Element ? target.closest<SVGGElement>('g.box') : null;
}

// A box that shows text is named by it, in reading order (a label of its
// own would have to repeat every line it shows); a point (a pseudo state,
// an n-ary connection) shows none and is named here, and so is a box drawn
// as its shape only, with the texts it would show.
function boxLabel(box: Box, p: Placed, shapes: boolean): string | undefined {
  const n = box.node;
  if (box.container) return shapes ? containerTitle(n) : undefined;
  if (isPointNode(n) || isControlNode(n)) return boxTexts(n, 0, 0).join(' ');
  return shapes ? boxTexts(n, p.width, p.height).join(' ') : undefined;
}

// What a box shows, as one flat list of keyed children of its group: a
// large diagram draws hundreds of boxes, and a component or a nested list
// per box would cost the first drawing a component instance each.
// `shapes`: the shape alone (with its selection and port squares), for a
// drawing too small to read.
function boxContent(box: Box, p: Placed, colour: string | undefined, style: ElementStyle, selected: boolean, unsaved: boolean, locked: boolean, shapes: boolean): VNode[] {
  const n = box.node;
  const out: VNode[] = [];
  if (isPointNode(n)) {
    const final = /final|done/i.test(n.name);
    out.push(<circle key="shape" cx={p.width / 2} cy={p.height / 2} r={final ? 10 : 9} class={final ? 'pseudo final' : 'pseudo'} />);
    if (final) out.push(<circle key="inner" cx={p.width / 2} cy={p.height / 2} r={5.5} class="pseudo" />);
    if (selected) out.push(<rect key="selection" class="selection" x={-4} y={-4} width={p.width + 8} height={p.height + 8} />);
    return withPorts(out, n, p, shapes);
  }
  if (isControlNode(n)) {
    const cx = p.width / 2;
    const cy = p.height / 2;
    if (n.kind === 'fork') out.push(<rect key="shape" class="control bar" x={0} y={0} width={p.width} height={p.height} rx={1.5} />);
    else out.push(<path key="shape" class="control diamond" d={`M ${cx} 0 L ${p.width} ${cy} L ${cx} ${p.height} L 0 ${cy} Z`} />);
    if (selected) out.push(<rect key="selection" class="selection" x={-4} y={-4} width={p.width + 8} height={p.height + 8} />);
    return out;
  }
  let stroke = n.kind === 'requirement' ? REQUIREMENT_STROKE : NODE_STROKE;
  let fill = NODE_FILL;
  if (colour && isPaintableColour(colour)) {
    stroke = colour.trim();
    fill = blendHex(NODE_FILL, stroke, 0.16);
  }
  if (box.container) {
    const header = headerOf(box);
    out.push(<rect key="shape" class="container" x={0} y={0} width={p.width} height={p.height} rx={8} style={{ stroke }} />);
    if (!shapes)
      out.push(
        <line key="rule" class="container-rule" x1={0} y1={header} x2={p.width} y2={header} />,
        <text key="title" class="container-title" x={12} y={22}>
          {containerTitle(n)}
        </text>,
      );
    if (selected) out.push(<rect key="selection" class="selection" x={-4} y={-4} width={p.width + 8} height={p.height + 8} rx={10} />);
    return out;
  }
  const rx = nodeCornerRadius(style.corners);
  const width = NODE_STROKE_WIDTH * strokeWeightMultiplier(style.weight);
  // The style sheet draws the usual box; only a different one is styled
  // here, which spares a large diagram hundreds of inline styles.
  const usual = fill === NODE_FILL && stroke === NODE_STROKE && width === NODE_STROKE_WIDTH;
  out.push(<rect key="shape" class="node" x={0} y={0} width={p.width} height={p.height} rx={rx} style={usual ? undefined : { fill, stroke, strokeWidth: width }} />);
  if (shapes) {
    if (selected) out.push(<rect key="selection" class="selection" x={-4} y={-4} width={p.width + 8} height={p.height + 8} rx={rx + 2} />);
    return withPorts(out, n, p, shapes);
  }
  out.push(
    <text key="stereotype" class="stereotype" x={p.width / 2} y={16}>{`«${stereotypeLabel(n)}»`}</text>,
    <text key="name" class="name" x={p.width / 2} y={33}>{nameLine(n, p.width)}</text>,
  );
  boxLines(n, p.width, p.height).forEach((l, i) => {
    if (l.kind === 'rule') out.push(<line key={`l${i}`} class={l.strong ? 'box-rule strong' : 'box-rule'} x1={0} y1={l.y} x2={p.width} y2={l.y} />);
    else if (l.kind === 'image') out.push(<image key={`l${i}`} href={l.image.dataUri} x={l.x} y={l.y} width={l.width} height={l.height} preserveAspectRatio="xMidYMid meet" />);
    else
      out.push(
        <text key={`l${i}`} class={l.kind === 'row' ? 'row' : `box-${l.kind}`} x={l.x} y={l.y}>
          {l.text}
        </text>,
      );
  });
  if (unsaved) out.push(<circle key="unsaved" class="unsaved" cx={p.width - 8} cy={8} r={3}><title>No saved position</title></circle>);
  if (locked)
    out.push(
      <svg key="locked" class="icon locked" x={6} y={4} width={12} height={12}>
        <title>Locked</title>
        <use href="/icons.svg#i-lock" />
      </svg>,
    );
  if (selected) out.push(<rect key="selection" class="selection" x={-4} y={-4} width={p.width + 8} height={p.height + 8} rx={rx + 2} />);
  return withPorts(out, n, p, false);
}

// The ports of a box that is not a container, drawn last, over its shape,
// each named under its square (on one of two rows, see `portLabels`)
// unless only shapes are drawn; the square's tooltip holds the port's
// whole text.
function withPorts(out: VNode[], n: GraphNode, p: Placed, shapes: boolean): VNode[] {
  const offsets = portOffsets(n, p.width, p.height);
  const labels = portLabels(n.ports, p.width);
  n.ports.forEach((port, i) => {
    const at = offsets.get(port.name);
    if (!at) return;
    const [x, y] = at;
    out.push(
      <rect key={`port:${i}`} class="port" data-port={port.name} x={x - PORT_SIZE / 2} y={y - PORT_SIZE / 2} width={PORT_SIZE} height={PORT_SIZE}>
        <title>{formatPortText(port)}</title>
      </rect>,
    );
    if (!shapes)
      out.push(
        <text key={`port-label:${i}`} class="port-label" x={x} y={y + PORT_LABEL_BASELINE + PORT_LABEL_ROW_STEP * labels[i]!.row}>
          {labels[i]!.text}
        </text>,
      );
  });
  return out;
}

// What an end of a reconnectable edge does with the pointer; stable across
// renders, so the drawing is not rendered again when only the view moves.
// Boxes and notes have no handlers of their own: the canvas takes their
// pointer events as they bubble up (see `boxAt`).
interface EndActions {
  // An end of a reconnectable edge taken at `at`, the other end at `stays`.
  endDown(edge: string, end: 'source' | 'target', stays: [number, number], at: { x: number; y: number }, e: PointerEvent): void;
  endMove(e: PointerEvent): void;
  endUp(e: PointerEvent): void;
}

// `shapes`: the drawing is too small to read (see `shapesOnly`).
type DrawingProps = Pick<CanvasProps, 'spec' | 'placed' | 'routes' | 'colours' | 'styles' | 'notes' | 'locked' | 'selection' | 'unsaved' | 'reconnectable'> & { act: EndActions; ports: PortPoints; labels: Map<string, LabelPlace>; shapes: boolean };


// The boxes, connectors, lanes and notes, in diagram units.
function Drawing(props: DrawingProps) {
  const { spec, placed, routes, selection, act, ports, shapes } = props;
  const boxes = useMemo(() => allBoxes(spec.boxes), [spec]);
  const order = useMemo(() => [...boxes].sort((a, b) => Number(b.container) - Number(a.container)), [boxes]);
  const names = useMemo(() => new Map(boxes.map((b) => [b.id, b.node.name])), [boxes]);
  const bands = useMemo(() => laneBands(spec, placed), [spec, placed]);
  const nameOf = (id: string): string => names.get(id) ?? id;
  return (
    <>
          {bands.map((b, i) => (
            <g key={b.lane} class={`lane lane-${i % 2 ? 'odd' : 'even'}`} data-lane={b.lane}>
              <rect x={b.x} y={b.y} width={b.width} height={b.height} />
              <text class="lane-name" x={b.x + b.width / 2} y={b.y + 24}>
                {b.lane}
              </text>
            </g>
          ))}
          {order.map((b) => {
            const p = placed[b.id];
            if (!p) return null;
            const selected = selection.includes(b.id);
            return (
              <svg key={b.id} class="at" x={p.x} y={p.y} role="none">
                <g
                  class={`box${b.container ? ' is-container' : ''}`}
                  data-id={b.id}
                  data-x={p.x}
                  data-y={p.y}
                  data-width={p.width}
                  data-height={p.height}
                  role="button"
                  aria-label={boxLabel(b, p, shapes)}
                  aria-pressed={selected}
                  tabindex={-1}
                >
                  {boxContent(b, p, props.colours.get(b.id), props.styles.get(b.id) ?? NO_STYLE, selected, props.unsaved.has(b.id), props.locked.has(b.id), shapes)}
                </g>
              </svg>
            );
          })}
          {order.flatMap((b) =>
            regionRules(b, placed).map((r, i) => <line key={`region:${b.id}:${i}`} class="region-rule" data-region-of={b.id} x1={r.x1} y1={r.y1} x2={r.x2} y2={r.y2} />),
          )}
          {spec.edges.map((e) => {
            const pts = edgePoints(e, (id) => placed[id], (b, port) => ports.get(b)?.get(port), routes[e.id]);
            if (!pts) return null;
            const label = shapes ? undefined : props.labels.get(e.id);
            return (
              <g key={e.id} class={`edge edge-${e.kind}`} data-id={e.id} role="img" aria-label={`${connectorKindName(spec.kind, e)} from ${nameOf(e.source)} to ${nameOf(e.target)}`}>
                <polyline
                  points={pointsAttribute(pts)}
                  marker-end={arrowOf[e.kind] ?? 'url(#m-arrow)'}
                  marker-start={e.kind === 'composition' ? 'url(#m-diamond)' : undefined}
                />
                {label ? (
                  <>
                    <rect class="edge-label-back" x={label.x} y={label.y} width={label.width} height={label.height} rx={4} />
                    {label.lines.map((line, i) => (
                      <text key={i} class="edge-label" x={label.x + label.width / 2} y={label.y + LABEL_LINE * (i + 1) - 2}>
                        {line}
                      </text>
                    ))}
                  </>
                ) : null}
                {props.reconnectable?.has(e.id) &&
                  (['source', 'target'] as const).map((end) => {
                    const [x, y] = end === 'source' ? pts[0]! : pts[pts.length - 1]!;
                    const stays = end === 'source' ? pts[pts.length - 1]! : pts[0]!;
                    return (
                      <circle key={end} class="edge-end" data-end={end} cx={x} cy={y} r={6} onPointerDown={(ev) => act.endDown(e.id, end, stays, { x, y }, ev)} onPointerMove={act.endMove} onPointerUp={act.endUp}>
                        <title>{`Drag the ${end} end onto another element to reconnect`}</title>
                      </circle>
                    );
                  })}
              </g>
            );
          })}
          {props.notes.map((n) => (
            <svg key={n.id} class="at" x={n.x} y={n.y} role="none">
              <g
                class="box free-note"
                data-id={n.id}
                data-x={n.x}
                data-y={n.y}
                role="button"
                aria-label={`Note ${n.text}`}
                aria-pressed={selection.includes(n.id)}
                tabindex={-1}
              >
                <path class="note-shape" d={`M0 0 H${n.width - 14} L${n.width} 14 V${n.height} H0 Z`} style={n.color && isPaintableColour(n.color) ? { stroke: n.color.trim(), fill: blendHex('#fffbe6', n.color.trim(), 0.12) } : undefined} />
                {n.text.split('\n').slice(0, Math.max(1, Math.floor((n.height - 8) / 16))).map((line, i) => {
                  const c = maxTextChars(n.width);
                  return (
                    <text key={i} class="note-text" x={10} y={22 + 16 * i}>
                      {line.length > c ? `${line.slice(0, c - 1)}…` : line}
                    </text>
                  );
                })}
                {selection.includes(n.id) && <rect class="selection" x={-4} y={-4} width={n.width + 8} height={n.height + 8} />}
              </g>
            </svg>
          ))}
    </>
  );
}

export function Canvas(props: CanvasProps) {
  const { spec, placed, routes, selection } = props;
  const svgRef = useRef<SVGSVGElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const [view, setCommitted] = useState<Viewport>({ tx: 24, ty: 24, scale: 1 });
  // A pan or a wheel zoom under way moves the drawing as one picture (a
  // CSS transform of the whole SVG element), and the view is committed,
  // the drawing drawn again at it, once the gesture ends: changing the
  // viewport group's transform, or anything else that makes the browser
  // lay out the page, lays out and paints every box and text of a whole
  // model again, many frames' worth for a thousand boxes.
  const live = useRef<Viewport | undefined>(undefined);
  const committed = useRef(view);
  committed.current = view;
  const liveFrame = useRef(0);
  const wheelEnd = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // What the canvas shows now, gesture included.
  const shown = (): Viewport => live.current ?? committed.current;
  const preview = (v: Viewport): void => {
    live.current = v;
    if (liveFrame.current) return;
    liveFrame.current = requestAnimationFrame(() => {
      liveFrame.current = 0;
      if (live.current && svgRef.current) svgRef.current.style.transform = gestureTransform(committed.current, live.current);
    });
  };
  const settle = (): void => {
    clearTimeout(wheelEnd.current);
    const v = live.current;
    live.current = undefined;
    if (!v) return;
    committed.current = v;
    setCommitted(v);
  };
  // Any other change of the view starts from what is shown and ends a
  // gesture under way.
  const setView = (next: Viewport | ((v: Viewport) => Viewport)): void => {
    clearTimeout(wheelEnd.current);
    const v = live.current;
    live.current = undefined;
    setCommitted((prev) => (typeof next === 'function' ? next(v ?? prev) : next));
  };
  // The drawing is drawn at the committed view in the frame that drops the
  // gesture's transform.
  useLayoutEffect(() => {
    const el = svgRef.current;
    if (el) el.style.transform = live.current ? gestureTransform(view, live.current) : '';
  }, [view]);
  useEffect(
    () => () => {
      cancelAnimationFrame(liveFrame.current);
      clearTimeout(wheelEnd.current);
    },
    [],
  );
  const boxes = useMemo(() => allBoxes(spec.boxes), [spec]);
  const drag = useRef<{ id: string; sx: number; sy: number; ox: number; oy: number; moved: boolean; el: SVGGElement; pointer: number; lifted?: Lifted; boxes?: Set<string> } | undefined>(undefined);
  const layerRef = useRef<SVGSVGElement>(null);
  const pan = useRef<{ sx: number; sy: number; tx: number; ty: number; pointer: number } | undefined>(undefined);
  const band = useRef<{ x: number; y: number } | undefined>(undefined);
  const [bandRect, setBandRect] = useState<{ x: number; y: number; w: number; h: number } | undefined>();
  // An edge end being dragged: the end that stays, and the pointer.
  const [endDrag, setEndDrag] = useState<{ edge: string; end: 'source' | 'target'; from: [number, number]; at: { x: number; y: number } } | undefined>();

  const ports = useMemo(() => portPoints(boxes.filter((b) => !b.container).map((b) => b.node), placed), [boxes, placed]);
  // The connector labels drawn now: none below the shapes-only scale, nor
  // before the drawing joins the canvas, where placing them (tens of
  // milliseconds for a few hundred connectors) would only delay the first
  // drawing of a large diagram, fitted far below that scale.
  const shapes = shapesOnly(view.scale);
  // The drawing joins the canvas once its size is known, so the first
  // paint shows it fitted.
  const [measured, setMeasured] = useState(false);
  const placeLabels = (): Map<string, LabelPlace> => connectorLabels(spec, placed, routes, ports);
  const labels = useMemo(() => (shapes || !measured ? NO_LABELS : placeLabels()), [spec, placed, routes, ports, shapes, measured]);
  const boxBounds = useMemo(() => extentOf(Object.values(placed)), [placed]);
  // What Fit shows: every box, and every connector label drawn at the
  // fitted scale.
  const boundsFor = (w: number, h: number) => drawnExtent(boxBounds, () => extentOf([boxBounds, ...(labels === NO_LABELS ? placeLabels() : labels).values()]), w, h);

  // The canvas's size, measured once before anything is drawn in it and
  // then kept by a resize observer: asking the browser for it while a large
  // drawing waits to be laid out would lay it out at once, and again after
  // the fit moved it.
  const size = useRef<{ width: number; height: number } | undefined>(undefined);
  const sizeOf = (): { width: number; height: number } => {
    if (!size.current) {
      const r = svgRef.current?.getBoundingClientRect();
      size.current = { width: r?.width ?? 0, height: r?.height ?? 0 };
    }
    return size.current;
  };
  // The middle moves when the view pans or zooms and when the canvas
  // changes size (a toolbar or panel opens beside it).
  const reportCentre = useRef((): void => {});
  reportCentre.current = () => {
    const r = sizeOf();
    props.onCentre(toDiagram(view, r.width / 2, r.height / 2));
  };
  useEffect(() => {
    const el = svgRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(([entry]) => {
      if (!entry) return;
      size.current = { width: entry.contentRect.width, height: entry.contentRect.height };
      reportCentre.current();
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  useEffect(() => {
    reportCentre.current();
  }, [view]);

  const fitView = (): void => {
    const r = sizeOf();
    setView(fit(boundsFor(r.width, r.height), r.width, r.height));
  };
  // Opening on one selected element: that element, readable, when the
  // whole diagram would be too small.
  const openView = (): void => {
    const r = sizeOf();
    const focus = selection.length === 1 ? placed[selection[0]!] : undefined;
    setView(openingView(boundsFor(r.width, r.height), r.width, r.height, focus));
  };
  const touched = useRef(false);
  const kept = useRef(props.initialView);
  useLayoutEffect(() => {
    const k = kept.current;
    kept.current = undefined;
    touched.current = k !== undefined;
    if (k) setView(k);
    else openView();
    setMeasured(true);
  }, [spec]);
  useLayoutEffect(() => {
    if (!touched.current) openView();
  }, [props.refit]);
  useEffect(() => {
    if (!props.onView) return;
    const t = setTimeout(() => props.onView?.(view), 400);
    return () => clearTimeout(t);
  }, [view]);

  // Screen points relative to the canvas's frame, which a gesture does not
  // move.
  const screen = (e: { clientX: number; clientY: number }): [number, number] => {
    const r = frameRef.current!.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  };

  const onWheel = (e: WheelEvent): void => {
    e.preventDefault();
    touched.current = true;
    const [sx, sy] = screen(e);
    preview(zoomAt(shown(), Math.exp(-e.deltaY * 0.0015), sx, sy));
    // A wheel has no end of its own: a pause ends the zoom.
    clearTimeout(wheelEnd.current);
    wheelEnd.current = setTimeout(settle, 200);
  };
  useEffect(() => {
    const el = svgRef.current;
    el?.addEventListener('wheel', onWheel, { passive: false });
    return () => el?.removeEventListener('wheel', onWheel);
  });

  const noteAt = useMemo(() => new Map(props.notes.map((n) => [n.id, n])), [props.notes]);
  const placeOf = (id: string): Placed | undefined => placed[id] ?? noteAt.get(id);
  const onBoxDown = (id: string, el: SVGGElement, e: PointerEvent): void => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const p = placeOf(id);
    if (!p) return;
    el.setPointerCapture(e.pointerId);
    holdWhilePressed(el);
    drag.current = { id, sx: e.clientX, sy: e.clientY, ox: p.x, oy: p.y, moved: false, el, pointer: e.pointerId };
  };
  const onBoxMove = (e: PointerEvent): void => {
    const d = drag.current;
    if (!d) return;
    const view = shown();
    const dx = (e.clientX - d.sx) / view.scale;
    const dy = (e.clientY - d.sy) / view.scale;
    if (!d.moved && Math.hypot(e.clientX - d.sx, e.clientY - d.sy) < DRAG_THRESHOLD) return;
    // A locked element is selected, never moved.
    if (props.locked.has(d.id)) return;
    if (!d.moved) {
      // The box and everything it holds move together.
      const b = boxes.find((x) => x.id === d.id);
      d.boxes = new Set(b ? allBoxes([b]).map((x) => x.id) : [d.id]);
      if (svgRef.current && layerRef.current) d.lifted = lift(svgRef.current, layerRef.current, `translate(${view.tx} ${view.ty}) scale(${view.scale})`, d.boxes, spec.edges);
    }
    d.moved = true;
    touched.current = true;
    if (!d.lifted) {
      placeBox(d.el, d.ox + dx, d.oy + dy);
      return;
    }
    const moved = d.boxes!;
    const placeNow = shifted(placeOf, moved, dx, dy);
    const portNow = (b: string, port: string): Point | undefined => {
      const q = ports.get(b)?.get(port);
      return q && moved.has(b) ? [q[0] + dx, q[1] + dy] : q;
    };
    moveLifted(d.lifted, dx, dy, (e) => edgePoints(e, placeNow, portNow));
  };
  const onBoxUp = (e: PointerEvent): void => {
    const view = shown();
    const d = drag.current;
    drag.current = undefined;
    releaseDrawing();
    if (!d) return;
    if (d.lifted) {
      dropLifted(d.lifted);
      // Where the drop puts it, until the diagram is drawn again.
      placeBox(d.el, d.ox + (e.clientX - d.sx) / view.scale, d.oy + (e.clientY - d.sy) / view.scale);
    }
    const at = (): { x: number; y: number } => {
      const [sx, sy] = screen(e);
      return toDiagram(view, sx, sy);
    };
    if (!d.moved) {
      if (props.onPick?.(at(), d.id)) return;
      if (e.shiftKey) props.onSelect(selection.includes(d.id) ? selection.filter((s) => s !== d.id) : [...selection, d.id]);
      else props.onSelect([d.id]);
      return;
    }
    const x = d.ox + (e.clientX - d.sx) / view.scale;
    const y = d.oy + (e.clientY - d.sy) / view.scale;
    if (e.altKey && props.onAltDrop && !noteAt.has(d.id)) {
      placeBox(d.el, d.ox, d.oy);
      props.onAltDrop(d.id, at());
      return;
    }
    if (noteAt.has(d.id)) props.onMoveNote(d.id, x, y);
    else props.onMove(d.id, x, y);
  };

  const onBackgroundDown = (e: PointerEvent): void => {
    if (e.button !== 0) return;
    const view = shown();
    (e.currentTarget as Element).setPointerCapture(e.pointerId);
    if (e.shiftKey) {
      const [sx, sy] = screen(e);
      band.current = toDiagram(view, sx, sy);
      return;
    }
    pan.current = { sx: e.clientX, sy: e.clientY, tx: view.tx, ty: view.ty, pointer: e.pointerId };
  };
  const onBackgroundMove = (e: PointerEvent): void => {
    if (band.current) {
      const [sx, sy] = screen(e);
      const q = toDiagram(shown(), sx, sy);
      const b = band.current;
      setBandRect({ x: Math.min(b.x, q.x), y: Math.min(b.y, q.y), w: Math.abs(q.x - b.x), h: Math.abs(q.y - b.y) });
      return;
    }
    const p = pan.current;
    if (!p) return;
    touched.current = true;
    preview({ ...shown(), tx: p.tx + e.clientX - p.sx, ty: p.ty + e.clientY - p.sy });
  };
  const onBackgroundUp = (e: PointerEvent): void => {
    if (band.current && bandRect) {
      const inside = boxes
        .filter((b) => {
          const p = placed[b.id];
          return p && p.x >= bandRect.x && p.y >= bandRect.y && p.x + p.width <= bandRect.x + bandRect.w && p.y + p.height <= bandRect.y + bandRect.h;
        })
        .map((b) => b.id);
      props.onSelect(inside);
    } else if (pan.current && Math.hypot(e.clientX - pan.current.sx, e.clientY - pan.current.sy) < DRAG_THRESHOLD) {
      const [sx, sy] = screen(e);
      if (!props.onPick?.(toDiagram(shown(), sx, sy), undefined)) props.onSelect([]);
    }
    if (pan.current) settle();
    band.current = undefined;
    pan.current = undefined;
    setBandRect(undefined);
  };

  const onKey = (e: KeyboardEvent): void => {
    if (['+', '=', '-', '0'].includes(e.key) || (e.key.startsWith('Arrow') && e.shiftKey)) touched.current = true;
    const r = frameRef.current?.getBoundingClientRect();
    if (e.key === '+' || e.key === '=') setView((v) => zoomAt(v, 1.25, (r?.width ?? 0) / 2, (r?.height ?? 0) / 2));
    else if (e.key === '-') setView((v) => zoomAt(v, 0.8, (r?.width ?? 0) / 2, (r?.height ?? 0) / 2));
    else if (e.key === '0') fitView();
    else if (e.key === 'Escape') props.onSelect([]);
    else if (e.key === 'Enter' && selection[0]) props.onOpen(selection[0]);
    else if (e.key.startsWith('Arrow')) {
      const dir = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[e.key] as [number, number];
      e.preventDefault();
      const current = selection[0];
      if (e.shiftKey && current) {
        const p = placeOf(current);
        if (p && !props.locked.has(current)) (noteAt.has(current) ? props.onMoveNote : props.onMove)(current, p.x + dir[0] * 10, p.y + dir[1] * 10);
        return;
      }
      const items = boxes.filter((b) => !b.container && placed[b.id]).map((b) => ({ id: b.id, cx: centre(placed[b.id]!)[0], cy: centre(placed[b.id]!)[1] }));
      const from = items.find((i) => i.id === current);
      const next = from ? nearestInDirection(from, items, dir[0], dir[1]) : items[0];
      if (next) props.onSelect([next.id]);
    } else return;
    e.preventDefault();
  };

  // The pointer events of boxes and notes, taken on the canvas as they
  // bubble up: one handler each for the whole drawing instead of four on
  // every box. A box's handler runs first, as if it were on the box.
  // A container is taken by its title bar (or anywhere with Ctrl held):
  // most diagrams are one large package, and a press on its empty inside
  // pans like one on the background.
  const onPointerDown = (e: PointerEvent): void => {
    // A press during a wheel zoom ends it first: what is pressed is where
    // the zoom left it.
    settle();
    const box = boxAt(e.target);
    if (box && !(box.classList.contains('is-container') && !(e.ctrlKey || e.metaKey) && belowTitle(box.getAttribute('data-id') ?? '', e))) onBoxDown(box.getAttribute('data-id') ?? '', box, e);
    else onBackgroundDown(e);
  };
  const belowTitle = (id: string, e: PointerEvent): boolean => {
    const p = placeOf(id);
    const b = boxes.find((x) => x.id === id);
    if (!p || !b) return false;
    return toDiagram(shown(), ...screen(e)).y > p.y + headerOf(b);
  };
  const onPointerMove = (e: PointerEvent): void => {
    if (boxAt(e.target)) onBoxMove(e);
    onBackgroundMove(e);
  };
  const onPointerUp = (e: PointerEvent): void => {
    if (boxAt(e.target)) onBoxUp(e);
    onBackgroundUp(e);
  };
  const onDblClick = (e: MouseEvent): void => {
    const box = boxAt(e.target);
    if (box && !box.classList.contains('free-note')) props.onOpen(box.getAttribute('data-id') ?? '');
  };

  const zoomBy = (f: number) => () => {
    touched.current = true;
    const r = frameRef.current?.getBoundingClientRect();
    setView((v) => zoomAt(v, f, (r?.width ?? 0) / 2, (r?.height ?? 0) / 2));
  };

  // The handlers of this render, reached through one stable object.
  const onEndDown = (edge: string, end: 'source' | 'target', stays: [number, number], at: { x: number; y: number }, ev: PointerEvent): void => {
    if (ev.button !== 0) return;
    ev.stopPropagation();
    (ev.currentTarget as Element).setPointerCapture(ev.pointerId);
    setEndDrag({ edge, end, from: stays, at });
  };
  const onEndMove = (ev: PointerEvent): void => {
    if (endDrag) setEndDrag({ ...endDrag, at: toDiagram(shown(), ...screen(ev)) });
  };
  const onEndUp = (ev: PointerEvent): void => {
    const d = endDrag;
    setEndDrag(undefined);
    if (d) props.onEndDrop?.(d.edge, d.end, toDiagram(shown(), ...screen(ev)));
  };
  const current = useRef({ onEndDown, onEndMove, onEndUp });
  current.current = { onEndDown, onEndMove, onEndUp };
  const act = useMemo<EndActions>(
    () => ({
      endDown: (edge, end, stays, at, e) => current.current.onEndDown(edge, end, stays, at, e),
      endMove: (e) => current.current.onEndMove(e),
      endUp: (e) => current.current.onEndUp(e),
    }),
    [],
  );
  // Rendered again only when what it draws changes, never for a pan or
  // zoom, unless the zoom crosses into or out of a drawing too small to read.
  const drawing = useMemo(
    () => <Drawing spec={spec} placed={placed} routes={routes} colours={props.colours} styles={props.styles} notes={props.notes} locked={props.locked} selection={selection} unsaved={props.unsaved} reconnectable={props.reconnectable} act={act} ports={ports} labels={labels} shapes={shapes} />,
    [spec, placed, routes, props.colours, props.styles, props.notes, props.locked, selection, props.unsaved, props.reconnectable, act, ports, labels, shapes],
  );

  return (
    <div class="canvas">
      <div class="canvas-tools" role="toolbar" aria-label="Zoom">
        <button type="button" aria-label="Zoom in" title="Zoom in (+)" onClick={zoomBy(1.25)}>
          <svg class="icon"><use href="/icons.svg#i-zoom-in" /></svg>
        </button>
        <button type="button" aria-label="Zoom out" title="Zoom out (−)" onClick={zoomBy(0.8)}>
          <svg class="icon"><use href="/icons.svg#i-zoom-out" /></svg>
        </button>
        <button type="button" aria-label="Fit" title="Fit (0)" onClick={fitView}>
          <svg class="icon"><use href="/icons.svg#i-fit" /></svg>
        </button>
        {/* Not "100 %": beside the readout of the scale, a second figure
            would read as the scale too. */}
        <button type="button" title="Actual size" aria-label="1:1, actual size" onClick={() => ((touched.current = true), setView((v) => ({ ...v, scale: 1 })))}>
          1:1
        </button>
        <span class="zoom-level" aria-live="polite">{`${Math.round(view.scale * 100)} %`}</span>
      </div>
      <div ref={frameRef} class="diagram-frame">
      <svg
        ref={svgRef}
        class="diagram"
        role="application"
        aria-label="Diagram"
        // Lower case: on SVG elements the attribute is set as written.
        tabindex={0}
        onKeyDown={onKey}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onDblClick={onDblClick}
        data-scale={view.scale}
        data-pan={`${Math.round(view.tx)} ${Math.round(view.ty)}`}
      >
        <defs>
          <marker id="m-triangle" markerWidth="14" markerHeight="14" refX="11" refY="6" orient="auto">
            <path d="M1 1 L11 6 L1 11 Z" class="marker-open" />
          </marker>
          <marker id="m-arrow" markerWidth="12" markerHeight="12" refX="9" refY="5" orient="auto">
            <path d="M1 1 L9 5 L1 9" class="marker-line" />
          </marker>
          <marker id="m-diamond" markerWidth="18" markerHeight="12" refX="1" refY="6" orient="auto">
            <path d="M1 6 L8 1 L15 6 L8 11 Z" class="marker-filled" />
          </marker>
        </defs>
        <svg class="viewport" role="none" width={VIEW_SIDE} height={VIEW_SIDE} viewBox={viewBoxOf(view)} preserveAspectRatio="none">
          {measured && drawing}
          {props.overlay}
          {bandRect && <rect class="band" x={bandRect.x} y={bandRect.y} width={bandRect.w} height={bandRect.h} />}
          {endDrag && <line class="end-drag" x1={endDrag.from[0]} y1={endDrag.from[1]} x2={endDrag.at.x} y2={endDrag.at.y} />}
        </svg>
      </svg>
      </div>
      <svg ref={layerRef} class="drag-layer" aria-hidden="true" />
    </div>
  );
}
