// "Where I was": the place this window shows, kept by the engine beside the
// model, so that a model whose manifest opens on "whereIWas" reopens there.
// The engine stores the value without looking into it; this page alone
// gives it a shape, read back with the same care as any answer.
import { call, withQuery, type Answer } from '../api/http';
import { isObject, num, str, strings, type Json } from '../api/read';
import { MAX_SCALE, MIN_SCALE, type Viewport } from '../diagram/viewport';
import { diagramKinds, type DiagramKind, type Place } from '../state/url';

export const SESSION_VERSION = 1;
export const SESSION_DELAY_MS = 2000;

export interface Session {
  version: number;
  // Relative to the model's folder, as in the address.
  file: string;
  // "<kind>" or "<kind>:<subject>", as in the address.
  diagram: string;
  arrangement: string;
  selection: string[];
  // The diagram's pan and zoom, when it has a canvas.
  viewport?: Viewport;
  panels: { problems: boolean };
}

export function sessionOf(place: Place, extra: { selection?: string[]; problemsOpen: boolean; viewport?: Viewport }): Session {
  const v = extra.viewport;
  return {
    version: SESSION_VERSION,
    file: place.file,
    diagram: place.subject ? `${place.kind}:${place.subject}` : place.kind,
    arrangement: place.arrangement,
    selection: extra.selection ?? (place.select ? [place.select] : []),
    ...(v ? { viewport: { tx: v.tx, ty: v.ty, scale: v.scale } } : {}),
    panels: { problems: extra.problemsOpen },
  };
}

// A pan and zoom kept by the diagram itself, as the sequence's arrangement
// keeps it: the session's copy is this window's own last look and wins
// when the session reopens the diagram, until the user pans or zooms.
interface PanZoom {
  x: number;
  y: number;
  scale: number;
}
export function withKeptView<T extends PanZoom>(own: T, kept: Viewport | undefined): T {
  return kept ? { ...own, x: kept.tx, y: kept.ty, scale: kept.scale } : own;
}
export function viewportOf(own: PanZoom): Viewport {
  return { tx: own.x, ty: own.y, scale: own.scale };
}

// A pan and zoom the canvas can show; anything else is no viewport, and
// the diagram is fitted as when it opens anew.
function readViewport(v: unknown): Viewport | undefined {
  if (!isObject(v)) return undefined;
  const tx = num(v, 'tx');
  const ty = num(v, 'ty');
  const scale = num(v, 'scale');
  if (tx === undefined || ty === undefined || scale === undefined || scale < MIN_SCALE || scale > MAX_SCALE) return undefined;
  return { tx, ty, scale };
}

// The stored value, when it is one this page wrote; anything else (an
// older or foreign shape, a hand edit) reads as no session.
export function readSession(v: unknown): Session | undefined {
  if (!isObject(v) || num(v, 'version') !== SESSION_VERSION) return undefined;
  const file = str(v, 'file');
  const diagram = str(v, 'diagram');
  if (!file || diagram === undefined) return undefined;
  const kind = diagram.includes(':') ? diagram.slice(0, diagram.indexOf(':')) : diagram;
  if (!(diagramKinds as readonly string[]).includes(kind)) return undefined;
  const panels = isObject(v['panels']) ? v['panels'] : {};
  const viewport = readViewport(v['viewport']);
  return {
    version: SESSION_VERSION,
    file,
    diagram,
    arrangement: str(v, 'arrangement') ?? '',
    selection: strings(v, 'selection'),
    ...(viewport ? { viewport } : {}),
    panels: { problems: panels['problems'] !== false },
  };
}

export function placeOfSession(s: Session): Place {
  const colon = s.diagram.indexOf(':');
  const kind = (colon < 0 ? s.diagram : s.diagram.slice(0, colon)) as DiagramKind;
  return { file: s.file, kind, subject: colon < 0 ? '' : s.diagram.slice(colon + 1), arrangement: s.arrangement, select: s.selection[0] ?? '' };
}

// GET /api/session: the stored session, or undefined for none, for a value
// this page cannot read, and for a refusal.
export async function loadSession(modelFile: string, fetcher: typeof call = call): Promise<Session | undefined> {
  const a = await fetcher(withQuery('/api/session', { file: modelFile }));
  if (a.kind !== 'answer' || a.status !== 200 || !isObject(a.body)) return undefined;
  return readSession(a.body['session']);
}

// The saver of the model this window shows, so that leaving the model
// (opening another folder or file) saves what waits first: once the
// engine has moved on, the old model's session is no longer its to keep.
let active: SessionSaver | undefined;

// Sends what waits and holds later saves until the returned function is
// called, once the page has read the model it now shows.
export async function flushSessionBeforeLeaving(): Promise<() => void> {
  const saver = active;
  if (!saver) return () => {};
  saver.held = true;
  await saver.flush();
  return () => {
    saver.held = false;
  };
}

// Saves the session a while after the last change, one request at a time;
// `flush` sends what is waiting at once (the page going away).
export class SessionSaver {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private waiting: Session | undefined;
  private lastSent = '';
  held = false;

  constructor(
    private readonly modelFile: string,
    private readonly fetcher: typeof call = call,
    private readonly onRefused: (a: Answer) => void = () => {},
  ) {
    active = this;
  }

  change(s: Session): void {
    if (this.held) return;
    if (JSON.stringify(s) === this.lastSent && !this.waiting) return;
    this.waiting = s;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), SESSION_DELAY_MS);
  }

  async flush(keepalive = false): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
    const s = this.waiting;
    if (!s) return;
    this.waiting = undefined;
    const text = JSON.stringify(s);
    if (text === this.lastSent) return;
    this.lastSent = text;
    const a = await this.fetcher('/api/session', { method: 'POST', body: { uri: this.modelFile, session: s as unknown as Json }, keepalive });
    if (a.kind === 'network' || a.status !== 200) {
      this.lastSent = '';
      this.onRefused(a);
    }
  }

  // No more timed saves; a waiting session is still sent by `flush`.
  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
    if (active === this) active = undefined;
  }
}
