// KerML relationship declarations (`specialization S subtype A :> B;`,
// `subclassifier A specializes B;`, `featuring F of y by C;` …). They relate
// existing elements and declare none, so they are read for their syntax and
// kept out of the model.
#include <algorithm>
#include <array>

#include "syntax/parser_impl.h"

namespace sysmlls::syntax {
namespace {

using namespace std::string_view_literals;

constexpr std::array kRelationshipWords = {
    "conjugate"sv,   "conjugation"sv, "disjoining"sv, "disjoint"sv, "featuring"sv,     "inverse"sv,
    "inverting"sv,   "redefinition"sv, "specialization"sv, "subclassifier"sv, "subset"sv, "subtype"sv,
    "typing"sv,
};

}  // namespace

bool Parser::atRelationshipDeclaration() const {
  if (lang_ != Language::KerML || kind() != TokenKind::Keyword) return false;
  std::string_view w = spell(pos_);
  return std::find(kRelationshipWords.begin(), kRelationshipWords.end(), w) != kRelationshipWords.end();
}

Decl* Parser::parseRelationshipDeclaration(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = pos_;
  d->keyword = std::string(spell(advance()));
  d->hidden = true;
  // The related elements are qualified names and chains joined by the
  // relationship's own words; read to the end of the statement.
  int nest = 0;
  while (!atEnd()) {
    if (isSym("(") || isSym("[")) ++nest;
    if ((isSym(")") || isSym("]")) && nest > 0) --nest;
    if (isSym("}")) break;
    if (nest == 0 && isSym("{")) {
      parseBody(d);
      return d;
    }
    if (nest == 0 && isSym(";")) {
      d->last = advance();
      return d;
    }
    if (pos_ > d->kindTok && lineStart() && isMemberStart() && !atRelationshipDeclaration() &&
        !isKw("specializes") && !isKw("subsets") && !isKw("redefines") && !isKw("typed")) {
      break;
    }
    if (kind() != TokenKind::Name && kind() != TokenKind::QuotedName && kind() != TokenKind::Keyword &&
        !isSym("::") && !isSym(".") && !isSym(":>") && !isSym(":>>") && !isSym(":") && !isSym("~") &&
        !isSym(",") && !isSym("(") && !isSym(")") && !isSym("[") && !isSym("]")) {
      unexpected({"';'"});
      recoverHead(d);
      return d;
    }
    advance();
  }
  missing("';'");
  d->last = pos_ > d->first ? pos_ - 1 : d->first;
  return d;
}

}  // namespace sysmlls::syntax
