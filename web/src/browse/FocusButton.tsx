// "Focus": the part of the whole model around the selected element, in one
// of the engine's projection scopes.
import { useState } from 'preact/hooks';

export const FOCUS_SCOPES = [
  ['connected', 'everything connected'],
  ['focused', 'its neighbours'],
  ['package', 'its package'],
  ['whole', 'the whole model'],
] as const;

export function FocusButton({ fqn, onFocus }: { fqn: string; onFocus(scope: string): void }) {
  const [scope, setScope] = useState('focused');
  return (
    <span class="focus-tool">
      <label>
        {'Focus on '}
        <select value={scope} onChange={(e) => setScope((e.target as HTMLSelectElement).value)} aria-label="Focus scope">
          {FOCUS_SCOPES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <button type="button" onClick={() => onFocus(scope)} title={`Open the part of the model around ${fqn}`}>
        Focus
      </button>
    </span>
  );
}
