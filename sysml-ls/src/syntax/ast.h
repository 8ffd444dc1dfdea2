#pragma once
// The syntax tree of one document. Nodes live in an arena owned by the tree
// and point at tokens by index; spellings are read from the text.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/token.h"

namespace sysmlls::syntax {

using TokIdx = std::uint32_t;
inline constexpr TokIdx kNoTok = 0xFFFFFFFFu;

// A reference as written: a qualified name (`A::B`) or a feature chain
// (`a.b`), possibly conjugated (`~P`).
struct Ref {
  std::vector<TokIdx> segments;  // name tokens
  std::vector<char> seps;        // ':' for "::", '.' for "." (segments - 1 of them)
  bool conjugated = false;
  // Written `$::A::B`: the first segment is looked up in the global
  // namespace only, past every enclosing scope.
  bool global = false;
  TokIdx first = kNoTok;  // first token (the '~' when conjugated)
  TokIdx last = kNoTok;   // last token (a wildcard suffix included)
  std::string_view suffix;  // import wildcard: "::*", "::**", "::*::**" or empty
  bool empty() const { return segments.empty(); }
};

enum class SpecOp : std::uint8_t {
  Typing,       // ':' / 'defined by' / 'typed by'
  Specializes,  // ':>' / 'specializes' on definitions
  Subsets,      // ':>' / 'subsets' on usages
  Redefines,    // ':>>' / 'redefines'
  References,   // '::>' / 'references'
  Crosses,      // '=>' / 'crosses'
  Conjugates,   // '~' / 'conjugates' (KerML types)
  // KerML type and feature relationships that give no attribute.
  Disjoint,     // 'disjoint from'
  Unions,       // 'unions'
  Intersects,   // 'intersects'
  Differences,  // 'differences'
  Chains,       // 'chains'
  FeaturedBy,   // 'featured by'
  Inverse,      // 'inverse of'
};

struct Spec {
  SpecOp op;
  TokIdx opTok;
  Ref ref;
};

// An expression node. `label` names the form ("+", "call", "name" …).
struct Expr {
  std::string_view label;
  std::vector<Expr*> kids;
  Ref ref;  // for names and chains
  TokIdx first = kNoTok;
  TokIdx last = kNoTok;
};

enum class DeclKind : std::uint8_t {
  Package,
  Import,
  Alias,
  Comment,     // `comment …` or a bare /* … */ member
  Doc,
  Rep,
  Dependency,
  Filter,      // package-level `filter expr;`
  Annotation,  // `@M …` or `metadata M …` without `about`: annotates its owner
  Expression,  // a result expression in a body: `{ in x; x > 0 }`
  Definition,
  Usage,
};

struct Decl {
  DeclKind kind = DeclKind::Usage;
  // The kind phrase as written, without `def`: "part", "use case", "#Safety",
  // "" for a keyword-less usage.
  std::string keyword;
  TokIdx first = kNoTok;    // first token, prefixes included
  TokIdx last = kNoTok;     // last token: ';' or '}' (or the last token read)
  TokIdx kindTok = kNoTok;  // first token of the kind phrase
  std::vector<TokIdx> prefixWords;  // modifier words in source order (prefix and suffix)
  std::vector<Ref> prefixMetadata;  // `#M` prefixes
  TokIdx shortName = kNoTok;
  TokIdx name = kNoTok;
  std::vector<Spec> specs;
  TokIdx multOpen = kNoTok;  // '[' of the multiplicity; of an import: of its first filter
  TokIdx multClose = kNoTok;  // ']' of the multiplicity; of an import: of its last filter
  Expr* multiplicity = nullptr;
  TokIdx valueOp = kNoTok;  // '=', ':=' or 'default'
  Expr* value = nullptr;
  Ref target;                 // import/alias target; the reference of `perform x`, `@M`, `metadata M`
  TokIdx commentTok = kNoTok;  // body of comment/doc/rep
  std::vector<Ref> about;      // comment/metadata `about` targets
  std::vector<Ref> clients;    // dependency
  std::vector<Ref> suppliers;
  TokIdx bodyOpen = kNoTok;  // '{'
  std::vector<Decl*> members;
  bool typedDefinition = false;  // `part def X : Y`
  // Connector ends (`connect a.p to b.q`, `bind a = b`, `first a then b`,
  // flow and message `from`/`to`), and a transition's source and target, as
  // written, in source order.
  std::vector<Ref> ends;
  // The ends declared with a name (`w ::> a.p`): each a usage named by the
  // end that references the feature it names. Not members of the body.
  std::vector<Decl*> namedEnds;
  Ref payload;                 // flow and message `of`, accepted payload type
  std::vector<Expr*> exprs;    // guards, triggers, `via`/`to` and loop expressions
  TokIdx thenTok = kNoTok;     // `then` written before the member
  // Written but not an element of its own: a bare `then x;`, an empty
  // `entry;`, `expose`, `render` and relationship declarations.
  bool hidden = false;
};

class Arena {
 public:
  Decl* decl() { return &decls_.emplace_back(); }
  Expr* expr() { return &exprs_.emplace_back(); }

 private:
  std::deque<Decl> decls_;
  std::deque<Expr> exprs_;
};

struct SyntaxDiagnostic {
  std::uint32_t begin = 0;  // byte offsets; begin == end for a zero-width range
  std::uint32_t end = 0;
  std::string code;
  std::string message;
};

struct Tree {
  Language language = Language::SysML;
  std::string text;
  std::vector<Token> tokens;  // without error tokens; ends with End
  Arena arena;
  std::vector<Decl*> members;  // the root namespace
  std::vector<SyntaxDiagnostic> diagnostics;  // sorted, capped
  // The parser's work: tokens consumed, members started and recovery steps.
  // It grows with the tokens, whatever the input, and stands in for time.
  std::uint64_t work = 0;

  std::string_view spelling(TokIdx i) const {
    const Token& t = tokens[i];
    return std::string_view(text).substr(t.begin, t.end - t.begin);
  }
};

}  // namespace sysmlls::syntax
