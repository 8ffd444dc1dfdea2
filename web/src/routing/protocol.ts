// The messages between the page and the layout worker. A request carries
// the diagram's revision counter; the page drops any answer whose revision
// is not the latest it asked for.
//
// page -> worker: LayoutRequest, or RouteRequest (connectors only, around
// boxes already placed: after a layout and after a manual move)
// worker -> page: WorkerReady once it has started, then LayoutAnswer,
// RouteAnswer or LayoutFailure per request. A build without the connector
// router answers every RouteRequest with LayoutFailure.

// The page abandons a job still running this long after the worker said it
// was ready.
export const JOB_LIMIT_MS = 3000;

export interface LayoutBox {
  id: string;
  width: number;
  height: number;
  // Boxes inside a container are laid out inside it; the container grows.
  children?: LayoutBox[];
  // A container's room above its first child (its header).
  headerHeight?: number;
  // Partition index for lanes (activity diagrams).
  partition?: number;
  // Ports fixed on the box's border: the centre of each, relative to the
  // box's top-left corner.
  ports?: { id: string; x: number; y: number }[];
}
export interface LayoutLink {
  id: string;
  source: string;
  target: string;
  // Ends at a port of the source or target box (a port id of LayoutBox).
  sourcePort?: string;
  targetPort?: string;
  // The size of the link's label, when the layout leaves room for it.
  label?: { width: number; height: number };
}
export interface LayoutRequest {
  type: 'layout';
  revision: number;
  direction: 'DOWN' | 'RIGHT';
  boxes: LayoutBox[];
  links: LayoutLink[];
}
export interface RouteRequest {
  type: 'route';
  revision: number;
  // The diagram's boxes as in a LayoutRequest (which are leaves, and their
  // ports), and where each box is drawn now, absolute.
  boxes: LayoutBox[];
  placed: Record<string, Placed>;
  links: LayoutLink[];
}
export type WorkerRequest = LayoutRequest | RouteRequest;
export interface Placed {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface LayoutAnswer {
  type: 'layout';
  revision: number;
  // Absolute top-left corners and sizes, containers included.
  boxes: Record<string, Placed>;
  // Each link's points, absolute.
  routes: Record<string, [number, number][]>;
}
export interface RouteAnswer {
  type: 'route';
  revision: number;
  // Each routed link's points, absolute; a link left out is drawn straight.
  routes: Record<string, [number, number][]>;
}
export interface LayoutFailure {
  type: 'failed';
  revision: number;
  message: string;
}
export interface WorkerReady {
  type: 'ready';
  revision: 0;
}
export type WorkerAnswer = LayoutAnswer | RouteAnswer | LayoutFailure | WorkerReady;
