#include "syntax/parser.h"

#include <algorithm>
#include <fmt/format.h>

#include "syntax/lexer.h"
#include "syntax/parser_impl.h"

namespace sysmlls::syntax {

namespace {

// Messages show a token as written, clipped so that a message stays short.
std::string clip(std::string_view s) {
  if (s.size() > 40) return std::string(s.substr(0, 37)) + "...";
  return std::string(s);
}

}  // namespace

std::string describeToken(const Parser& p, TokIdx t) {
  if (p.tok(t).kind == TokenKind::End) return "end of file";
  if (p.tok(t).kind == TokenKind::Comment) return "a comment";
  if (p.tok(t).kind == TokenKind::String) return "a string";
  return "'" + clip(p.spell(t)) + "'";
}

bool Prefixes::has(const Parser& p, std::string_view w) const {
  for (TokIdx t : words)
    if (p.spell(t) == w) return true;
  return false;
}

Parser::Parser(Tree& tree) : tree_(tree), arena_(tree.arena), lang_(tree.language) {
  // Lexical errors are reported here and their tokens removed, so that the
  // grammar sees only well-formed tokens.
  std::vector<Token> all = lex(tree.text, tree.language);
  tree.tokens.reserve(all.size());
  for (const Token& t : all) {
    if (!isError(t.kind)) {
      tree.tokens.push_back(t);
      continue;
    }
    lexErrors_.push_back(static_cast<TokIdx>(tree.tokens.size()));
    std::string_view s = std::string_view(tree.text).substr(t.begin, t.end - t.begin);
    switch (t.kind) {
      case TokenKind::UnterminatedString:
        diags_.push_back({t.begin, t.end, "syntax.unterminated-string", "string is not closed"});
        break;
      case TokenKind::UnterminatedName:
        diags_.push_back({t.begin, t.end, "syntax.unterminated-name", "quoted name is not closed"});
        break;
      case TokenKind::UnterminatedComment:
        diags_.push_back({t.begin, t.end, "syntax.unterminated-comment", "comment is not closed; '*/' is missing"});
        break;
      default:
        if (s == std::string_view("\0", 1)) break;  // reported with every other NUL below
        diags_.push_back({t.begin, t.end, "syntax.invalid-character", fmt::format("unexpected character '{}'", s)});
        break;
    }
  }
  // A NUL byte is an error wherever it stands, inside a comment, note,
  // string or quoted name too: many readers of a model file stop at it, so
  // a file holding one no longer reads the same everywhere.
  std::string_view text = tree.text;
  for (std::size_t at = text.find('\0'); at != std::string_view::npos; at = text.find('\0', at + 1)) {
    if (diags_.size() >= 4 * kMaxSyntaxDiagnostics + 16) break;
    auto begin = static_cast<std::uint32_t>(at);
    diags_.push_back({begin, begin + 1, "syntax.invalid-character", "a NUL byte cannot stand in a model file"});
  }
  last_ = static_cast<TokIdx>(tree.tokens.size() - 1);
}

void Parser::report(std::uint32_t begin, std::uint32_t end, std::string code, std::string message, bool force) {
  // One deep nest is reported once, however many productions meet the limit.
  if (code == "syntax.too-deep") {
    if (tooDeep_) return;
    tooDeep_ = true;
  }
  if (!force) {
    if (cascade_ && pos_ < cascadeTok_ + 3) return;
    // The nearest lexical error at or before here (they are in token order).
    auto after = std::upper_bound(lexErrors_.begin(), lexErrors_.end(), pos_);
    if (after != lexErrors_.begin() && pos_ < *(after - 1) + 3) return;
  }
  // A runaway document cannot grow the list without bound; the cap keeps 100.
  if (diags_.size() < 4 * kMaxSyntaxDiagnostics + 16)
    diags_.push_back({begin, end, std::move(code), std::move(message)});
  cascade_ = true;
  cascadeTok_ = pos_;
  lastReport_ = pos_;
}

void Parser::errorAt(TokIdx t, std::string code, std::string message, bool force) {
  report(tok(t).begin, tok(t).end, std::move(code), std::move(message), force);
}

void Parser::unexpected(std::initializer_list<std::string_view> expected) {
  std::string msg = "unexpected " + describeToken(*this, pos_);
  if (expected.size() > 0) {
    msg += "; expected ";
    std::size_t i = 0, n = std::min<std::size_t>(expected.size(), 3);
    for (std::string_view e : expected) {
      if (i == n) break;
      if (i > 0) msg += (i + 1 == n) ? " or " : ", ";
      msg += e;
      ++i;
    }
  }
  errorAt(pos_, "syntax.unexpected", msg);
}

void Parser::missing(std::string_view what) {
  TokIdx prev = pos_ > 0 ? pos_ - 1 : 0;
  std::uint32_t at = tok(prev).end;
  report(at, at, "syntax.missing", fmt::format("missing {} after '{}'", what, clip(spell(prev))));
}

void Parser::closerMissing(TokIdx open, std::initializer_list<std::string_view> expected) {
  if (atEnd() || isSym(";") || isSym("}") || (lineStart() && isMemberStart())) {
    errorAt(open, "syntax.unclosed", fmt::format("'{}' is never closed", spell(open)));
    return;
  }
  unexpected(expected);
}

Decl* Parser::newDecl(DeclKind k, TokIdx first) {
  Decl* d = arena_.decl();
  d->kind = k;
  d->first = first;
  return d;
}

void Parser::parseRoot() { parseMembers(tree_.members, nullptr, kNoTok); }

bool Parser::parseMembers(std::vector<Decl*>& out, Decl* owner, TokIdx open) {
  while (true) {
    if (atEnd()) {
      if (open != kNoTok) errorAt(open, "syntax.unclosed", "'{' is never closed", true);
      return false;
    }
    if (isSym("}")) {
      if (open != kNoTok) return true;
      markMemberStart();
      errorAt(pos_, "syntax.unmatched", "unmatched '}'");
      advance();
      continue;
    }
    if (isSym(")") || isSym("]")) {
      markMemberStart();
      errorAt(pos_, "syntax.unmatched", fmt::format("unmatched '{}'", spell(pos_)));
      advance();
      continue;
    }
    TokIdx before = pos_;
    Decl* d = parseMember(owner);
    if (d) out.push_back(d);
    if (pos_ == before) {
      // Nothing here starts a member this parser knows: skip the whole
      // statement, so that no piece of it turns into an element of its own.
      // A run of stray '{' is one mistake, not one per brace.
      if (!(isSym("{") && lastReport_ != kNoTok && lastReport_ + 1 == pos_)) unexpected({"a member", "'}'"});
      else lastReport_ = pos_;
      recoverMember();
      if (pos_ == before) advance();
    }
  }
}

void Parser::skipBalancedBlock() {
  int depth = 0;
  while (!atEnd()) {
    if (isSym("{")) ++depth;
    if (isSym("}")) {
      --depth;
      if (depth == 0) {
        advance();
        return;
      }
    }
    advance();
  }
}

void Parser::parseBody(Decl* d) {
  if (isSym(";")) {
    d->last = advance();
    return;
  }
  if (isSym("{")) {
    TokIdx open = pos_;
    d->bodyOpen = open;
    if (depth_ >= kMaxDepth) {
      errorAt(open, "syntax.too-deep", "nesting is too deep to analyse", true);
      skipBalancedBlock();
      d->last = pos_ > 0 ? pos_ - 1 : 0;
      return;
    }
    advance();
    ++depth_;
    bool closed = parseMembers(d->members, d, open);
    --depth_;
    if (closed) {
      d->last = advance();
    } else {
      d->last = pos_ > 0 ? pos_ - 1 : 0;
    }
    return;
  }
  if (atEnd() || lineStart() || isSym("}") || isMemberStart()) {
    missing("';'");
    d->last = pos_ > 0 ? pos_ - 1 : 0;
    return;
  }
  if (isSym(")") || isSym("]")) {
    errorAt(pos_, "syntax.unmatched", fmt::format("unmatched '{}'", spell(pos_)));
  } else {
    unexpected({"';'", "'{'"});
  }
  recoverHead(d);
}

// Inside a declaration head: skip to '{' (whose body is then read as usual)
// or past ';'; stop before '}' or a member that starts a new line.
void Parser::recoverHead(Decl* d) {
  int nest = 0;
  while (!atEnd()) {
    if (isSym("(") || isSym("[")) ++nest;
    if ((isSym(")") || isSym("]")) && nest > 0) --nest;
    if (isSym("}")) break;
    if (isSym("{")) {
      parseBody(d);
      return;
    }
    if (isSym(";") && nest == 0) {
      d->last = advance();
      return;
    }
    if (lineStart() && isMemberStart() && pos_ > d->first) break;
    advance();
  }
  d->last = pos_ > d->first ? pos_ - 1 : d->first;
}

// After a member that could not be read at all: skip to past ';', or to a
// member that starts a new line, or to '}'. A '{' met on the way opens a body
// whose members are read (and dropped with the broken member), so that a
// stray brace never swallows the rest of the file.
void Parser::recoverMember() {
  int nest = 0;
  TokIdx start = pos_;
  while (!atEnd()) {
    if (isSym("(") || isSym("[")) ++nest;
    if ((isSym(")") || isSym("]")) && nest > 0) --nest;
    if (isSym("}")) return;
    if (isSym("{")) {
      Decl scratch;
      scratch.first = pos_;
      parseBody(&scratch);
      return;
    }
    if (isSym(";") && nest == 0) {
      advance();
      return;
    }
    if (pos_ > start && lineStart() && isMemberStart()) return;
    advance();
  }
}

Decl* Parser::parseMember(Decl* owner) {
  markMemberStart();
  if (kind() == TokenKind::Comment) {
    Decl* d = newDecl(DeclKind::Comment, pos_);
    d->commentTok = pos_;
    d->last = advance();
    return d;
  }
  if (lang_ == Language::SysML && isKw("then")) return parseThen(owner);
  Prefixes pre;
  pre.first = pos_;
  parsePrefixes(pre);
  if (kind() == TokenKind::Keyword) {
    std::string_view w = spell(pos_);
    if (lang_ == Language::SysML) {
      if (w == "connect" || w == "bind" || w == "allocate" || w == "first") return parseConnectorMember(pre);
      if (w == "entry" || w == "do" || w == "exit") return parseStateAction(pre, owner);
      if (w == "transition") return parseTransition(pre);
      if (w == "if" && !ifIsExpression()) return parseIfMember(pre);
      if (w == "else") return parseElseMember(pre);
      if (w != "if" && isActionNodeKeyword()) return parseActionNodeMember(pre);
      if (w == "expose") return parseExpose(pre);
      if (w == "render") return parseRender(pre, owner);
    } else if (atRelationshipDeclaration()) {
      return parseRelationshipDeclaration(pre);
    }
    if (w == "package" || w == "namespace" || ((w == "library" || w == "standard") && !isKw("def", 1)))
      return parsePackage(pre);
    if (w == "import") return parseImport(pre);
    if (w == "alias") return parseAlias(pre);
    if (w == "comment" || w == "doc" || w == "rep" ||
        ((w == "language" || w == "locale") && kind(1) == TokenKind::String))
      return parseAnnotatingElement(pre);
    if (w == "dependency") return parseDependency(pre);
    if (w == "filter") return parseFilter(pre);
    if (w == "metadata" && !isKw("def", 1)) return parseMetadataUsage(pre);
  }
  if (isSym("@")) return parseMetadataUsage(pre);
  if (owner && pos_ == pre.first && atResultExpression()) return parseResultExpression();
  if (isKw("def") || atKindKeyword()) return parseDefinitionOrUsage(pre, owner);
  if (isName() || isSym(":") || isSym(":>") || isSym(":>>") || isSym("::>") || isKw("redefines") ||
      isKw("subsets") || isKw("references") || isSym("<") ||
      (!pre.words.empty() && (isSym("[") || isSym("=") || isSym(":=") || isSym("{") || isSym(";"))) ||
      // A usage may be its value alone: `= 60.0;` as an enumerated value.
      (lang_ == Language::SysML && (isSym("=") || isSym(":=") || isKw("default"))) ||
      (!pre.metadata.empty() && (isSym("{") || isSym(";")))) {
    return parseKeywordlessUsage(pre, "");
  }
  if (pos_ == pre.first) return nullptr;  // the caller reports the token
  unexpected({"a declaration", "a name"});
  recoverMember();
  return nullptr;
}

// A body may end in an expression (constraint and calculation bodies). A
// name starts one when what follows cannot continue a usage declaration.
bool Parser::atResultExpression() const {
  switch (kind()) {
    case TokenKind::Integer:
    case TokenKind::Exponential:
    case TokenKind::String:
      return true;
    case TokenKind::Keyword:
      return isKw("true") || isKw("false") || isKw("null") || (isKw("not") && !isKw("satisfy", 1)) || isKw("if") ||
             isKw("all");
    case TokenKind::Symbol:
      return isSym("(") || isSym("-") || isSym("+") || isSym("~") || isSym("*");
    case TokenKind::Name:
    case TokenKind::QuotedName: {
      if (kind() == TokenKind::Name && spell(pos_) == "new" && isName(1)) return true;  // `new T(…)`
      unsigned k = 1;
      while (isSym("::", k) && isName(k + 1)) k += 2;
      if (kind(k) == TokenKind::Symbol) {
        static constexpr std::string_view usageSyms[] = {":", ":>", ":>>", "::>", ";", "{", "[", "=", ":=", ",", "=>", "~"};
        std::string_view s = spell(at(k));
        for (auto u : usageSyms)
          if (s == u) return false;
        return true;
      }
      if (kind(k) == TokenKind::Keyword) {
        static constexpr std::string_view ops[] = {"and", "or", "xor", "implies", "istype", "hastype", "as", "meta"};
        std::string_view s = spell(at(k));
        for (auto o : ops)
          if (s == o) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

Decl* Parser::parseResultExpression() {
  Decl* d = newDecl(DeclKind::Expression, pos_);
  d->value = parseExpression();
  if (!d->value) {
    recoverHead(d);
    return d;
  }
  d->last = d->value->last;
  if (isSym(";")) {
    d->last = advance();
  } else if (!isSym("}")) {
    parseBody(d);
  }
  return d;
}

void Parser::finish() {
  std::stable_sort(diags_.begin(), diags_.end(), [](const SyntaxDiagnostic& a, const SyntaxDiagnostic& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    if (a.end != b.end) return a.end < b.end;
    if (a.code != b.code) return a.code < b.code;
    return a.message < b.message;
  });
  if (diags_.size() > kMaxSyntaxDiagnostics) {
    SyntaxDiagnostic next = diags_[kMaxSyntaxDiagnostics];
    diags_.resize(kMaxSyntaxDiagnostics);
    diags_.push_back({next.begin, next.end, "syntax.too-many",
                      "too many syntax errors; the rest of this file was not checked"});
  }
  tree_.work = work_ + diags_.size();
  tree_.diagnostics = std::move(diags_);
}

std::unique_ptr<Tree> parse(std::string text, Language language) {
  auto tree = std::make_unique<Tree>();
  tree->language = language;
  tree->text = std::move(text);
  Parser p(*tree);
  p.parseRoot();
  p.finish();
  return tree;
}

Expr* Parser::parseStandaloneExpression() {
  markMemberStart();
  Expr* e = parseExpression();
  if (e && !atEnd()) unexpected({"an operator", "end of the expression"});
  return e;
}

std::unique_ptr<Tree> parseExpressionText(std::string text, Language language, Expr** out) {
  auto tree = std::make_unique<Tree>();
  tree->language = language;
  tree->text = std::move(text);
  Parser p(*tree);
  *out = p.parseStandaloneExpression();
  p.finish();
  return tree;
}

}  // namespace sysmlls::syntax
