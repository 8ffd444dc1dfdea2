// Export, report and interchange. Export is fetched first, so that a
// refusal and the engine's warnings read as text here; the SVG is then
// saved from that answer. The open diagram's arrangement goes with the
// request as it is on screen, boxes placed automatically included, so the
// image is the diagram this window shows; unsaved changes are saved first,
// as every gesture is.
import { useState } from 'preact/hooks';
import { call } from '../api/http';
import { explain, messageText } from '../api/messages';
import { useStore } from '../state/store';
import { arrangementDirty, openArrangement } from '../views/open';
import { exportLeavesOut, exportUrl, exportWarnings, interchangeUrl, noSvgExport, reportUrl, type ExportTarget } from './links';

function saveBlob(text: string, type: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export function ExportMenu({ target }: { target: ExportTarget }) {
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState<{ text: string; warnings: string[] } | undefined>();
  const [busy, setBusy] = useState(false);
  const { current } = useStore(openArrangement);
  // Drawn again whenever the arrangement becomes saved or unsaved, also
  // while the menu stays open; the saver itself says which it is now.
  useStore(arrangementDirty);
  const dirty = current !== undefined && current.file === target.file && current.dirty;
  const refusal = noSvgExport(target.kind);
  const exportSvg = async (): Promise<void> => {
    setBusy(true);
    setStatus({ text: 'Exporting…', warnings: [] });
    // Read now: the arrangement may have saved itself since the menu drew.
    const open = openArrangement.get().current;
    if (open && open.file === target.file && open.dirty) {
      await open.save();
      // Export draws the saved arrangement: without the save it would draw
      // something else than this window shows.
      if (open.dirty) {
        setBusy(false);
        setStatus({ text: 'Not exported: the arrangement could not be saved, and export draws the saved one. Your arrangement is kept in this window; export again once it is saved.', warnings: [] });
        return;
      }
    }
    const url = exportUrl(target, true)!;
    // The diagram on screen, when it is the one exported; a declared view
    // has no arrangement of its own and is drawn as the engine lays it out.
    const shown = openArrangement.get().current;
    const screen = shown && shown.file === target.file && shown.view === (target.arrangement || 'default') ? shown.screen() : undefined;
    const a = await call(url, screen ? { method: 'POST', body: screen } : {});
    setBusy(false);
    if (a.kind === 'answer' && a.status === 200 && typeof a.body === 'string' && /<svg[\s>]/.test(a.text)) {
      const name = new URLSearchParams(url.slice(url.indexOf('?') + 1)).get('download') ?? 'diagram.svg';
      saveBlob(a.text, 'image/svg+xml', name);
      const warnings = exportWarnings(a.headers?.get('X-Kavor-Export-Warnings') ?? null);
      setStatus({ text: warnings.length ? `Exported ${name}, with warnings:` : `Exported ${name}.`, warnings });
      return;
    }
    setStatus({ text: `Not exported. ${messageText(explain('/api/export', a, 'The diagram is kept as it is.'))}`, warnings: [] });
  };
  return (
    <div class="menu export-menu">
      <button type="button" aria-expanded={open} aria-controls="export-panel" onClick={() => setOpen(!open)}>
        Export
      </button>
      {open && (
        <div class="menu-panel" id="export-panel">
          <button type="button" disabled={refusal !== undefined || busy} title={refusal ?? exportLeavesOut(target.kind)} onClick={() => void exportSvg()}>
            {dirty ? 'Save arrangement and export' : 'Export SVG'}
          </button>
          {refusal && <p class="muted">{refusal}</p>}
          <a href={reportUrl(target.file)} target="_blank" rel="noopener">
            Report
          </a>
          <a href={reportUrl(target.file, 'print')} target="_blank" rel="noopener">
            Report for printing or PDF
          </a>
          <a href={reportUrl(target.file, 'zip')} download>
            Report with the model’s sources (zip)
          </a>
          <a href={interchangeUrl(target.file)} download>
            Interchange archive (.kpar)
          </a>
          {status && (
            <div class="export-status" role="status">
              {status.text}
              {status.warnings.length > 0 && (
                <ul class="export-warnings">
                  {status.warnings.map((w, i) => (
                    <li key={i}>{w}</li>
                  ))}
                </ul>
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
