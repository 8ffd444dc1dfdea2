/*
 * Decides whether a usage stands in a body that has a place for it, by looking up keywords in
 * fixed lists. misplacement picks one rule from the member's own words, tests the owner's keyword
 * against the list of that rule and, if it is absent, returns a finding placed on the member's
 * kind token. A member that no rule covers is accepted in every body.
 */
#include "sema/placement.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string_view>

namespace sysmlls::sema {
namespace {

using namespace std::string_view_literals;
using syntax::Decl;
using syntax::DeclKind;
using syntax::kNoTok;

// Owners (by kind phrase, definition or usage) whose bodies hold action
// nodes and successions: action, calculation, constraint and case bodies,
// and the bodies of the nodes themselves.
constexpr std::array kActionOwners = {
    "accept"sv,      "action"sv, "analysis"sv,     "assert constraint"sv, "assign"sv,  "assumption"sv,
    "calc"sv,        "case"sv,   "constraint"sv,   "decide"sv,            "do action"sv, "entry action"sv,
    "exit action"sv, "for"sv,    "fork"sv,         "if"sv,                "include use case"sv, "join"sv,
    "loop"sv,        "merge"sv,  "perform action"sv, "send"sv,            "terminate"sv, "transition"sv,
    "use case"sv,    "verification"sv, "while"sv,
};
// Owners whose bodies hold subjects, actors, stakeholders, objectives,
// assumptions, requirements and framed concerns.
constexpr std::array kRequirementOwners = {
    "analysis"sv, "case"sv,  "concern"sv, "include use case"sv, "objective"sv, "requirement"sv,
    "satisfy requirement"sv, "use case"sv, "verification"sv, "verify requirement"sv, "viewpoint"sv,
};
constexpr std::array kStateOwners = {"exhibit state"sv, "state"sv};
constexpr std::array kViewOwners = {"view"sv};
// Matched against the member's keyword, unlike the owner lists above.
constexpr std::array kActionNodes = {
    "accept"sv, "assign"sv, "decide"sv, "first"sv, "for"sv,   "fork"sv,  "if"sv,
    "join"sv,   "loop"sv,   "merge"sv,  "send"sv,  "terminate"sv, "while"sv,
};
constexpr std::array kRequirementMembers = {"actor"sv, "assumption"sv, "objective"sv, "stakeholder"sv, "subject"sv};

// Compares whole phrases, so `entry action` is found only as that phrase and never through
// `action` alone.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& a, std::string_view w) {
  return std::find(a.begin(), a.end(), w) != a.end();
}

bool hasWord(const syntax::Tree& tree, const Decl& d, std::string_view w) {
  for (auto t : d.prefixWords)
    if (tree.spelling(t) == w) return true;
  return false;
}

// Wording for the message only: a definition with keyword `part` reads `part def`, and an owner
// without a keyword reads `ref`.
std::string ownerPhrase(const Decl* owner) {
  if (!owner) return "namespace";
  if (owner->kind == DeclKind::Package) return "package";
  std::string k = owner->keyword.empty() ? "ref" : owner->keyword;
  return owner->kind == DeclKind::Definition ? k + " def" : k;
}

}  // namespace

std::optional<Finding> misplacement(const syntax::Tree& tree, const Decl& member, const Decl* owner) {
  if (tree.language != syntax::Language::SysML) return std::nullopt;
  if (member.kind != DeclKind::Usage || member.kindTok == kNoTok) return std::nullopt;
  // The written word and the keyword can differ: an `accept` may belong to a declaration whose
  // keyword is `transition`, so the rules below consult both.
  std::string_view written = tree.spelling(member.kindTok);
  std::string_view kw = member.keyword;
  // A null owner and a package both give an empty keyword, which no list holds, so a member under
  // one of the rules is misplaced there. Definitions and usages share a keyword, so `state` covers
  // both.
  std::string_view ownerKw = owner && owner->kind != DeclKind::Package ? std::string_view(owner->keyword) : "";
  bool stateAction = written == "entry" || written == "do" || written == "exit";
  // A transition's effect (`… do send s to p then t;`) is a member of the
  // transition that is no element of its own.
  if (member.hidden && written == "do" && ownerKw == "transition") return std::nullopt;
  bool ok = true;
  // This test must come before the action nodes: an `accept` that is a transition needs a state
  // owner, while a plain `accept` falls through to the next rule and is fine in an `action` but
  // not in a `part`.
  if (stateAction || written == "transition" || (written == "accept" && kw == "transition")) {
    ok = in(kStateOwners, ownerKw);
  } else if (in(kActionNodes, kw) && written != "render") {
    ok = in(kActionOwners, ownerKw);
  } else if (in(kRequirementMembers, kw) || (kw == "constraint" && hasWord(tree, member, "require")) ||
             (kw == "concern" && hasWord(tree, member, "frame"))) {
    ok = in(kRequirementOwners, ownerKw);
  } else if (kw == "expose" || written == "render") {
    ok = in(kViewOwners, ownerKw);
  }
  if (ok) return std::nullopt;
  const auto& toks = tree.tokens;
  Finding f;
  f.begin = toks[member.kindTok].begin;
  f.end = toks[member.kindTok].end;
  f.code = "semantic.misplaced";
  f.message = fmt::format("'{}' has no meaning inside a {}; it is ignored", written, ownerPhrase(owner));
  return f;
}

}  // namespace sysmlls::sema
