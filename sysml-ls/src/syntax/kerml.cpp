// KerML relationship declarations (`specialization S subtype A :> B;`,
// `subclassifier A specializes B;`, `featuring F of y by C;` …). They relate
// existing elements and declare none, so they are read for their syntax and
// kept out of the model; `ends` holds the two related elements.
#include <algorithm>
#include <array>
#include <string>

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

namespace {

// The word after which the related elements come, and the words (or
// symbols) that may join them: `subtype A :> B`, `disjoint A from B` ….
struct RelationshipForm {
  std::string_view word;
  std::array<std::string_view, 2> joins;
};

constexpr std::array<RelationshipForm, 9> kForms = {{
    {"subtype", {":>", "specializes"}},      {"subclassifier", {":>", "specializes"}},
    {"subset", {":>", "subsets"}},           {"redefinition", {":>>", "redefines"}},
    {"typing", {":", "typed"}},              {"conjugate", {"~", "conjugates"}},
    {"disjoint", {"from", ""}},              {"inverse", {"of", ""}},
    {"featuring", {"by", ""}},
}};

}  // namespace

// `specialization S subtype A :> B;`, `subclassifier A specializes B;`,
// `conjugation c conjugate A ~ B;`, `disjoining d disjoint A from B;`,
// `inverting i inverse a of b;`, `featuring F of y by C;`.
Decl* Parser::parseRelationshipDeclaration(Prefixes& pre) {
  Decl* d = newDecl(DeclKind::Usage, pre.first);
  applyPrefixes(d, pre);
  d->kindTok = pos_;
  d->hidden = true;
  std::string_view lead = spell(advance());
  std::string_view word = lead;
  if (lead == "specialization" || lead == "conjugation" || lead == "disjoining" || lead == "inverting") {
    // The relationship's own name, then the word of its form.
    parseIdentification(d);
    if (kind() != TokenKind::Keyword) {
      unexpected({"a relationship keyword"});
      recoverHead(d);
      return d;
    }
    word = spell(advance());
  } else if (lead == "featuring" && (isSym("<") || isName()) && (isKw("of", 1) || isSym(">", 2) || isKw("of", 2))) {
    parseIdentification(d);
    if (!acceptKw("of")) {
      unexpected({"'of'"});
      recoverHead(d);
      return d;
    }
  }
  d->keyword = std::string(word);
  const RelationshipForm* form = nullptr;
  for (const auto& f : kForms)
    if (f.word == word) form = &f;
  bool fits = form && (lead == word || (lead == "specialization" && word != "conjugate" && word != "disjoint" &&
                                        word != "inverse" && word != "featuring") ||
                       (lead == "conjugation" && word == "conjugate") || (lead == "disjoining" && word == "disjoint") ||
                       (lead == "inverting" && word == "inverse"));
  if (!fits) {
    errorAt(pos_ > 0 ? pos_ - 1 : pos_, "syntax.unexpected",
            "unexpected '" + std::string(word) + "' in a relationship declaration");
    recoverHead(d);
    return d;
  }
  Ref specific;
  if (!parseRef(specific, false)) {
    unexpected({"a name"});
    recoverHead(d);
    return d;
  }
  d->ends.push_back(std::move(specific));
  bool joined = false;
  for (std::string_view j : form->joins) {
    if (j.empty()) continue;
    if ((kind() == TokenKind::Symbol || kind() == TokenKind::Keyword) && spell(pos_) == j) {
      advance();
      if (j == "typed") acceptKw("by");
      joined = true;
      break;
    }
  }
  if (!joined) {
    std::string want = "'" + std::string(form->joins[0]) + "'";
    unexpected({want});
    recoverHead(d);
    return d;
  }
  Ref general;
  if (!parseRef(general, false)) {
    unexpected({"a name"});
    recoverHead(d);
    return d;
  }
  d->ends.push_back(std::move(general));
  parseBody(d);
  return d;
}

}  // namespace sysmlls::syntax
