// A drag handle between a panel and the diagram: dragging it, or the arrow
// keys while it has focus, resize the panel within its bounds
// (`PANEL_LIMITS`), and the size is kept for this browser.
import { useRef } from 'preact/hooks';
import { clampPanel, PANEL_LIMITS, setPanels, type PanelName } from './panels';

const STEP = 16;

// `grows`: which way the pointer moves to make the panel larger. The panel
// is the handle's neighbour on the other side: before it for a handle that
// grows rightwards, after it otherwise.
// `value`: the panel's size as kept, or its usual default, for assistive
// technology (the page does not measure itself to render).
export function Splitter({ panel, label, grows, controls, value }: { panel: PanelName; label: string; grows: 'right' | 'left' | 'up'; controls: string; value: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{ pointer: number; size: number } | undefined>(undefined);
  const across = grows === 'up';
  const sign = grows === 'right' ? 1 : -1;
  const extent = (): number => (across ? window.innerHeight : window.innerWidth);
  const current = (): number => {
    const el = ref.current;
    const target = grows === 'right' ? el?.previousElementSibling : el?.nextElementSibling;
    const r = target?.getBoundingClientRect();
    return r ? (across ? r.height : r.width) : 0;
  };
  const resize = (px: number): void => setPanels({ [panel]: clampPanel(panel, px, extent()) });
  return (
    <div
      ref={ref}
      class={`splitter ${across ? 'splitter-rows' : 'splitter-columns'}`}
      role="separator"
      tabIndex={0}
      aria-label={label}
      aria-controls={controls}
      aria-orientation={across ? 'horizontal' : 'vertical'}
      aria-valuenow={Math.round(value)}
      aria-valuemin={PANEL_LIMITS[panel].min}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
        drag.current = { pointer: across ? e.clientY : e.clientX, size: current() };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        resize(d.size + sign * ((across ? e.clientY : e.clientX) - d.pointer));
      }}
      onPointerUp={() => (drag.current = undefined)}
      onPointerCancel={() => (drag.current = undefined)}
      onKeyDown={(e) => {
        const bigger = across ? 'ArrowUp' : grows === 'right' ? 'ArrowRight' : 'ArrowLeft';
        const smaller = across ? 'ArrowDown' : grows === 'right' ? 'ArrowLeft' : 'ArrowRight';
        if (e.key !== bigger && e.key !== smaller) return;
        e.preventDefault();
        resize(current() + (e.key === bigger ? STEP : -STEP));
      }}
    />
  );
}
