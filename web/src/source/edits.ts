// Turning what the user typed into the engine's text edits, and the other
// small decisions of a save that need no screen: the file's line end, which
// typing a save carries, and what a lost answer meant.
import { ChangeSet, type Text } from '@codemirror/state';

export type LineEnd = '\n' | '\r\n';

export interface Position {
  line: number;
  character: number;
}

export interface TextEdit {
  range: { start: Position; end: Position };
  expectedText: string;
  newText: string;
}

// Lines are split only at LF, as the engine splits them, and positions
// count UTF-16 units within a line, which are JavaScript string offsets: a
// document offset needs no other conversion.
function position(doc: Text, offset: number): Position {
  const line = doc.lineAt(offset);
  return { line: line.number - 1, character: offset - line.from };
}

// One edit per change, in base order, each naming the base text it
// replaces. The base came from the engine with CR LF read as LF; the engine
// compares expected texts the same way, so only inserted line breaks need
// the file's own line end.
export function editsFromChanges(base: Text, changes: ChangeSet, lineEnd: LineEnd): TextEdit[] {
  const edits: TextEdit[] = [];
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    edits.push({
      range: { start: position(base, fromA), end: position(base, toA) },
      expectedText: base.sliceString(fromA, toA, '\n'),
      newText: inserted.sliceString(0, inserted.length, lineEnd),
    });
  });
  return edits;
}

export function withLineEnd(text: string, lineEnd: LineEnd): string {
  return lineEnd === '\n' ? text : text.replace(/\n/g, lineEnd);
}

// SHA-256 of a text's UTF-8 bytes in lowercase hex, or none where the
// browser offers no WebCrypto (a remote page on plain HTTP).
export async function sha256Hex(text: string): Promise<string | undefined> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return undefined;
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// The engine's copy of a file reads CR LF as LF; whichever line end turns
// that text back into the bytes whose digest the engine gave is the file's.
// None when neither does: mixed line ends, bytes that are not UTF-8, or no
// WebCrypto.
export async function detectLineEnd(text: string, sha256: string, hash = sha256Hex): Promise<LineEnd | undefined> {
  const want = sha256.toLowerCase();
  if ((await hash(text)) === want) return '\n';
  if (text.includes('\n') && (await hash(withLineEnd(text, '\r\n'))) === want) return '\r\n';
  return undefined;
}

export const LINE_END_UNKNOWN = "This file's line endings could not be determined; new lines are written with LF.";

// The changes not yet saved, kept against the text the engine last
// confirmed (the base). While a save is out, what the user types is kept
// apart as well, on top of the text being saved: whatever the answer, that
// typing stays in the window and unsaved.
export class PendingChanges {
  private sinceBase: ChangeSet;
  private saving?: { sent: ChangeSet; after: ChangeSet };

  constructor(public base: Text) {
    this.sinceBase = ChangeSet.empty(base.length);
  }

  get changes(): ChangeSet {
    return this.sinceBase;
  }

  get dirty(): boolean {
    return !this.sinceBase.empty;
  }

  get inFlight(): boolean {
    return this.saving !== undefined;
  }

  // Every change the editor makes, in order.
  add(changes: ChangeSet): void {
    this.sinceBase = this.sinceBase.compose(changes);
    if (this.saving) this.saving.after = this.saving.after.compose(changes);
  }

  // Starts a save of everything unsaved: the changes to send and the text
  // they give.
  begin(): { changes: ChangeSet; text: Text } {
    const sent = this.sinceBase;
    this.saving = { sent, after: ChangeSet.empty(sent.newLength) };
    return { changes: sent, text: sent.apply(this.base) };
  }

  // The save was written: its text is the new base, and what was typed
  // meanwhile is what stays unsaved.
  saved(): void {
    if (!this.saving) return;
    this.base = this.saving.sent.apply(this.base);
    this.sinceBase = this.saving.after;
    this.saving = undefined;
  }

  // The save was refused or lost unwritten: everything stays unsaved.
  failed(): void {
    this.saving = undefined;
  }

  // A new base read from disk with the editor showing exactly it.
  reset(base: Text): void {
    this.base = base;
    this.sinceBase = ChangeSet.empty(base.length);
    this.saving = undefined;
  }
}

// A save whose answer never came: the file's digest now says whether it
// was written (the digest of the saved text), not written (the digest it
// was saved against), or changed by something else.
export type LostSave = 'saved' | 'not-saved' | 'conflict';

export function classifyLostSave(current: string | undefined, savedSha: string, baseSha: string): LostSave {
  const now = current?.toLowerCase();
  if (now !== undefined && now === savedSha.toLowerCase()) return 'saved';
  if (now !== undefined && now === baseSha.toLowerCase()) return 'not-saved';
  return 'conflict';
}
