// Rename, duplicate and delete of the open named arrangement. Unsaved
// changes are saved under the old name first, so nothing moves without
// them; after a delete the working arrangement opens.
import { useState } from 'preact/hooks';
import { messageText } from '../api/messages';
import { Dialog } from '../ui/Dialog';
import { deleteView, duplicateView, isNamed, renameView } from './arrangements';
import { NameDialog } from './NameDialog';

export interface ArrangementMenuProps {
  file: string;
  view: string;
  // Saves what is pending; `saving(false)` stops saving under this name.
  flush(): Promise<void>;
  saving(on: boolean): void;
  onOpen(name: string): void;
}

export function ArrangementMenu(props: ArrangementMenuProps) {
  const [ask, setAsk] = useState<'' | 'rename' | 'duplicate' | 'delete'>('');
  const [error, setError] = useState('');
  if (!isNamed(props.view)) return null;
  const last = props.view.split('/').pop() ?? props.view;
  const rename = async (name: string): Promise<string | undefined> => {
    await props.flush();
    const r = await renameView(props.file, props.view, name);
    if (r.kind === 'refused') return messageText(r.message);
    props.saving(false);
    setAsk('');
    props.onOpen(r.view || name);
    return undefined;
  };
  const duplicate = async (name: string): Promise<string | undefined> => {
    await props.flush();
    const r = await duplicateView(props.file, props.view, name);
    if (r.kind === 'refused') return messageText(r.message);
    setAsk('');
    props.onOpen(r.view || name);
    return undefined;
  };
  const remove = async (): Promise<void> => {
    props.saving(false);
    const r = await deleteView(props.file, props.view);
    if (r.kind === 'refused') {
      props.saving(true);
      setError(messageText(r.message));
      return;
    }
    setAsk('');
    props.onOpen('default');
  };
  return (
    <>
      <button type="button" onClick={() => (setError(''), setAsk('rename'))}>
        Rename…
      </button>
      <button type="button" onClick={() => (setError(''), setAsk('duplicate'))}>
        Duplicate…
      </button>
      <button type="button" onClick={() => (setError(''), setAsk('delete'))}>
        Delete…
      </button>
      {ask === 'rename' && <NameDialog kind="rename-arrangement" title="Rename arrangement" action="Rename" inputId="arrangement-name" proposal={props.view} onClose={() => setAsk('')} onName={rename} />}
      {ask === 'duplicate' && <NameDialog kind="duplicate-arrangement" title="Duplicate arrangement" action="Duplicate" inputId="arrangement-name" proposal={props.view.replace(/[^/]*$/, `${last}-copy`)} onClose={() => setAsk('')} onName={duplicate} />}
      {ask === 'delete' && (
        <Dialog kind="delete-arrangement" title="Delete arrangement" onClose={() => setAsk('')}>
          <p>{`Delete the arrangement ${props.view}? Its file is removed; the model is not changed.`}</p>
          {error && (
            <p class="error" role="alert">
              {error}
            </p>
          )}
          <div class="dialog-buttons">
            <button type="button" onClick={() => void remove()}>
              Delete
            </button>
            <button type="button" onClick={() => setAsk('')}>
              Cancel
            </button>
          </div>
        </Dialog>
      )}
    </>
  );
}
