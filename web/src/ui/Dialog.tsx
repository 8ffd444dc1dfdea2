// A modal dialog. While it is open, the keyboard belongs to it alone: it
// takes focus when it opens (its first field, else its default button),
// Tab and Shift+Tab cycle inside it, Escape closes it, and no key reaches
// the page behind it (Ctrl+Z there would otherwise undo a saved change the
// dialog knows nothing of). Closed, it gives focus back to where it was.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

// Every dialog of the page, by kind: each one is a `Dialog` of one of
// these kinds (its `data-dialog`), and the browser scenarios check the keys
// of every kind listed here.
export const DIALOG_KINDS = [
  'open-model',
  'make-model',
  'clash',
  'save-as',
  'rename-arrangement',
  'duplicate-arrangement',
  'delete-arrangement',
  'merge',
  'note',
  'draft-properties',
  'new-relation',
  'reconnect',
  'rename-element',
  'move-element',
  'preview',
] as const;
export type DialogKind = (typeof DIALOG_KINDS)[number];

// The open dialogs, the last on top: only the top one takes keys.
const open: HTMLElement[] = [];
// Where the last dialog to close gave focus back: a dialog that opens as
// another closes (a rename's question, then its preview) finds focus
// nowhere, or still in the closing one, and gives it back there too.
let returnedTo: HTMLElement | null = null;

const FOCUSABLE = 'button, input, select, textarea, a[href], [contenteditable="true"], [tabindex]:not([tabindex="-1"])';

function usable(e: HTMLElement): boolean {
  return !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0 && !e.closest('[hidden], [inert]');
}

function focusables(el: HTMLElement): HTMLElement[] {
  return [...el.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(usable);
}

// Where focus goes when a dialog opens, or when what held it went away:
// the first field, else the default button (the primary one, or the form's
// submit), else the first control.
function firstFocus(el: HTMLElement): HTMLElement | undefined {
  const all = focusables(el);
  const field = all.find((e) => e.matches('input:not([type="button"]):not([type="submit"]), select, textarea') && !(e as HTMLInputElement).readOnly);
  return field ?? all.find((e) => e.matches('button.primary, button[type="submit"]')) ?? all[0];
}

// Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y: undo and redo keys.
function undoKey(e: KeyboardEvent): boolean {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
  const k = e.key.toLowerCase();
  return k === 'z' || k === 'y';
}

function textField(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  return !!el && (el.isContentEditable || el.tagName === 'INPUT' || el.tagName === 'TEXTAREA');
}

export interface DialogProps {
  kind: DialogKind;
  title: string;
  onClose(): void;
  // Ctrl+Z in the dialog, outside a text field (which undoes its own
  // typing): takes back what the dialog holds. Without it the key does
  // nothing.
  onUndo?(): void;
  children: ComponentChildren;
}

export function Dialog({ kind, title, onClose, onUndo, children }: DialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  // The handlers of the latest render, for the listener set up once.
  const latest = useRef({ onClose, onUndo });
  latest.current = { onClose, onUndo };
  // Where the dialog itself put focus, until the user moves it.
  const placed = useRef<HTMLElement | undefined>(undefined);
  const focusFirst = (el: HTMLElement): void => {
    placed.current = firstFocus(el);
    placed.current?.focus();
  };
  useEffect(() => {
    const active = document.activeElement as HTMLElement | null;
    const before = active && active !== document.body && active.isConnected && !active.closest('.dialog') ? active : returnedTo;
    const el = ref.current!;
    open.push(el);
    focusFirst(el);
    // Keys anywhere on the page, before anything else sees them.
    const onKey = (e: KeyboardEvent): void => {
      if (open[open.length - 1] !== el) return;
      const inside = el.contains(e.target as Node);
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        latest.current.onClose();
        return;
      }
      if (e.key === 'Tab') {
        const f = focusables(el);
        e.stopPropagation();
        if (!f.length) {
          e.preventDefault();
          return;
        }
        const first = f[0]!;
        const last = f[f.length - 1]!;
        const at = f.indexOf(document.activeElement as HTMLElement);
        if (!inside || at < 0) {
          e.preventDefault();
          (e.shiftKey ? last : first).focus();
        } else if (e.shiftKey && at === 0) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && at === f.length - 1) {
          e.preventDefault();
          first.focus();
        }
        return;
      }
      if (undoKey(e) && !(inside && textField(e.target))) {
        e.preventDefault();
        e.stopPropagation();
        if (!e.repeat && !e.shiftKey && e.key.toLowerCase() === 'z') latest.current.onUndo?.();
        return;
      }
      if (!inside) {
        // A key meant for the page behind: the dialog takes focus back.
        e.preventDefault();
        e.stopPropagation();
        focusFirst(el);
      }
    };
    // Keys inside the dialog go to its own controls and fields and stop
    // there: the page's own shortcuts listen further up.
    const stop = (e: KeyboardEvent): void => e.stopPropagation();
    window.addEventListener('keydown', onKey, true);
    el.addEventListener('keydown', stop);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      el.removeEventListener('keydown', stop);
      open.splice(open.indexOf(el), 1);
      if (before?.isConnected) {
        before.focus();
        returnedTo = before;
      }
    };
  }, []);
  // The dialog's content changes (a preview's buttons wait for the
  // engine's answer; a form is replaced by its answer): focus goes to its
  // first place as it is now, unless the user has moved it within.
  useEffect(() => {
    const el = ref.current;
    if (!el || open[open.length - 1] !== el) return;
    const at = document.activeElement;
    if (!el.contains(at) || (at === placed.current && firstFocus(el) !== at)) focusFirst(el);
  });
  return (
    <div class="dialog-backdrop">
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="dialog-title" data-dialog={kind} ref={ref}>
        <h2 id="dialog-title">{title}</h2>
        {children}
      </div>
    </div>
  );
}
