// The page's own errors go to the engine's client log: in batches of at
// most 50 entries, every 5 s and when the page is hidden.
export const BATCH = 50;
export const FLUSH_MS = 5000;

export interface LogEntry {
  level: 'error' | 'warn' | 'info';
  msg: string;
  detail?: string;
  page: string;
  time: string;
}

export class ClientLog {
  private queue: LogEntry[] = [];
  constructor(private readonly send: (entries: LogEntry[], closing: boolean) => void) {}

  add(level: LogEntry['level'], msg: string, detail = ''): void {
    this.queue.push({ level, msg, detail, page: typeof location === 'undefined' ? '' : location.pathname, time: new Date().toISOString() });
  }

  flush(closing = false): void {
    while (this.queue.length) this.send(this.queue.splice(0, BATCH), closing);
  }

  get size(): number {
    return this.queue.length;
  }
}

let started: ClientLog | undefined;

// The page's log, once started: what a screen reports a fault of the page to.
export function clientLog(): ClientLog | undefined {
  return started;
}

export function startClientLog(): ClientLog {
  const log = new ClientLog((entries, closing) => {
    const body = JSON.stringify({ entries });
    if (closing && navigator.sendBeacon) navigator.sendBeacon('/api/client-log', new Blob([body], { type: 'application/json' }));
    else void fetch('/api/client-log', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }).catch(() => undefined);
  });
  window.addEventListener('error', (e) => log.add('error', e.message, `${e.filename}:${e.lineno}`));
  window.addEventListener('unhandledrejection', (e) => log.add('error', 'unhandled rejection', String(e.reason)));
  window.addEventListener('pagehide', () => log.flush(true));
  setInterval(() => log.flush(), FLUSH_MS);
  started = log;
  return log;
}
