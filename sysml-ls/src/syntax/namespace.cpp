// Namespace-level productions: packages, imports, aliases, comments, docs,
// reps, dependencies, package filters and metadata annotations.
#include <fmt/format.h>

#include "syntax/parser_impl.h"

namespace sysmlls::syntax {

// A node is returned on errors too: recoverHead() then sets its end and still reads a `{` body, so
// the members are kept.
Decl* Parser::parsePackage(Prefixes& pre) {
  // The node starts at its first prefix token, while kindTok marks the keyword itself.
  Decl* d = newDecl(DeclKind::Package, pre.first);
  applyPrefixes(d, pre);
  // `standard library package`, `library package`: the words are modifiers.
  while (isKw("standard") || isKw("library")) d->prefixWords.push_back(advance());
  d->kindTok = pos_;
  // The keyword is set before it is checked, so that a broken head has one as well; anything but
  // `namespace` counts as a package.
  d->keyword = spell(pos_) == "namespace" ? "namespace" : "package";
  if (!acceptKw("package") && !acceptKw("namespace")) {
    unexpected({"'package'"});
    recoverHead(d);
    return d;
  }
  parseIdentification(d);
  if (isSym("::") && d->name != kNoTok) {
    // `package A::B { … }` is not the language; read it as B nested in A.
    errorAt(pos_, "syntax.unexpected",
            "a package has a single name; nest 'package " +
                std::string(isName(1) ? spell(at(1)) : std::string_view("B")) + "' inside 'package " +
                std::string(spell(d->name)) + "'");
    Decl* outer = d;
    Decl* inner = d;
    // If no name follows the `::`, the loop does not run and inner stays equal to outer.
    // parseBody() then meets the `::` itself, but its report is held back because one was just
    // made at this token.
    while (isSym("::") && isName(1)) {
      advance();
      Decl* next = newDecl(DeclKind::Package, pos_);
      next->keyword = "package";
      next->kindTok = pos_;
      next->name = advance();
      inner->members.push_back(next);
      inner = next;
    }
    parseBody(inner);
    // In `package A::B::C { … }` the body belongs to C, and A and B end where C ends.
    // members.back() leads down the chain because each outer package holds just the one nested in
    // it.
    for (Decl* x = outer; x != inner; x = x->members.back()) x->last = inner->last;
    outer->bodyOpen = inner->bodyOpen;
    return outer;
  }
  parseBody(d);
  return d;
}

Decl* Parser::parseImport(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Import, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = advance();  // 'import'
  d->keyword = "import";
  if (isKw("all")) d->prefixWords.push_back(advance());
  if (!parseRef(d->target, false, true)) {
    unexpected({"a qualified name"});
    recoverHead(d);
    return d;
  }
  // Filter conditions: `import P::*[@Safety];` (the text kept as written,
  // the expressions for the names they use).
  while (isSym("[")) {
    // With several filters, as in `P::*[@A][@B]`, multOpen stays at the first `[` while multClose
    // moves on to the last `]`, so the pair spans them all.
    if (d->multOpen == kNoTok) d->multOpen = pos_;
    advance();
    Expr* e = parseExpression();
    if (!e) {
      recoverHead(d);
      return d;
    }
    d->exprs.push_back(e);
    if (!isSym("]")) {
      unexpected({"']'"});
      recoverHead(d);
      return d;
    }
    d->multClose = advance();
  }
  // parseBody() takes either `;` or a `{ … }` body, reports if neither is there, and sets the end
  // of the node.
  parseBody(d);
  return d;
}

Decl* Parser::parseAlias(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Alias, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = advance();
  d->keyword = "alias";
  parseIdentification(d);
  if (!acceptKw("for")) {
    // At a line end or before `;` the word is just absent, so the report goes behind the previous
    // token; otherwise it names the token found in its place.
    if (lineStart() || isSym(";")) {
      missing("'for'");
    } else {
      unexpected({"'for'"});
    }
    recoverHead(d);
    return d;
  }
  if (!parseRef(d->target, false)) {
    unexpected({"a qualified name"});
    recoverHead(d);
    return d;
  }
  parseBody(d);
  return d;
}

Decl* Parser::parseAnnotatingElement(Prefixes& pre) {
  std::string_view w = spell(pos_);
  // A textual representation may start at `language` itself.
  bool bareLanguage = w == "language";
  // A comment may start at `locale`.
  bool bareLocale = w == "locale";
  Decl* d = newDecl(w == "doc"                     ? DeclKind::Doc
                    : (w == "rep" || bareLanguage) ? DeclKind::Rep
                                                   : DeclKind::Comment,
                    pre.first);
  applyPrefixes(d, pre);
  // A bare `language` or `locale` is not consumed here, so that the acceptKw() calls below read it
  // together with its string.
  d->kindTok = bareLanguage || bareLocale ? pos_ : advance();
  d->keyword = bareLanguage ? "rep" : bareLocale ? "comment" : std::string(w);
  if (kind() != TokenKind::Comment && !bareLanguage && !bareLocale) parseIdentification(d);
  if (d->kind == DeclKind::Comment && acceptKw("about")) {
    do {
      Ref r;
      if (!parseRef(r, false)) {
        unexpected({"a qualified name"});
        recoverHead(d);
        return d;
      }
      d->about.push_back(std::move(r));
    } while (acceptSym(","));
  }
  // A missing string is reported but does not end the production, so the comment body behind it
  // can still be found.
  if (acceptKw("locale")) {
    if (kind() == TokenKind::String) advance();
    else unexpected({"a string"});
  }
  if (d->kind == DeclKind::Rep && acceptKw("language")) {
    if (kind() == TokenKind::String) advance();
    else unexpected({"a string"});
  }
  if (kind() != TokenKind::Comment) {
    // If the body is missing at a line end, the next line is left alone to be read as a member.
    // Skipping is only for stray tokens on the same line.
    if (lineStart() || atEnd()) {
      missing("a comment body '/* … */'");
      d->last = pos_ > 0 ? pos_ - 1 : 0;
    } else {
      unexpected({"a comment body '/* … */'"});
      recoverHead(d);
    }
    return d;
  }
  // The comment token ends the element; no `;` or `{` is expected after it.
  d->commentTok = pos_;
  d->last = advance();
  return d;
}

Decl* Parser::parseDependency(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Dependency, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = advance();
  d->keyword = "dependency";
  if (!acceptKw("from")) {
    // `dependency N from …` or `dependency <S> N from …`; else the clients follow.
    if (isSym("<") || ((isName() || kind() == TokenKind::Keyword) && isKw("from", 1))) {
      // Looking one token ahead tells `dependency D from a to b`, where D is the name, from
      // `dependency a to b`, where a is already a client. A keyword before `from` takes this path
      // too, so it is met where a name belongs and not as a client.
      parseIdentification(d);
      if (!acceptKw("from")) {
        unexpected({"'from'"});
        recoverHead(d);
        return d;
      }
    }
  }
  std::vector<Spec> clients;
  if (!parseRefList(clients, SpecOp::References, kNoTok)) {
    recoverHead(d);
    return d;
  }
  // Only the reference of each entry is kept; it is moved out, and the temporary list is dropped.
  for (auto& s : clients) d->clients.push_back(std::move(s.ref));
  if (!acceptKw("to")) {
    // The comma is offered as well because the client list could have gone on here.
    unexpected({"'to'", "','"});
    recoverHead(d);
    return d;
  }
  std::vector<Spec> suppliers;
  if (!parseRefList(suppliers, SpecOp::References, kNoTok)) {
    recoverHead(d);
    return d;
  }
  for (auto& s : suppliers) d->suppliers.push_back(std::move(s.ref));
  parseBody(d);
  return d;
}

Decl* Parser::parseFilter(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Filter, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = advance();
  d->keyword = "filter";
  // value stays null if no expression can be read, and the node is returned all the same.
  d->value = parseExpression();
  if (!d->value) {
    recoverHead(d);
    return d;
  }
  parseBody(d);
  return d;
}

// `@M;`, `@M { … }`, `metadata M;`, `metadata m : M about x, y { … }`.
// Without `about` the metadata annotates its owner; with it, it is a member.
Decl* Parser::parseMetadataUsage(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Annotation, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = advance();  // '@' or 'metadata'
  d->keyword = "metadata";
  // Optional `name :` or `name typed by` before the metadata type.
  if ((isName() && (isSym(":", 1) || isKw("typed", 1))) || isSym("<")) {
    // The token after the name decides. Without that look-ahead, `@M;` would use up M as a name
    // and leave nothing for the target.
    parseIdentification(d);
    if (!acceptSym(":")) {
      if (acceptKw("typed")) acceptKw("by");
    }
  }
  if (!parseRef(d->target, false)) {
    unexpected({"a metadata name"});
    recoverHead(d);
    return d;
  }
  if (acceptKw("about")) {
    // Name and type are already read when `about` shows up, so the kind of the existing node is
    // changed in place.
    d->kind = DeclKind::Usage;
    do {
      Ref r;
      if (!parseRef(r, false)) {
        unexpected({"a qualified name"});
        recoverHead(d);
        return d;
      }
      d->about.push_back(std::move(r));
    } while (acceptSym(","));
  }
  parseBody(d);
  return d;
}

}  // namespace sysmlls::syntax
