// Expressions by precedence climbing, loosest level first: conditional,
// '??', implies, or, xor, and, equality, classification, relational, range,
// additive, multiplicative, exponent, unary; then primaries with their
// postfix forms ('.', '.?', '->', '#(…)', '[…]', invocation).
#include <array>

#include "syntax/parser_impl.h"

namespace sysmlls::syntax {
namespace {

using namespace std::string_view_literals;

struct Level {
  std::array<std::string_view, 4> symbols;
  std::array<std::string_view, 4> keywords;
  bool rightAssoc;
};

// Index 0 is the loosest binary level (below the conditional).
constexpr std::array<Level, 12> kLevels = {{
    {{"??"}, {}, false},
    {{}, {"implies"}, false},
    {{"|"}, {"or"}, false},
    {{}, {"xor"}, false},
    {{"&"}, {"and"}, false},
    {{"==", "!=", "===", "!=="}, {}, false},
    {{"@", "@@"}, {"istype", "hastype", "as", "meta"}, false},
    {{"<", ">", "<=", ">="}, {}, false},
    {{".."}, {}, false},
    {{"+", "-"}, {}, false},
    {{"*", "/", "%"}, {}, false},
    {{"**", "^"}, {}, true},
}};

}  // namespace

Expr* Parser::makeExpr(std::string_view label, TokIdx first, TokIdx last) {
  Expr* e = arena_.expr();
  e->label = label;
  e->first = first;
  e->last = last;
  return e;
}

Expr* Parser::parseExpression() {
  if (depth_ >= kMaxDepth) {
    errorAt(pos_, "syntax.too-deep", "nesting is too deep to analyse", true);
    return nullptr;
  }
  ++depth_;
  Expr* result = nullptr;
  if (isKw("if")) {
    TokIdx first = advance();
    Expr* cond = parseBinary(0);
    if (cond) {
      if (!acceptSym("?")) {
        unexpected({"'?'"});
      } else if (Expr* a = parseExpression()) {
        if (!acceptKw("else")) {
          unexpected({"'else'"});
        } else if (Expr* b = parseExpression()) {
          result = makeExpr("if", first, b->last);
          result->kids = {cond, a, b};
        }
      }
    }
  } else {
    result = parseBinary(0);
  }
  --depth_;
  return result;
}

Expr* Parser::parseBinary(int level) {
  if (level >= static_cast<int>(kLevels.size())) return parseUnary();
  Expr* left = parseBinary(level + 1);
  if (!left) return nullptr;
  const Level& lv = kLevels[static_cast<std::size_t>(level)];
  while (true) {
    // Every expression passes here once per level on its way out, so a
    // spelling is compared in full only when its first byte matches.
    std::string_view op;
    const std::string_view here = spell(pos_);
    if (kind() == TokenKind::Symbol) {
      for (auto s : lv.symbols)
        if (!s.empty() && s[0] == here[0] && here == s) op = s;
    } else if (kind() == TokenKind::Keyword) {
      for (auto k : lv.keywords)
        if (!k.empty() && k[0] == here[0] && here == k) op = k;
    }
    if (op.empty()) return left;
    // '*' before a closing bracket or separator is the literal, not a product.
    if (op == "*" && (isSym("]", 1) || isSym(")", 1) || isSym(",", 1) || isSym(";", 1))) return left;
    advance();
    Expr* right = nullptr;
    if (lv.rightAssoc) {
      // A right-associative chain nests like brackets.
      if (depth_ >= kMaxDepth) {
        errorAt(pos_, "syntax.too-deep", "nesting is too deep to analyse", true);
        return nullptr;
      }
      DepthGuard guard(depth_);
      right = parseBinary(level);
    } else {
      right = parseBinary(level + 1);
    }
    if (!right) return nullptr;
    Expr* e = makeExpr(op, left->first, right->last);
    e->kids = {left, right};
    left = e;
    if (lv.rightAssoc) return left;
  }
}

Expr* Parser::parseUnary() {
  std::vector<TokIdx> ops;
  while (isSym("+") || isSym("-") || isSym("~") || isKw("not") || isKw("all")) ops.push_back(advance());
  Expr* e = nullptr;
  if (isSym("@") || isSym("@@") || isKw("istype") || isKw("hastype") || isKw("meta") || isKw("as")) {
    // Classification of the implicit subject: `@Safety`, `istype T`.
    TokIdx opTok = advance();
    Ref r;
    if (!parseRef(r, false)) {
      unexpected({"a type name"});
      return nullptr;
    }
    e = makeExpr(spell(opTok), opTok, r.last);
    Expr* name = makeExpr("name", r.first, r.last);
    name->ref = std::move(r);
    e->kids = {name};
  } else {
    e = parsePrimary();
  }
  if (!e) return nullptr;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    Expr* u = makeExpr(spell(*it), *it, e->last);
    u->kids = {e};
    e = u;
  }
  return e;
}

void Parser::skipExpressionBody(Expr* e) {
  // `{ in x; x > 0 }`: an expression body, read as a balanced block.
  int depth = 0;
  while (!atEnd()) {
    if (isSym("{")) ++depth;
    if (isSym("}") && --depth == 0) {
      e->last = advance();
      return;
    }
    advance();
  }
  e->last = pos_ > 0 ? pos_ - 1 : 0;
}

Expr* Parser::parsePrimary() {
  TokIdx first = pos_;
  Expr* e = nullptr;
  auto realAfterDot = [&](unsigned k) {
    return (kind(k) == TokenKind::Integer || kind(k) == TokenKind::Exponential) && !tok(at(k)).spaceBefore;
  };
  switch (kind()) {
    case TokenKind::Integer:
      advance();
      if (isSym(".") && !tok(pos_).spaceBefore && realAfterDot(1)) {
        advance();
        advance();
        e = makeExpr("real", first, pos_ - 1);
      } else {
        e = makeExpr("int", first, first);
      }
      break;
    case TokenKind::Exponential:
      advance();
      e = makeExpr("real", first, first);
      break;
    case TokenKind::String:
      advance();
      e = makeExpr("str", first, first);
      break;
    case TokenKind::Name:
    case TokenKind::QuotedName: {
      if (kind() == TokenKind::Name && spell(pos_) == "new" && isName(1)) {
        // Instantiation: `new Cuboid(4800 [mm], …)`.
        advance();
        Ref type;
        parseRef(type, false);
        e = makeExpr("new", first, type.last);
        Expr* name = makeExpr("name", type.first, type.last);
        name->ref = std::move(type);
        e->kids.push_back(name);
        if (isSym("(") && !parseArguments(e)) return nullptr;
        break;
      }
      Ref r;
      // Qualified names only; '.' chains are postfix steps.
      r.first = pos_;
      r.segments.push_back(advance());
      while (isSym("::") && isName(1)) {
        advance();
        r.seps.push_back(':');
        r.segments.push_back(advance());
      }
      r.last = pos_ - 1;
      e = makeExpr("name", r.first, r.last);
      e->ref = std::move(r);
      break;
    }
    case TokenKind::Keyword:
      if (isKw("true") || isKw("false") || isKw("null")) {
        advance();
        e = makeExpr("lit", first, first);
      } else if (isKw("if")) {
        return parseExpression();
      }
      break;
    case TokenKind::Symbol:
      if (isSym("$") && isSym("::", 1) && isName(2)) {
        // A name qualified from the global namespace: `$::Objects::Object`.
        Ref r;
        parseRef(r, false);
        e = makeExpr("name", r.first, r.last);
        e->ref = std::move(r);
      } else if (isSym(".") && realAfterDot(1)) {
        advance();
        advance();
        e = makeExpr("real", first, pos_ - 1);
      } else if (isSym("*")) {
        advance();
        e = makeExpr("lit", first, first);
      } else if (isSym("(")) {
        advance();
        e = makeExpr("seq", first, first);
        bool trailingComma = false;
        if (!isSym(")")) {
          do {
            // `(1,)`: a sequence of one, written with a trailing comma.
            trailingComma = isSym(")");
            if (trailingComma) break;
            Expr* item = parseExpression();
            if (!item) return nullptr;
            e->kids.push_back(item);
          } while (acceptSym(","));
        }
        if (!isSym(")")) {
          closerMissing(first, {"')'", "','"});
          return nullptr;
        }
        e->last = advance();
        if (e->kids.size() == 1 && !trailingComma) e->label = "paren";
      } else if (isSym("{")) {
        e = makeExpr("body", first, first);
        skipExpressionBody(e);
      }
      break;
    default:
      break;
  }
  if (!e) {
    unexpected({"an expression"});
    return nullptr;
  }
  return parsePostfix(e);
}

bool Parser::parseArguments(Expr* call) {
  TokIdx open = advance();  // '('
  if (!isSym(")")) {
    do {
      if (isName() && isSym("=", 1)) {  // named argument
        advance();
        advance();
      }
      Expr* a = parseExpression();
      if (!a) return false;
      call->kids.push_back(a);
    } while (acceptSym(","));
  }
  if (!isSym(")")) {
    closerMissing(open, {"')'", "','"});
    return false;
  }
  call->last = advance();
  return true;
}

Expr* Parser::parsePostfix(Expr* e) {
  while (true) {
    if (isSym(".") && isKw("metadata", 1)) {
      // The metadata of the element named before the dot: `P.metadata`.
      advance();
      Expr* access = makeExpr(".metadata", e->first, advance());
      access->kids = {e};
      e = access;
    } else if (isSym(".") && isName(1)) {
      advance();
      Expr* step = makeExpr(".", e->first, pos_);
      Expr* name = makeExpr("name", pos_, pos_);
      name->ref.first = name->ref.last = pos_;
      name->ref.segments.push_back(advance());
      step->kids = {e, name};
      e = step;
    } else if ((isSym(".?") || isSym(".")) && isSym("{", 1)) {
      advance();
      Expr* body = makeExpr("body", pos_, pos_);
      skipExpressionBody(body);
      Expr* sel = makeExpr(spell(body->first - 1), e->first, body->last);
      sel->kids = {e, body};
      e = sel;
    } else if (isSym("->") && isName(1)) {
      advance();
      Ref r;
      parseRef(r, false);
      Expr* name = makeExpr("name", r.first, r.last);
      name->ref = std::move(r);
      Expr* call = makeExpr("->", e->first, name->last);
      call->kids = {e, name};
      if (isSym("(")) {
        if (!parseArguments(call)) return nullptr;
      } else if (isSym("{")) {
        Expr* body = makeExpr("body", pos_, pos_);
        skipExpressionBody(body);
        call->kids.push_back(body);
        call->last = body->last;
      } else if (depth_ >= kMaxDepth) {
        errorAt(pos_, "syntax.too-deep", "nesting is too deep to analyse", true);
        return nullptr;
      } else if (Expr* arg = [&] {
                   DepthGuard guard(depth_);
                   return parsePrimary();
                 }()) {
        call->kids.push_back(arg);
        call->last = arg->last;
      } else {
        return nullptr;
      }
      e = call;
    } else if (isSym("#") && isSym("(", 1)) {
      advance();
      Expr* idx = makeExpr("#", e->first, pos_);
      idx->kids.push_back(e);
      if (!parseArguments(idx)) return nullptr;
      e = idx;
    } else if (isSym("[")) {
      // A unit or an index: `1500 [kg]`, `v[2]`.
      TokIdx open = advance();
      Expr* arg = parseExpression();
      if (!arg) return nullptr;
      if (!isSym("]")) {
        closerMissing(open, {"']'"});
        return nullptr;
      }
      Expr* q = makeExpr("[]", e->first, advance());
      q->kids = {e, arg};
      e = q;
    } else if (isSym("(") && (e->label == "name" || e->label == ".")) {
      Expr* call = makeExpr("call", e->first, pos_);
      call->kids.push_back(e);
      if (!parseArguments(call)) return nullptr;
      e = call;
    } else {
      return e;
    }
  }
}

}  // namespace sysmlls::syntax
