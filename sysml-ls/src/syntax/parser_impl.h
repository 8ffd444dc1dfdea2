#pragma once
// The parser's internals, shared by the files of the production families
// (namespace level, definitions and usages, expressions).
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/ast.h"
#include "syntax/parser.h"

namespace sysmlls::syntax {

// Prefix words and `#M` prefixes read before a member's kind.
struct Prefixes {
  std::vector<TokIdx> words;
  std::vector<Ref> metadata;
  TokIdx first = kNoTok;
  bool has(const class Parser& p, std::string_view w) const;
};

class Parser {
 public:
  explicit Parser(Tree& tree);
  void parseRoot();
  Expr* parseStandaloneExpression();
  void finish();  // sort and cap the diagnostics

  // --- token access ---
  const Token& tok(TokIdx i) const { return tree_.tokens[i]; }
  std::string_view spell(TokIdx i) const { return tree_.spelling(i); }
  TokIdx pos() const { return pos_; }
  TokIdx at(unsigned k = 0) const {
    TokIdx i = pos_ + k;
    return i < last_ ? i : last_;
  }
  TokenKind kind(unsigned k = 0) const { return tok(at(k)).kind; }
  bool isKw(std::string_view w, unsigned k = 0) const {
    return kind(k) == TokenKind::Keyword && spell(at(k)) == w;
  }
  bool isSym(std::string_view s, unsigned k = 0) const {
    return kind(k) == TokenKind::Symbol && spell(at(k)) == s;
  }
  bool isName(unsigned k = 0) const { return isNameLike(kind(k)); }
  bool atEnd() const { return kind() == TokenKind::End; }
  TokIdx advance() {
    ++work_;
    TokIdx i = pos_;
    if (pos_ < last_) ++pos_;
    return i;
  }
  bool acceptKw(std::string_view w) {
    if (!isKw(w)) return false;
    advance();
    return true;
  }
  bool acceptSym(std::string_view s) {
    if (!isSym(s)) return false;
    advance();
    return true;
  }
  bool lineStart(unsigned k = 0) const { return tok(at(k)).lineStart; }

  // --- diagnostics ---
  void report(std::uint32_t begin, std::uint32_t end, std::string code, std::string message, bool force = false);
  void errorAt(TokIdx t, std::string code, std::string message, bool force = false);
  void unexpected(std::initializer_list<std::string_view> expected);
  void missing(std::string_view what);
  // At a place where `open` should be closed: an unclosed bracket when the
  // statement or body ends here, else an unexpected token.
  void closerMissing(TokIdx open, std::initializer_list<std::string_view> expected);
  void markMemberStart() {
    cascade_ = false;
    ++work_;
  }

  // --- structure (parser.cpp) ---
  // Members until '}' (left unconsumed) or the end. False when the end came first.
  bool parseMembers(std::vector<Decl*>& out, Decl* owner, TokIdx open);
  // ';' or a '{ … }' body; reports a missing terminator.
  void parseBody(Decl* d);
  void skipBalancedBlock();  // at '{': to its matching '}' without recursion
  void recoverHead(Decl* d);
  void recoverMember();
  bool isMemberStart(unsigned k = 0) const;
  Decl* parseMember(Decl* owner);
  bool atResultExpression() const;
  Decl* parseResultExpression();
  Decl* newDecl(DeclKind k, TokIdx first);

  // --- namespace level (namespace.cpp) ---
  Decl* parsePackage(Prefixes& pre);
  Decl* parseImport(Prefixes& pre);
  Decl* parseAlias(Prefixes& pre);
  Decl* parseAnnotatingElement(Prefixes& pre);  // comment, doc, rep
  Decl* parseDependency(Prefixes& pre);
  Decl* parseFilter(Prefixes& pre);
  Decl* parseMetadataUsage(Prefixes& pre);  // `@M` and `metadata …`

  // --- definitions and usages (definition_usage.cpp) ---
  void parsePrefixes(Prefixes& pre);
  bool isPrefixWord(unsigned k = 0) const;
  bool atKindKeyword() const;
  Decl* parseDefinitionOrUsage(Prefixes& pre, Decl* owner);
  Decl* parseKeywordlessUsage(Prefixes& pre, std::string keyword);
  void parseIdentification(Decl* d);
  bool parseSpecializations(Decl* d);
  bool parseMultiplicity(Decl* d);
  bool parseValue(Decl* d);
  bool parseRefList(std::vector<Spec>& specs, SpecOp op, TokIdx opTok);
  bool parseRef(Ref& r, bool allowConjugation, bool allowWildcard = false);
  void applyPrefixes(Decl* d, Prefixes& pre);

  // --- connections, bindings, successions, flows, messages (connections.cpp) ---
  // True when a connector end followed by one of `seps` starts here:
  // `[m] name ::> a.b to …`, `a.b = …`.
  bool endsAhead(std::initializer_list<std::string_view> seps) const;
  bool parseConnectorEnd(Ref& r, Decl* owner = nullptr);
  // Binary `a <sep> b`, or n-ary `(a, b, …)` when `nary`.
  bool parseConnectorPart(Decl* d, std::string_view sep, bool nary);
  // After `first`: `a then b`, `a if g then b`; `a` alone when `thenOptional`.
  bool parseFirstThen(Decl* d, bool thenOptional);
  bool parsePayload(Decl* d);
  // Connector-like usages written as their ends only (`flow a.x to b.y`):
  // 0 when that is not the form here, 1 when read, -1 on an error.
  int parseEndsInsteadOfDeclaration(Decl* d);
  // What follows a connector-like usage's declaration: `connect …`, `bind …`,
  // `first … then …`, `of … from … to …`.
  bool parseConnectorTail(Decl* d);
  Decl* parseConnectorMember(Prefixes& pre);  // `connect`, `bind`, `allocate`, `first` at member start

  // --- actions and states (actions.cpp) ---
  bool isActionNodeKeyword(unsigned k = 0) const;
  // At `accept`, `send`, `assign`, `terminate`, `if`, `while`, `loop` or `for`.
  bool parseActionNode(Decl* d, bool withBody);
  bool parseAcceptPart(Decl* d);
  bool parseActionBodyParameter(Decl* d);
  Decl* parseEffect(TokIdx doTok);
  Decl* parseActionNodeMember(Prefixes& pre);
  Decl* parseThen(Decl* owner);
  Decl* parseStateAction(Prefixes& pre, Decl* owner);  // entry / do / exit
  Decl* parseTransition(Prefixes& pre);
  // [accept …] [if g] [do …] then target, and the body.
  bool parseTransitionRest(Decl* d);
  Decl* parseIfMember(Prefixes& pre);    // `if g then x;` or an if action
  Decl* parseElseMember(Prefixes& pre);  // `else x;`
  bool ifIsExpression() const;           // `if c ? a else b` (a result expression)

  // --- views (views.cpp) ---
  Decl* parseExpose(Prefixes& pre);
  Decl* parseRender(Prefixes& pre, Decl* owner);

  // --- KerML (kerml.cpp) ---
  bool atRelationshipDeclaration() const;
  Decl* parseRelationshipDeclaration(Prefixes& pre);

  // --- expressions (expressions.cpp) ---
  Expr* parseExpression();
  Expr* parseBinary(int level);
  Expr* parseUnary();
  Expr* parsePrimary();
  Expr* parsePostfix(Expr* base);
  Expr* makeExpr(std::string_view label, TokIdx first, TokIdx last);
  bool parseArguments(Expr* call);
  void skipExpressionBody(Expr* e);

  Tree& tree_;
  Arena& arena_;
  Language lang_;
  TokIdx pos_ = 0;
  TokIdx last_ = 0;  // index of the End token
  int depth_ = 0;
  std::uint64_t work_ = 0;
  bool tooDeep_ = false;
  TokIdx lastReport_ = kNoTok;  // where the last diagnostic was reported
  bool cascade_ = false;
  TokIdx cascadeTok_ = 0;
  std::vector<TokIdx> lexErrors_;  // token positions just after removed error tokens
  std::vector<SyntaxDiagnostic> diags_;
};

// Counts one level of nesting for the depth guard while it lives.
struct DepthGuard {
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  int& depth_;
};

// Plain-words rendering of a token for messages: "'part'", "end of file".
std::string describeToken(const Parser& p, TokIdx t);

}  // namespace sysmlls::syntax
