// View bodies: `expose` and `render` members. Neither is an element of its
// own; the view carries what they say.
#include "syntax/parser_impl.h"

namespace sysmlls::syntax {

// `expose Vehicle::**;`, `expose P::*[@Safety];`. The filters' brackets are
// kept in multOpen/multClose, as for imports.
Decl* Parser::parseExpose(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = advance();
  d->keyword = "expose";
  d->hidden = true;
  if (!parseRef(d->target, false, true)) {
    unexpected({"a qualified name"});
    recoverHead(d);
    return d;
  }
  while (isSym("[")) {
    TokIdx open = advance();
    if (d->multOpen == kNoTok) d->multOpen = open;
    Expr* e = parseExpression();
    if (!e) {
      recoverHead(d);
      return d;
    }
    d->exprs.push_back(e);
    if (!isSym("]")) {
      closerMissing(open, {"']'"});
      recoverHead(d);
      return d;
    }
    d->multClose = advance();
  }
  parseBody(d);
  return d;
}

// `render asTreeDiagram;`, `render rendering r : R;`.
Decl* Parser::parseRender(Prefixes& pre, Decl* owner) {
  TokIdx kwTok = pos_;
  if (isKw("rendering", 1)) {
    advance();
    Decl* d = parseDefinitionOrUsage(pre, owner);
    d->kindTok = kwTok;
    d->hidden = true;
    return d;
  }
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = advance();
  d->keyword = "render";
  d->hidden = true;
  if (!parseRef(d->target, false)) {
    unexpected({"a rendering", "'rendering'"});
    recoverHead(d);
    return d;
  }
  if (!parseSpecializations(d)) {
    recoverHead(d);
    return d;
  }
  parseBody(d);
  return d;
}

}  // namespace sysmlls::syntax
