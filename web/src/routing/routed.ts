// Which route the page draws for each connector. A route holds while both
// ends of its connector are where the boxes were when it was computed; the
// connector router's routes (asked again after every move) come before
// ELK's, and a connector with neither is drawn straight.
import { useEffect, useRef, useState } from 'preact/hooks';
import { whenSettled } from '../diagram/drag';
import type { DiagramSpec } from '../diagram/views';
import { routers } from './client';
import type { Placed } from './protocol';
import { layoutBoxes, layoutLinks } from './request';

export interface RouteSet {
  // Where the boxes were when the routes were computed.
  boxes: Record<string, Placed>;
  routes: Record<string, [number, number][]>;
}

export function currentRoutes(edges: { id: string; source: string; target: string }[], placed: Record<string, Placed>, sets: (RouteSet | undefined)[]): Record<string, [number, number][]> {
  const out: Record<string, [number, number][]> = {};
  const same = (set: RouteSet, id: string): boolean => {
    const a = set.boxes[id];
    const p = placed[id];
    return a !== undefined && p !== undefined && Math.abs(a.x - p.x) < 0.5 && Math.abs(a.y - p.y) < 0.5;
  };
  for (const e of edges) {
    const set = sets.find((s) => s?.routes[e.id] && same(s, e.source) && same(s, e.target));
    if (set) out[e.id] = set.routes[e.id]!;
  }
  return out;
}

export type LayoutState = 'pending' | 'straight' | 'done';

// What the diagram tells about its connectors. A diagram whose every box is
// saved is routed from the saved places at once: it is done when the router
// answers, whatever the layout does, and not before (the layout's routes fit
// only boxes that sit where it would put them). Otherwise it waits for the
// layout, whose routes are drawn until the router's come.
export function layoutState(s: { allSaved: boolean; routed: boolean; routing: boolean; laying: boolean; straight: boolean }): LayoutState {
  if (s.allSaved && s.routed) return 'done';
  if (s.laying || (s.allSaved && s.routing)) return 'pending';
  return s.straight ? 'straight' : 'done';
}

// Asks the routing worker for the connectors' routes around the boxes as
// drawn, each time they are placed anew (after a layout, after a drop). A
// build without the connector router, or a router that fails or takes too
// long, gives no routes: the page keeps ELK's or draws straight. A diagram
// the router could not route in time is not asked for again (each try
// costs the worker seconds and a restart) until its graph changes. An
// answer that comes while a box is being moved is drawn at the drop. The
// routes of another graph are forgotten as soon as the graph changes.
// `asking` holds while a request for the boxes as drawn has not been
// answered (routes, a failure or a give-up).
export function useRoutedConnectors(spec: DiagramSpec, placed: Record<string, Placed>, drawable: boolean): { routed: RouteSet | undefined; asking: boolean } {
  const [routed, setRouted] = useState<RouteSet | undefined>();
  const [asking, setAsking] = useState(false);
  const tooDense = useRef<DiagramSpec | undefined>(undefined);
  useEffect(() => setRouted(undefined), [spec]);
  useEffect(() => {
    if (!drawable || !spec.edges.length || tooDense.current === spec) return;
    let live = true;
    setAsking(true);
    void routers()
      .route({ boxes: layoutBoxes(spec), placed, links: layoutLinks(spec) })
      .then((outcome) => {
        if (outcome?.kind === 'timeout') tooDense.current = spec;
        // A request replaced by a newer one (no outcome) leaves the newer asking.
        if (!outcome) return;
        const routes = outcome.kind === 'done' ? outcome.answer.routes : undefined;
        whenSettled(() => {
          if (!live) return;
          setAsking(false);
          if (routes) setRouted({ boxes: placed, routes });
        });
      });
    return () => {
      live = false;
      setAsking(false);
    };
  }, [drawable, placed, spec]);
  return { routed, asking };
}
