// CodeMirror writes its styles into a <style> element of the document,
// which the page's Content-Security-Policy (style-src 'self') refuses. A
// constructed style sheet adopted by the document is not inline markup and
// carries the same rules, so editors on this page mount their style
// modules there. Shadow roots keep the library's own way.
import { StyleModule } from 'style-mod';

const original = StyleModule.mount.bind(StyleModule);
let sheet: CSSStyleSheet | undefined;
// Modules in the order their rules stand in the sheet: a later one wins.
const order: StyleModule[] = [];

// Puts `modules` into the order as the library does: each after the one
// before it in the list, moving a module that stands too early.
function place(modules: readonly StyleModule[]): boolean {
  let changed = false;
  let j = 0;
  for (const mod of modules) {
    let index = order.indexOf(mod);
    if (index < j && index > -1) {
      order.splice(index, 1);
      changed = true;
      j--;
      index = -1;
    }
    if (index === -1) {
      order.splice(j++, 0, mod);
      changed = true;
    } else j = index + 1;
  }
  return changed;
}

export function adoptEditorStyles(): void {
  if (sheet || typeof document === 'undefined' || !('adoptedStyleSheets' in document)) return;
  const own = new CSSStyleSheet();
  sheet = own;
  StyleModule.mount = (root, modules, options) => {
    if (root !== document) {
      original(root, modules, options);
      return;
    }
    if (place(Array.isArray(modules) ? (modules as StyleModule[]) : [modules as StyleModule])) {
      own.replaceSync(order.map((m) => m.getRules()).join('\n'));
    }
    if (!document.adoptedStyleSheets.includes(own)) document.adoptedStyleSheets = [own, ...document.adoptedStyleSheets];
  };
}
