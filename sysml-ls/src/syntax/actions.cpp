// Actions and states: control and action nodes (`accept`, `send`, `assign`,
// `terminate`, `if`, `while`, `loop`, `for`), successions written with `then`,
// guarded successions, `entry`/`do`/`exit` and transitions.
#include <string>

#include "syntax/parser_impl.h"

namespace sysmlls::syntax {

bool Parser::isActionNodeKeyword(unsigned k) const {
  if (kind(k) != TokenKind::Keyword || lang_ == Language::KerML) return false;
  std::string_view w = spell(at(k));
  return w == "accept" || w == "send" || w == "assign" || w == "terminate" || w == "if" || w == "while" ||
         w == "loop" || w == "for";
}

bool Parser::parseAcceptPart(Decl* d) {
  auto trigger = [&] {
    if (!isKw("at") && !isKw("after") && !isKw("when")) return true;
    advance();
    Expr* e = parseExpression();
    if (!e) return false;
    d->exprs.push_back(e);
    return true;
  };
  if (isKw("at") || isKw("after") || isKw("when")) {
    if (!trigger()) return false;
  } else if (isName() && (isKw("at", 1) || isKw("after", 1) || isKw("when", 1))) {
    advance();  // the payload parameter's name
    if (!trigger()) return false;
  } else if (isName() || isSym("[")) {
    if (!parsePayload(d)) return false;
    if (!trigger()) return false;
  } else {
    unexpected({"a payload", "'at'", "'when'"});
    return false;
  }
  if (acceptKw("via")) {
    Expr* e = parseExpression();
    if (!e) return false;
    d->exprs.push_back(e);
  }
  return true;
}

// `{ … }`, `action { … }` or `action a : A { … }`: the body of an if, a loop
// or a for loop. Its members become the node's members.
bool Parser::parseActionBodyParameter(Decl* d) {
  if (acceptKw("action")) {
    Decl scratch;
    scratch.kind = DeclKind::Usage;
    parseIdentification(&scratch);
    if (!parseSpecializations(&scratch)) return false;
  }
  if (!isSym("{")) {
    if (atEnd() || isSym(";") || lineStart()) missing("'{'");
    else unexpected({"'{'"});
    return false;
  }
  parseBody(d);
  return true;
}

bool Parser::parseActionNode(Decl* d, bool withBody) {
  TokIdx kwTok = advance();
  std::string_view w = spell(kwTok);
  if (d->kindTok == kNoTok) d->kindTok = kwTok;
  d->keyword = std::string(w);
  auto expr = [&] {
    Expr* e = parseExpression();
    if (e) d->exprs.push_back(e);
    return e != nullptr;
  };
  if (w == "accept") {
    if (!parseAcceptPart(d)) return false;
  } else if (w == "send") {
    if (!isKw("via") && !isKw("to") && !isSym(";") && !isSym("{") && !expr()) return false;
    if (acceptKw("via") && !expr()) return false;
    if (acceptKw("to") && !expr()) return false;
  } else if (w == "assign") {
    if (!expr()) return false;
    if (!acceptSym(":=")) {
      unexpected({"':='"});
      return false;
    }
    if (!expr()) return false;
  } else if (w == "terminate") {
    if (!isSym(";") && !isSym("{") && !atEnd() && !lineStart() && !expr()) return false;
  } else if (w == "if") {
    if (!expr() || !parseActionBodyParameter(d)) return false;
    while (acceptKw("else")) {
      if (acceptKw("if")) {
        if (!expr() || !parseActionBodyParameter(d)) return false;
        continue;
      }
      return parseActionBodyParameter(d);
    }
    return true;
  } else if (w == "while" || w == "loop") {
    if (w == "while" && !expr()) return false;
    if (!parseActionBodyParameter(d)) return false;
    if (acceptKw("until")) {
      if (!expr()) return false;
      if (isSym(";")) {
        d->last = advance();
      } else {
        missing("';'");
      }
    }
    return true;
  } else if (w == "for") {
    Decl variable;
    variable.kind = DeclKind::Usage;
    parseIdentification(&variable);
    if (!parseSpecializations(&variable)) return false;
    if (!acceptKw("in")) {
      unexpected({"'in'"});
      return false;
    }
    if (!expr()) return false;
    return parseActionBodyParameter(d);
  }
  if (withBody) parseBody(d);
  return true;
}

Decl* Parser::parseActionNodeMember(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  bool accept = isKw("accept");
  if (!parseActionNode(d, false)) {
    recoverHead(d);
    return d;
  }
  if (accept && (isKw("if") || isKw("do") || isKw("then"))) {
    // `accept e then s;`: a transition from the state it follows.
    d->keyword = "transition";
    if (!parseTransitionRest(d)) recoverHead(d);
    return d;
  }
  if (d->keyword == "accept" || d->keyword == "send" || d->keyword == "assign" || d->keyword == "terminate")
    parseBody(d);
  return d;
}

// `then x;` is a succession from the previous member; `then <member>` also
// declares that member, whose range starts at `then`.
Decl* Parser::parseThen(Decl* owner) {
  TokIdx thenTok = advance();
  if (isSym("[") || isName()) {
    Decl* d = newDecl(DeclKind::Usage, thenTok);
    d->keyword = "then";
    d->kindTok = thenTok;
    d->thenTok = thenTok;
    d->hidden = true;
    Ref r;
    if (!parseConnectorEnd(r)) {
      recoverHead(d);
      return d;
    }
    d->ends.push_back(std::move(r));
    parseBody(d);
    return d;
  }
  // `then then …` would nest one member in the next without a body to count.
  if (!isMemberStart() || isSym("}") || isKw("then")) {
    unexpected({"a name", "a member"});
    Decl* d = newDecl(DeclKind::Usage, thenTok);
    d->hidden = true;
    recoverHead(d);
    return d;
  }
  Decl* m = parseMember(owner);
  if (m) {
    m->first = thenTok;
    m->thenTok = thenTok;
  }
  return m;
}

// `entry;`, `entry action a { … }`, `do send s via p;`, `exit a;`.
Decl* Parser::parseStateAction(Prefixes& pre, Decl* owner) {
  TokIdx kwTok = pos_;
  std::string which(spell(advance()));
  if (isSym(";")) {
    Decl* d = newDecl(DeclKind::Usage, pre.first);
    applyPrefixes(d, pre);
    d->kindTok = kwTok;
    d->keyword = which;
    d->hidden = true;
    d->last = advance();
    return d;
  }
  if (isKw("action")) {
    Decl* d = parseDefinitionOrUsage(pre, owner);
    if (d->keyword == "action") d->keyword = which + " action";
    d->kindTok = kwTok;
    return d;
  }
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = kwTok;
  if (isKw("send") || isKw("accept") || isKw("assign")) {
    if (!parseActionNode(d, true)) recoverHead(d);
    return d;
  }
  d->keyword = which + " action";
  if (!parseRef(d->target, false)) {
    unexpected({"';'", "'action'", "a name"});
    recoverHead(d);
    return d;
  }
  if (!parseSpecializations(d) || !parseValue(d)) {
    recoverHead(d);
    return d;
  }
  parseBody(d);
  return d;
}

// A transition's effect after `do` (`do send s to p`, `do Reset`, `do
// action a : A { … }`): an action the transition owns. It is kept as a
// member of the transition that is no element of its own, so that the names
// it writes are resolved, checked and renamed like every other reference.
Decl* Parser::parseEffect(TokIdx doTok) {
  Decl* effect = newDecl(DeclKind::Usage, doTok);
  effect->kindTok = doTok;
  effect->keyword = "effect";
  effect->hidden = true;
  if (isKw("send") || isKw("accept") || isKw("assign")) {
    if (!parseActionNode(effect, false)) return nullptr;
  } else if (acceptKw("action")) {
    parseIdentification(effect);
    if (!parseSpecializations(effect) || !parseValue(effect)) return nullptr;
  } else if (isName()) {
    parseRef(effect->target, false);
    if (!parseSpecializations(effect)) return nullptr;
  } else {
    unexpected({"an action"});
    return nullptr;
  }
  effect->last = pos_ > 0 ? pos_ - 1 : 0;
  if (isSym("{")) parseBody(effect);
  return effect;
}

bool Parser::parseTransitionRest(Decl* d) {
  if (acceptKw("accept") && !parseAcceptPart(d)) return false;
  if (acceptKw("if")) {
    Expr* g = parseExpression();
    if (!g) return false;
    d->exprs.push_back(g);
  }
  if (isKw("do")) {
    Decl* effect = parseEffect(advance());
    if (!effect) return false;
    d->members.push_back(effect);
  }
  if (!acceptKw("then")) {
    if (atEnd() || isSym(";") || (lineStart() && isMemberStart())) missing("'then'");
    else unexpected({"'then'", "'accept'", "'if'"});
    return false;
  }
  Ref target;
  if (!parseConnectorEnd(target)) return false;
  d->ends.push_back(std::move(target));
  parseBody(d);
  return true;
}

// `transition t first s accept e if g do a then t;`, `transition first s then t;`,
// and in a state body `transition accept e then t;`.
Decl* Parser::parseTransition(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = advance();
  d->keyword = "transition";
  bool source = true;
  if (isKw("first")) {
    advance();
  } else if (isKw("accept") || isKw("if") || isKw("do") || isKw("then")) {
    source = false;
  } else if (isSym("<") || isSym(":") || isSym(":>") || isSym(":>>") ||
             (isName() && (isKw("first", 1) || isSym(":", 1) || isSym(":>", 1) || isSym(":>>", 1) ||
                           isSym("[", 1) || isSym("<", 1) || isKw("defined", 1) || isKw("subsets", 1) ||
                           isKw("redefines", 1)))) {
    parseIdentification(d);
    if (!parseSpecializations(d)) {
      recoverHead(d);
      return d;
    }
    if (!acceptKw("first")) {
      unexpected({"'first'"});
      recoverHead(d);
      return d;
    }
  }
  if (source) {
    Ref s;
    if (!parseRef(s, false)) {
      unexpected({"a name"});
      recoverHead(d);
      return d;
    }
    d->ends.push_back(std::move(s));
  }
  if (!parseTransitionRest(d)) recoverHead(d);
  return d;
}

bool Parser::ifIsExpression() const {
  // Scans the guard: a '?' at its level makes it a conditional expression,
  // `then` a guarded succession, '{' an if action.
  int nest = 0;
  for (unsigned k = 1;; ++k) {
    TokenKind kd = kind(k);
    if (kd == TokenKind::End) return false;
    if (kd == TokenKind::Keyword && nest == 0 && (isKw("then", k) || isKw("action", k))) return false;
    if (kd != TokenKind::Symbol) continue;
    std::string_view s = spell(at(k));
    if (s == "(" || s == "[") ++nest;
    else if ((s == ")" || s == "]") && nest > 0) --nest;
    else if (s == "{") {
      if (nest > 0 || isSym("->", k - 1) || isSym(".", k - 1) || isSym(".?", k - 1)) {
        ++nest;
        continue;
      }
      return false;
    } else if (s == "}") {
      if (nest == 0) return false;
      --nest;
    } else if (s == ";" && nest == 0) {
      return false;
    } else if (s == "?" && nest == 0) {
      return true;
    }
  }
}

Decl* Parser::parseIfMember(Prefixes& pre) {
  // `if g then x;` is a guarded succession; otherwise an if action.
  int nest = 0;
  bool guarded = false;
  for (unsigned k = 1; kind(k) != TokenKind::End; ++k) {
    if (kind(k) == TokenKind::Symbol) {
      std::string_view s = spell(at(k));
      if (s == "(" || s == "[") ++nest;
      if ((s == ")" || s == "]") && nest > 0) --nest;
      if (s == "{" && nest == 0 && !isSym("->", k - 1) && !isSym(".", k - 1) && !isSym(".?", k - 1)) break;
      if (s == "{") ++nest;
      if (s == "}") {
        if (nest == 0) break;
        --nest;
      }
      if (s == ";" && nest == 0) break;
    } else if (nest == 0 && isKw("then", k)) {
      guarded = true;
      break;
    }
  }
  if (!guarded) return parseActionNodeMember(pre);
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = pos_;
  d->keyword = "transition";
  if (!parseTransitionRest(d)) recoverHead(d);
  return d;
}

Decl* Parser::parseElseMember(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = advance();
  d->keyword = "transition";
  Ref target;
  if (!parseConnectorEnd(target)) {
    recoverHead(d);
    return d;
  }
  d->ends.push_back(std::move(target));
  parseBody(d);
  return d;
}

}  // namespace sysmlls::syntax
