/*
 * Answers whether a word is reserved in SysML or KerML, from two constant tables that are checked
 * and indexed at compile time. The static assertions prove that each table is sorted without
 * duplicates and that its words start with a lower-case letter; the letter index relies on both. A
 * lookup picks the table and index of the language, then compares the word only with the entries
 * that share its first letter. There is no mutable state and no set-up call.
 */
#include "syntax/keywords.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sysmlls::syntax {
namespace {

using namespace std::string_view_literals;

constexpr std::array kSysML = {
    "about"sv, "abstract"sv, "accept"sv, "action"sv, "actor"sv, "after"sv, "alias"sv, "all"sv, "allocate"sv,
    "allocation"sv, "analysis"sv, "and"sv, "as"sv, "assert"sv, "assign"sv, "assume"sv, "at"sv, "attribute"sv,
    "bind"sv, "binding"sv, "by"sv, "calc"sv, "case"sv, "comment"sv, "concern"sv, "connect"sv, "connection"sv,
    "constant"sv, "constraint"sv, "crosses"sv, "decide"sv, "def"sv, "default"sv, "defined"sv, "dependency"sv,
    "derived"sv, "do"sv, "doc"sv, "else"sv, "end"sv, "entry"sv, "enum"sv, "event"sv, "exhibit"sv, "exit"sv,
    "expose"sv, "false"sv, "filter"sv, "first"sv, "flow"sv, "for"sv, "fork"sv, "frame"sv, "from"sv, "hastype"sv,
    "if"sv, "implies"sv, "import"sv, "in"sv, "include"sv, "individual"sv, "inout"sv, "interface"sv, "istype"sv,
    "item"sv, "join"sv, "language"sv, "library"sv, "locale"sv, "loop"sv, "merge"sv, "message"sv, "meta"sv,
    "metadata"sv, "nonunique"sv, "not"sv, "null"sv, "objective"sv, "occurrence"sv, "of"sv, "or"sv, "ordered"sv,
    "out"sv, "package"sv, "parallel"sv, "part"sv, "perform"sv, "port"sv, "private"sv, "protected"sv, "public"sv,
    "redefines"sv, "ref"sv, "references"sv, "render"sv, "rendering"sv, "rep"sv, "require"sv, "requirement"sv,
    "return"sv, "satisfy"sv, "send"sv, "snapshot"sv, "specializes"sv, "stakeholder"sv, "standard"sv, "state"sv,
    "subject"sv, "subsets"sv, "succession"sv, "terminate"sv, "then"sv, "timeslice"sv, "to"sv, "transition"sv,
    "true"sv, "until"sv, "use"sv, "variant"sv, "variation"sv, "verification"sv, "verify"sv, "via"sv, "view"sv,
    "viewpoint"sv, "when"sv, "while"sv, "xor"sv,
};

constexpr std::array kKerML = {
    "about"sv, "abstract"sv, "alias"sv, "all"sv, "and"sv, "as"sv, "assoc"sv, "behavior"sv, "binding"sv, "bool"sv,
    "by"sv, "chains"sv, "class"sv, "classifier"sv, "comment"sv, "composite"sv, "conjugate"sv, "conjugates"sv,
    "conjugation"sv, "connector"sv, "const"sv, "crosses"sv, "datatype"sv, "default"sv, "dependency"sv,
    "derived"sv, "differences"sv, "disjoining"sv, "disjoint"sv, "doc"sv, "else"sv, "end"sv, "expr"sv, "false"sv,
    "feature"sv, "featured"sv, "featuring"sv, "filter"sv, "first"sv, "flow"sv, "for"sv, "from"sv, "function"sv,
    "hastype"sv, "if"sv, "implies"sv, "import"sv, "in"sv, "inout"sv, "interaction"sv, "intersects"sv, "inv"sv,
    "inverse"sv, "inverting"sv, "istype"sv, "language"sv, "library"sv, "locale"sv, "member"sv, "meta"sv,
    "metaclass"sv, "metadata"sv, "multiplicity"sv, "namespace"sv, "nonunique"sv, "not"sv, "null"sv, "of"sv,
    "or"sv, "ordered"sv, "out"sv, "package"sv, "portion"sv, "predicate"sv, "private"sv, "protected"sv,
    "public"sv, "redefines"sv, "redefinition"sv, "references"sv, "rep"sv, "return"sv, "specialization"sv,
    "specializes"sv, "standard"sv, "step"sv, "struct"sv, "subclassifier"sv, "subset"sv, "subsets"sv,
    "subtype"sv, "succession"sv, "then"sv, "to"sv, "true"sv, "type"sv, "typed"sv, "typing"sv, "unions"sv,
    "var"sv, "xor"sv,
};

// Strict `<` between neighbours rejects a repeated word as well as a misplaced one.
template <std::size_t N>
constexpr bool sortedUnique(const std::array<std::string_view, N>& a) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(a[i - 1] < a[i])) return false;
  return true;
}
static_assert(sortedUnique(kSysML), "SysML reserved words must stay sorted");
static_assert(sortedUnique(kKerML), "KerML reserved words must stay sorted");

// Where the words of each first letter begin in a sorted table (27 entries,
// the last one the table's size): a name is compared only with the few
// reserved words of its own first letter, and by length first.
template <std::size_t N>
constexpr std::array<std::uint16_t, 27> letterStarts(const std::array<std::string_view, N>& a) {
  // In the SysML table 18 words start with `a` and 3 with `b`, so the entries begin 0, 18, 21.
  std::array<std::uint16_t, 27> starts{};
  std::size_t i = 0;
  for (int letter = 0; letter < 26; ++letter) {
    // A letter without words gets the same start as the next letter, which makes its range empty:
    // SysML has no word in `g`, so entries 6 and 7 are equal.
    starts[letter] = static_cast<std::uint16_t>(i);
    while (i < N && a[i][0] == 'a' + letter) ++i;
  }
  starts[26] = static_cast<std::uint16_t>(i);
  return starts;
}
constexpr auto kSysMLStarts = letterStarts(kSysML);
constexpr auto kKerMLStarts = letterStarts(kKerML);
// A word starting with any other character would stop the walk at its place, and the last entry
// would then fall short of the table's size.
static_assert(kSysMLStarts[26] == kSysML.size() && kKerMLStarts[26] == kKerML.size(),
              "reserved words start with a lower-case letter");

}  // namespace

std::span<const std::string_view> reservedWords(Language language) {
  // The span views a constant with static lifetime, so callers may keep it.
  if (language == Language::KerML) return kKerML;
  return kSysML;
}

bool isReservedWord(std::string_view word, Language language) {
  // The longest reserved word, `specialization`, has 14 characters, so longer names are rejected
  // without a search. Adding a longer word means raising this bound, or that word would be read as
  // a name. The test of the first byte also keeps the letter index within 0 to 25.
  if (word.empty() || word.size() > 14 || word[0] < 'a' || word[0] > 'z') return false;
  const auto table = reservedWords(language);
  const auto& starts = language == Language::KerML ? kKerMLStarts : kSysMLStarts;
  const int letter = word[0] - 'a';
  // The extra 27th entry lets `z` use letter + 1 like the others. `actor` in SysML is found at
  // index 4, after five comparisons.
  for (std::size_t i = starts[letter]; i < starts[letter + 1]; ++i)
    if (table[i] == word) return true;
  return false;
}

}  // namespace sysmlls::syntax
