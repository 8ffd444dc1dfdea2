// Saves the open arrangement under a new name. "<subject>/<lens>/<name>" is
// the form a model's home arrangement takes.
import { call } from '../api/http';
import { explain, messageText } from '../api/messages';
import type { Json } from '../api/read';
import { withoutTransient } from '../arrange/merge';
import { NameDialog } from '../views/NameDialog';

export function SaveAsDialog({ file, proposal, document, onClose, onSaved }: { file: string; proposal: string; document: Json; onClose(): void; onSaved(name: string): void }) {
  const save = async (name: string): Promise<string | undefined> => {
    // A new arrangement has no digest yet: the engine refuses the save if
    // one of that name exists.
    const a = await call('/api/layout', { method: 'POST', body: { uri: file, view: name, layout: withoutTransient(document), expectedSha256: '' } });
    if (a.kind === 'answer' && a.status === 200) {
      onSaved(name);
      return undefined;
    }
    return messageText(explain('/api/layout', a, 'Your arrangement is kept in this window.'));
  };
  return <NameDialog kind="save-as" title="Save as a new arrangement" action="Save" inputId="save-as-name" proposal={proposal} onClose={onClose} onName={save} />;
}
