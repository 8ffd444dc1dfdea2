// Connections, interfaces, allocations, bindings, successions, flows and
// messages: the connector part that follows a usage's declaration
// (`connection c : C connect a.p to b.q`), the member forms that start with
// their connecting word (`connect a to b;`, `bind a = b;`, `first a then b;`,
// `allocate a to b;`) and the KerML connectors, bindings, successions and flows.
#include <string>

#include "syntax/parser_impl.h"

namespace sysmlls::syntax {

// Looks ahead for one whole connector end followed by a word from `seps`, without moving pos_, so
// the caller can still read the same tokens as a declaration. For `a.p to b.q` and "to", k steps
// from 0 past `a` to 1 and past `.p` to 3, where `to` matches.
bool Parser::endsAhead(std::initializer_list<std::string_view> seps) const {
  unsigned k = 0;
  auto skipBrackets = [&] {
    int nest = 0;
    do {
      if (isSym("[", k)) ++nest;
      if (isSym("]", k)) --nest;
      ++k;
    } while (nest > 0 && kind(k) != TokenKind::End);
  };
  if (isSym("[", k)) skipBrackets();
  if (isName(k) && (isSym("::>", k + 1) || isKw("references", k + 1))) k += 2;
  if (!isName(k)) return false;
  ++k;
  while ((isSym("::", k) || isSym(".", k)) && isName(k + 1)) k += 2;
  for (std::string_view s : seps) {
    if (kind(k) == TokenKind::Symbol && spell(at(k)) == s) return true;
    if (kind(k) == TokenKind::Keyword && spell(at(k)) == s) return true;
  }
  return false;
}

// Reads one end into `r`. An end name such as `w ::>` becomes a declaration only when `owner` is
// given; parseFirstThen passes none, so there the name is read and dropped.
bool Parser::parseConnectorEnd(Ref& r, Decl* owner) {
  if (isSym("[")) {
    // A cross multiplicity: `[0..1] a.p`.
    TokIdx open = advance();
    // An empty `[]` is accepted, and the expression of the bound is kept on no node.
    if (!isSym("]") && !parseExpression()) return false;
    if (!acceptSym("]")) {
      closerMissing(open, {"']'"});
      return false;
    }
  }
  TokIdx name = kNoTok, op = kNoTok;
  if (isName() && (isSym("::>", 1) || isKw("references", 1))) {
    name = advance();
    op = advance();
  }
  if (!parseRef(r, false)) {
    unexpected({"a feature chain"});
    return false;
  }
  if (owner && name != kNoTok) {
    Decl* end = newDecl(DeclKind::Usage, name);
    end->keyword = "end";
    end->kindTok = name;
    end->name = name;
    end->last = r.last;
    // The spec takes a copy of `r`, because the caller still moves `r` into its own `ends`.
    end->specs.push_back({SpecOp::References, op, r});
    owner->namedEnds.push_back(end);
  }
  return true;
}

// Appends the ends to `d->ends` in source order, so a failure leaves the ones already read in
// place. Only with `nary` does a parenthesised list replace the two ends around `sep`; the list
// has no lower or upper count.
bool Parser::parseConnectorPart(Decl* d, std::string_view sep, bool nary) {
  if (nary && isSym("(")) {
    TokIdx open = advance();
    do {
      Ref r;
      if (!parseConnectorEnd(r, d)) return false;
      d->ends.push_back(std::move(r));
    } while (acceptSym(","));
    if (!acceptSym(")")) {
      closerMissing(open, {"')'", "','"});
      return false;
    }
    return true;
  }
  Ref a;
  if (!parseConnectorEnd(a, d)) return false;
  d->ends.push_back(std::move(a));
  // `sep` is a symbol for bindings (`=`) and a keyword elsewhere (`to`), so either kind is let
  // through and the spelling decides.
  bool found = (kind() == TokenKind::Symbol || kind() == TokenKind::Keyword) && spell(pos_) == sep;
  if (!found) {
    std::string want = "'" + std::string(sep) + "'";
    // When the statement plainly stops here, the separator is reported as absent; otherwise the
    // current token is reported as the wrong one.
    if (atEnd() || isSym(";") || (lineStart() && isMemberStart())) missing(want);
    else unexpected({want});
    return false;
  }
  advance();
  Ref b;
  if (!parseConnectorEnd(b, d)) return false;
  d->ends.push_back(std::move(b));
  return true;
}

// With `thenOptional`, `first a` alone succeeds and leaves one end. A guard cancels that: after
// `first a if g` the `then` and its target are required.
bool Parser::parseFirstThen(Decl* d, bool thenOptional) {
  Ref a;
  if (!parseConnectorEnd(a)) return false;
  d->ends.push_back(std::move(a));
  if (acceptKw("if")) {
    Expr* guard = parseExpression();
    if (!guard) return false;
    d->exprs.push_back(guard);
    thenOptional = false;
  }
  if (!acceptKw("then")) {
    if (thenOptional) return true;
    if (atEnd() || isSym(";") || (lineStart() && isMemberStart())) missing("'then'");
    else unexpected({"'then'"});
    return false;
  }
  Ref b;
  if (!parseConnectorEnd(b)) return false;
  d->ends.push_back(std::move(b));
  return true;
}

// The payload of a flow or message (`of Fuel`, `of p : T`, `of Publish[1]`)
// and the payload of an accepted signal; `payload` keeps its type as written.
bool Parser::parsePayload(Decl* d) {
  Decl scratch;
  if (isSym("[") && !parseMultiplicity(&scratch)) return false;
  // One token after the name separates a declared payload (`p : T`) from a plain type reference
  // (`Fuel`).
  bool declared = isName() && (isSym(":", 1) || isSym(":>", 1) || isSym(":>>", 1) || isSym("::>", 1) ||
                               isSym("=", 1) || isSym("[", 1) || isKw("defined", 1) || isKw("subsets", 1) ||
                               isKw("redefines", 1) || isKw("references", 1) || isKw("typed", 1));
  if (declared) {
    Decl p;
    p.kind = DeclKind::Usage;
    p.name = advance();
    if (!parseSpecializations(&p) || !parseValue(&p)) return false;
    // The first typing wins; the other specialisations and the value are parsed only to move past
    // them.
    for (auto& s : p.specs) {
      if (s.op == SpecOp::Typing) {
        d->payload = s.ref;
        break;
      }
    }
    // `Publish[1]` looks declared because of its '[', but it has no typing, so the name itself,
    // `Publish`, becomes the payload type.
    if (d->payload.empty()) {
      d->payload.segments.push_back(p.name);
      d->payload.first = d->payload.last = p.name;
    }
    return true;
  }
  if (!parseRef(d->payload, false)) {
    unexpected({"a payload type"});
    return false;
  }
  Decl rest;
  rest.kind = DeclKind::Usage;
  return parseSpecializations(&rest);
}

// Tries to read the ends straight after the kind keyword. Returns 0 when the head is an ordinary
// declaration, 1 when the ends were read and -1 when they failed. Each 0 is returned before a
// token is consumed, so parseDefinitionOrUsage can go on to the identification from the same
// place.
int Parser::parseEndsInsteadOfDeclaration(Decl* d) {
  const std::string& kw = d->keyword;
  bool ok = false;
  if (kw == "flow" || kw == "succession flow" || kw == "message") {
    if (!endsAhead({"to"})) return 0;
    ok = parseConnectorPart(d, "to", false);
  } else if (kw == "interface" && lang_ == Language::SysML) {
    if (!endsAhead({"to"})) return 0;
    ok = parseConnectorPart(d, "to", false);
  } else if (lang_ != Language::KerML) {
    return 0;
  } else if (kw == "connector") {
    if (!isSym("(") && !endsAhead({"to"})) return 0;
    ok = parseConnectorPart(d, "to", true);
  } else if (kw == "binding") {
    if (!isKw("of") && !endsAhead({"="})) return 0;
    acceptKw("of");
    ok = parseConnectorPart(d, "=", false);
  } else if (kw == "succession") {
    if (!isKw("first") && !endsAhead({"then"})) return 0;
    acceptKw("first");
    ok = parseFirstThen(d, false);
  } else {
    return 0;
  }
  return ok ? 1 : -1;
}

// Runs after the name, specialisations and value. Without a connecting word it returns true and
// consumes nothing, since `connection c : C;` is complete as it stands; once the word is taken,
// the ends become mandatory.
bool Parser::parseConnectorTail(Decl* d) {
  const std::string& kw = d->keyword;
  bool kerml = lang_ == Language::KerML;
  if (kw == "flow" || kw == "succession flow" || kw == "message") {
    if (acceptKw("of") && !parsePayload(d)) return false;
    if (acceptKw("from")) return parseConnectorPart(d, "to", false);
    return true;
  }
  if (!kerml) {
    if ((kw == "connection" || kw == "interface") && acceptKw("connect")) return parseConnectorPart(d, "to", true);
    if (kw == "allocation" && acceptKw("allocate")) return parseConnectorPart(d, "to", true);
    if (kw == "binding" && acceptKw("bind")) return parseConnectorPart(d, "=", false);
    if (kw == "succession" && acceptKw("first")) return parseFirstThen(d, false);
    return true;
  }
  if (kw == "connector") {
    if (acceptKw("from")) return parseConnectorPart(d, "to", false);
    if (isSym("(")) return parseConnectorPart(d, "to", true);
    return true;
  }
  if (kw == "binding" && acceptKw("of")) return parseConnectorPart(d, "=", false);
  if (kw == "succession" && acceptKw("first")) return parseFirstThen(d, false);
  return true;
}

// `connect a to b;`, `bind a = b;`, `allocate a to b;`, `first a then b;`
// and the initial node `first a;`.
Decl* Parser::parseConnectorMember(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = pos_;
  std::string_view w = spell(advance());
  bool ok = false;
  if (w == "connect") {
    d->keyword = "connection";
    ok = parseConnectorPart(d, "to", true);
  } else if (w == "bind") {
    d->keyword = "binding";
    ok = parseConnectorPart(d, "=", false);
  } else if (w == "allocate") {
    d->keyword = "allocation";
    ok = parseConnectorPart(d, "to", true);
  } else {
    d->keyword = "succession";
    ok = parseFirstThen(d, true);
    // One end after a success means that no `then` was read, which parseFirstThen allows only
    // without a guard.
    if (ok && d->ends.size() == 1 && d->exprs.empty()) {
      // `first start;` names the initial node; it declares nothing.
      d->keyword = "first";
      d->hidden = true;
    }
  }
  if (!ok) {
    // recoverHead takes the place of parseBody after a failed head; the node is returned either
    // way with what was read.
    recoverHead(d);
    return d;
  }
  parseBody(d);
  return d;
}

}  // namespace sysmlls::syntax
