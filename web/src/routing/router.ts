// The routing worker's connector router, loaded once. A build made with
// `--mode elk-only` leaves it out: every route request then fails and the
// page keeps ELK's routes, or straight connectors after a manual move.
import type { LayoutBox, LayoutLink, Placed } from './protocol';

export type ConnectorRouter = (boxes: LayoutBox[], placed: Record<string, Placed>, links: LayoutLink[]) => Record<string, [number, number][]>;

let loading: Promise<ConnectorRouter> | undefined;

export function connectorRouter(): Promise<ConnectorRouter> {
  loading ??=
    import.meta.env.MODE === 'elk-only'
      ? Promise.reject(new Error('This build routes connectors with ELK only.'))
      : Promise.all([import('./avoid-load'), import('./avoid')]).then(async ([load, avoid]) => {
          const lib = await load.loadAvoid();
          return (boxes, placed, links) => avoid.routeLinks(lib, boxes, placed, links);
        });
  return loading;
}
