// A view declared in the model, shown as the engine exports it: the SVG
// becomes an image from a blob URL, never markup in this page, so nothing
// in it can run or restyle the page. Pan by dragging, zoom with the wheel.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../api/http';
import { explain, messageText } from '../api/messages';
import { exportUrl, exportWarnings } from '../browse/links';
import { zoomAt, type Viewport } from '../diagram/viewport';

export function DeclaredView({ file, view, arrangement }: { file: string; view: string; arrangement: string }) {
  const [src, setSrc] = useState<string | undefined>();
  const [error, setError] = useState('');
  const [warnings, setWarnings] = useState<string[]>([]);
  const [vp, setVp] = useState<Viewport>({ tx: 16, ty: 16, scale: 1 });
  const drag = useRef<{ x: number; y: number; tx: number; ty: number } | undefined>(undefined);
  useEffect(() => {
    let live = true;
    let url: string | undefined;
    setError('');
    setSrc(undefined);
    void call(exportUrl({ file, kind: 'view', subject: view, arrangement })!).then((a) => {
      if (!live) return;
      if (a.kind === 'answer' && a.status === 200 && /<svg[\s>]/.test(a.text)) {
        url = URL.createObjectURL(new Blob([a.text], { type: 'image/svg+xml' }));
        setSrc(url);
        setWarnings(exportWarnings(a.headers?.get('X-Kavor-Export-Warnings') ?? null));
      } else setError(messageText(explain('/api/export', a)));
    });
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [file, view, arrangement]);
  const onWheel = (e: WheelEvent): void => {
    e.preventDefault();
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setVp(zoomAt(vp, e.deltaY < 0 ? 1.1 : 1 / 1.1, e.clientX - r.left, e.clientY - r.top));
  };
  const onKey = (e: KeyboardEvent): void => {
    const step = 40;
    if (e.key === '+' || e.key === '=') setVp(zoomAt(vp, 1.2, 0, 0));
    else if (e.key === '-') setVp(zoomAt(vp, 1 / 1.2, 0, 0));
    else if (e.key === '0') setVp({ tx: 16, ty: 16, scale: 1 });
    else if (e.key === 'ArrowLeft') setVp({ ...vp, tx: vp.tx + step });
    else if (e.key === 'ArrowRight') setVp({ ...vp, tx: vp.tx - step });
    else if (e.key === 'ArrowUp') setVp({ ...vp, ty: vp.ty + step });
    else if (e.key === 'ArrowDown') setVp({ ...vp, ty: vp.ty - step });
    else return;
    e.preventDefault();
  };
  if (error) return <p class="pad error" role="alert">{error}</p>;
  return (
    <div class="declared-view">
      {warnings.length > 0 && (
        <ul class="banner export-warnings" role="status">
          {warnings.map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ul>
      )}
      <div
        class="declared-view-surface"
        tabIndex={0}
        aria-label={`Declared view ${view}: drag to pan, wheel or + and - to zoom, 0 to reset`}
        onWheel={onWheel}
        onKeyDown={onKey}
        onPointerDown={(e) => {
          drag.current = { x: e.clientX, y: e.clientY, tx: vp.tx, ty: vp.ty };
          (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (d) setVp({ ...vp, tx: d.tx + e.clientX - d.x, ty: d.ty + e.clientY - d.y });
        }}
        onPointerUp={() => (drag.current = undefined)}
      >
        {src ? (
          <img src={src} alt={`Declared view ${view}`} draggable={false} style={{ transform: `translate(${vp.tx}px, ${vp.ty}px) scale(${vp.scale})`, transformOrigin: '0 0' }} />
        ) : (
          <p class="muted pad">Drawing the view…</p>
        )}
      </div>
    </div>
  );
}
