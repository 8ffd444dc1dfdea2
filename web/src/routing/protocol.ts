// The messages between the page and the layout worker. A request carries
// the diagram's revision counter; the page drops any answer whose revision
// is not the latest it asked for.
//
// page -> worker: LayoutRequest
// worker -> page: WorkerReady once ELK has started, then LayoutAnswer or
// LayoutFailure per request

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
}
export interface LayoutRequest {
  type: 'layout';
  revision: number;
  direction: 'DOWN' | 'RIGHT';
  boxes: LayoutBox[];
  links: LayoutLink[];
}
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
export interface LayoutFailure {
  type: 'failed';
  revision: number;
  message: string;
}
export interface WorkerReady {
  type: 'ready';
  revision: 0;
}
export type WorkerAnswer = LayoutAnswer | LayoutFailure | WorkerReady;
