/*
 * Builds the regular expressions that recognise and read declarations, and finds which kinds of
 * declaration a text may hold. Pattern texts use piece words such as NAME, which expandPieces
 * replaces before registration. Registration runs from top to bottom while the program loads, so
 * the reading patterns must stand above the detector table that takes their addresses. Each table
 * row pairs a detector with a reading pattern and a hint on how to write the declaration.
 * detectedDeclarations filters by first word, then runs the detectors as one set, or one by one if
 * the set fails.
 */
#include "graph/patterns.h"

#include <algorithm>
#include <array>
#include <memory>

#include <re2/re2.h>
#include <re2/set.h>

namespace kavor::graph {

namespace {

// The same characters as \w in the patterns; bytes beyond ASCII do not count.
bool isWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces every whole occurrence of `word` in `text` by `with`.
std::string replaceWord(std::string_view text, std::string_view word, std::string_view with) {
  // Inserted text is not scanned again within this pass. The word must not be empty, since the
  // scan moves on by its length.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = text.find(word, i);
    if (at == std::string_view::npos) break;
    std::size_t after = at + word.size();
    // NAME inside QNAME is left alone because Q is a word character. For the same reason a piece
    // word directly after an escape such as \s would stay unexpanded; the + or * usually written
    // between them lets it match.
    bool whole = (at == 0 || !isWordByte(text[at - 1])) && (after == text.size() || !isWordByte(text[after]));
    out.append(text.substr(i, at - i));
    if (whole) {
      out.append(with);
    } else {
      out.append(word);
    }
    i = after;
  }
  out.append(text.substr(i < text.size() ? i : text.size()));
  return out;
}

}  // namespace

// Each pass also scans the pieces inserted before it, so the order matters. A NAME inside an
// inserted piece is expanded by the last pass, but a QNAME inside the chain piece would stay as it
// is.
std::string expandPieces(std::string_view text) {
  std::string s = replaceWord(text, "QNAME", kQNamePiece);
  s = replaceWord(s, "CHAIN", kChainPiece);
  s = replaceWord(s, "PATH", kPathPiece);
  s = replaceWord(s, "TYPEREF", kTypeRefPiece);
  return replaceWord(s, "NAME", kNamePiece);
}

// The group count is passed on as given, so it must be changed by hand whenever a capture is added
// to the text or removed from it.
const platform::Pattern& registerPiecePattern(std::string role, std::string_view text, int groups) {
  return platform::registerPattern(std::move(role), expandPieces(text), groups);
}

namespace {
// The parts written here capture nothing, so the two groups that the pattern is registered with
// come from the stored pieces.
std::string allocateText() {
  std::string s = R"(^\s*)";
  s += kAllocatePrefixPiece;
  s += R"(allocate\s+)";
  s += kAllocateEndPiece;
  s += R"(\s+to\s+)";
  s += kAllocateEndPiece;
  return s;
}
}  // namespace

namespace patterns {

// Each text is kept as the readers' documentation writes it, piece words
// included; the number is the count of capture groups it shows.
const platform::Pattern& relationshipHeader =
    registerPiecePattern("relationship header", R"(^\s*(connection|dependency)\s+(?:def\s+)?(NAME))", 2);
// "standard" is accepted only before "library", and the opening brace is required, so "package P;"
// does not match.
const platform::Pattern& packageHeader = registerPiecePattern(
    "package header", R"(^\s*(?:(?:standard\s+)?library\s+)?package\s+(NAME)\s*[^\{]*\{)", 1);
const platform::Pattern& stateHeader =
    registerPiecePattern("state header", R"(^\s*(?:state\s+def|exhibit\s+state)\s+(NAME))", 1);
// Not tied to the start of the text: the keyword may follow white space or a colon, but not a
// letter, as in "reconnect".
const platform::Pattern& connect =
    registerPiecePattern("connect", R"((?:^|[\s:])connect\s+(CHAIN)\s+to\s+(CHAIN))", 2);
const platform::Pattern& shortFlow = registerPiecePattern("short flow", R"(\bflow\s+(CHAIN)\s+to\s+(CHAIN))", 2);
// Name and item type are both optional, but their groups keep their numbers, so source and target
// are groups 3 and 4 in either case.
const platform::Pattern& typedItemFlow = registerPiecePattern(
    "typed item flow", R"((?s)^\s*flow\s+(?:(NAME)\s+)?(?:of\s+(QNAME)\s+)?from\s+(CHAIN)\s+to\s+(CHAIN)\s*;)", 4);
const platform::Pattern& usageSatisfy = registerPiecePattern(
    "usage satisfy", R"((?s)^\s*satisfy\s+requirement\s+(NAME)\s*:\s*(QNAME)\s+by\s+(CHAIN)\s*;)", 3);
const platform::Pattern& actionDefinitionHeader =
    registerPiecePattern("action definition header", R"(^\s*(?:abstract\s+)?action\s+def\s+(NAME))", 1);
// No white space is allowed before the keyword, so the text must arrive trimmed. The word "from"
// may be left out.
const platform::Pattern& activityFlow = registerPiecePattern(
    "activity flow",
    R"((?i)^(?:succession\s+)?flow(?:\s+of\s+(TYPEREF))?\s+(?:from\s+)?(CHAIN)\s+to\s+(CHAIN))",
    3);
const platform::Pattern& succession =
    registerPiecePattern("succession", R"((?i)^succession\s+(?:NAME\s+)?first\s+(CHAIN)\s+then\s+(CHAIN))", 2);
// Group 1 is the keyword as written, so its letter case and the spacing inside "use case" are
// still those of the source.
const platform::Pattern& commonDefinitionHeader = registerPiecePattern(
    "common definition header",
    R"((?i)^\s*(?:abstract\s+)?(use\s+case|analysis(?:\s+case)?|verification(?:\s+case)?|requirement|case|calc|flow)\s+def\s+(NAME))",
    2);
// Modifiers may repeat in any order. Group 2 is the short name in angle brackets, group 3 the name
// and group 4 the type. The declaration must then end, or reach ";" or "{", which keeps "calc def
// Area {" from being read as a usage named "def".
const platform::Pattern& calcCaseUsage = registerPiecePattern(
    "calc and case usage",
    R"((?i)^\s*(?:(?:abstract|variation|variant|individual|ref|readonly|derived|end|public|private|protected|nonunique|ordered)\s+)*(calc|case)\s+(?:<\s*(NAME)\s*>\s*)?(NAME)(?:\s*:\s*(QNAME))?\s*(?:[;{]|$))",
    4);
const platform::Pattern& portInterfaceDefinitionHeader = registerPiecePattern(
    "port and interface definition header", R"(^\s*(port|interface)\s+def\s+(NAME).*\{)", 2);
// The lazy group 2 leaves out white space before the end sign: "private import A::* ;" gives
// "private" and "A::*".
const platform::Pattern& importStatement = registerPiecePattern(
    "import", R"((?i)^\s*(?:(public|private|protected)\s+)?import\s+([^;{]+?)\s*[;{]\s*$)", 2);
const platform::Pattern& constraintDefinitionHeader =
    registerPiecePattern("constraint definition header", R"(^\s*(?:abstract\s+)?constraint\s+def\s+(NAME))", 1);
const platform::Pattern& binding =
    registerPiecePattern("binding", R"(^\s*(?:binding\s+(?:NAME\s+)?)?bind\s+(CHAIN)\s*=\s*(CHAIN))", 2);
// Assembled from its two stored pieces, which the allocate keyword pattern
// shares.
const platform::Pattern& allocate = registerPiecePattern("allocate", allocateText(), 2);
const platform::Pattern& partDefinitionHeader = registerPiecePattern(
    "part definition header", R"(^\s*(?:abstract\s+)?(?:part|item|occurrence)\s+def\s+(NAME))", 1);
// Group 2 keeps a multiplicity with the type: "message m of p : Cmd[1] from a to b" gives "m",
// "Cmd[1]", "a" and "b". The payload name before the colon is not captured.
const platform::Pattern& message = registerPiecePattern(
    "message", R"((?i)\bmessage(?:\s+(NAME))?(?:\s+of\s+(?:NAME\s*:\s*)?(PATH(?:\s*\[[^\]]*\])?))?\s+from\s+(CHAIN)\s+to\s+(CHAIN))",
    4);
// The second alternative reads a value without a name, as in "enum = 5;", and leaves group 1
// unset.
const platform::Pattern& enumValue =
    registerPiecePattern("enum value", R"((?i)^\s*enum(?:\s+(NAME)[^;]*?\s|\s*)=\s*([^;]+)\s*;\s*$)", 2);
const platform::Pattern& viewpointHeader =
    registerPiecePattern("viewpoint header", R"(^\s*(?:abstract\s+)?viewpoint(?:\s+def)?\s+(NAME))", 1);
const platform::Pattern& viewHeader =
    registerPiecePattern("view header", R"(^\s*(?:abstract\s+)?view(?:\s+def)?\s+(NAME))", 1);
const platform::Pattern& multiplicity = registerPiecePattern("multiplicity", R"(\[([^\]]+)\])", 1);
// Unlike the succession pattern, this one also reads a bare "first a then b"; when "succession" is
// written, a name must follow it.
const platform::Pattern& firstThen = registerPiecePattern(
    "first then", R"((?i)^(?:succession\s+NAME(?:\s*:\s*QNAME)?\s+)?first\s+(CHAIN)\s+then\s+(CHAIN))", 2);

}  // namespace patterns

namespace {

// The prefix keeps the role apart from that of a reading pattern, since labels such as "binding"
// and "message" serve for both. Detectors only answer yes or no, hence zero groups. The table
// keeps the address of the result.
const platform::Pattern& detector(std::string label, std::string_view text) {
  return registerPiecePattern("detector " + label, text, 0);
}

// Registered while the program loads, so that start-up compiles them with
// the rest.
const std::vector<DeclarationDetector> kDetectors = {
    {"part definition", &detector("part definition", R"(^\s*(?:abstract\s+)?(?:part|item|occurrence)\s+def\s)"),
     &patterns::partDefinitionHeader, "name the definition as a plain identifier or a quoted name", false},
    {"port or interface definition", &detector("port or interface definition", R"(^\s*(?:port|interface)\s+def\s[^;]*\{)"),
     &patterns::portInterfaceDefinitionHeader, "name the definition as a plain identifier or a quoted name", false},
    {"state machine", &detector("state machine", R"(^\s*(?:state\s+def|exhibit\s+state)\s)"), &patterns::stateHeader,
     "name the state machine as a plain identifier or a quoted name", false},
    {"action definition", &detector("action definition", R"(^\s*(?:abstract\s+)?action\s+def\s)"),
     &patterns::actionDefinitionHeader, "name the action definition as a plain identifier or a quoted name", false},
    {"constraint definition", &detector("constraint definition", R"(^\s*(?:abstract\s+)?constraint\s+def\s)"),
     &patterns::constraintDefinitionHeader, "name the constraint definition as a plain identifier or a quoted name",
     false},
    {"viewpoint", &detector("viewpoint", R"(^\s*(?:abstract\s+)?viewpoint(?:\s+def)?\s+[^:\s])"),
     &patterns::viewpointHeader, "name the viewpoint as a plain identifier or a quoted name", false},
    {"view", &detector("view", R"(^\s*(?:abstract\s+)?view(?:\s+def)?\s+[^:\s])"), &patterns::viewHeader,
     "name the view as a plain identifier or a quoted name", false},
    {"package", &detector("package", R"(^\s*(?:(?:standard\s+)?library\s+)?package\s[^;]*\{)"),
     &patterns::packageHeader, "name the package as a plain identifier or a quoted name", false},
    {"allocation",
     &detector("allocation", R"(^\s*(?:(?:public|private|protected)\s+)?(?:allocation\s+[^;{]*)?allocate\s[^;{]*\sto\s)"),
     &patterns::allocate, "write it as `allocate <source> to <target>;`", true},
    {"binding", &detector("binding", R"(^\s*(?:binding\s+[^;=]*)?bind\s[^;]*=)"), &patterns::binding,
     "write it as `bind <source> = <target>;`", true},
    {"item flow", &detector("item flow", R"(^\s*flow\s[^;{]*\sfrom\s[^;{]*\sto\s)"), &patterns::typedItemFlow,
     "write it as `flow <name> from <source> to <target>;`", true},
    {"message", &detector("message", R"((?i)^\s*message\s[^;{]*\sfrom\s[^;{]*\sto\s)"), &patterns::message,
     "write it as `message <name> from <source> to <target>;`", false},
    {"import", &detector("import", R"((?i)^\s*(?:(?:public|private|protected)\s+)?import\s)"),
     &patterns::importStatement, "end the import with a `;`", false},
    {"enum value", &detector("enum value", R"((?i)^\s*enum\s[^;]*=[^;]*;\s*$)"), &patterns::enumValue,
     "name the enum as a plain identifier or a quoted name", false},
    {"relationship", &detector("relationship", R"(^\s*(?:connection|dependency)\s)"), &patterns::relationshipHeader,
     "name the relationship as a plain identifier or a quoted name", false},
    {"succession", &detector("succession", R"((?i)^\s*succession\b[^;{]*\bfirst\b[^;{]*\bthen\b)"),
     &patterns::succession, "write it as `succession first <step> then <step>;`", false},
};

// The words a line must begin with, after white space and in some letter
// case, for any detector above to match it: each detector starts with
// `^\s*` and then one of these (an optional leading word included). A row
// added to the table adds its first words here, in alphabetical order.
constexpr std::string_view kDetectorFirstWords[] = {
    "abstract",  "action",    "allocate", "allocation", "bind",       "binding",   "connection", "constraint",
    "dependency", "enum",     "exhibit",  "flow",       "import",     "interface", "item",       "library",
    "message",   "occurrence", "package", "part",       "port",       "private",   "protected",  "public",
    "standard",  "state",     "succession", "view",     "viewpoint"};
// In an unsorted list the binary search could miss a word, and its declarations would silently go
// undetected; this stops the build instead.
static_assert(std::ranges::is_sorted(kDetectorFirstWords), "the first words are looked up by binary search");

}  // namespace

// A cheap filter before the regular expressions. False means that no detector can match; true only
// means that they must be run. Looking at the first word is enough because the detectors are
// anchored to the start of the text. Empty or blank text gives an empty word, which is not in the
// list.
bool mayHoldDeclaration(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // The first word lowered; longer than any first word, it is none.
  char lowered[16];
  std::size_t size = 0;
  for (; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative numbers.
    const auto c = static_cast<unsigned char>(text[i]);
    // A character outside ASCII may fold to an ASCII letter (the long s).
    if (c >= 0x80) return true;
    const bool upper = c >= 'A' && c <= 'Z';
    // The word ends at the first character that is not a letter. "part_x" thus gives "part" and
    // passes, and the detectors decide.
    if (!upper && !(c >= 'a' && c <= 'z')) break;
    // The longest first word has ten letters, so a word that fills the buffer and goes on cannot
    // be one; returning here also keeps the write below in bounds.
    if (size == sizeof lowered) return false;
    lowered[size++] = static_cast<char>(upper ? c - 'A' + 'a' : c);
  }
  const std::string_view word(lowered, size);
  return std::binary_search(std::begin(kDetectorFirstWords), std::end(kDetectorFirstWords), word);
}

// The rows stand in the same order as the flags from detectedDeclarations, so one index serves
// both.
const std::vector<DeclarationDetector>& unreadDeclarationDetectors() { return kDetectors; }

// Returns one flag per table row, and several may be set for one text. The set is built on the
// first call and kept for later ones.
std::vector<bool> detectedDeclarations(std::string_view text) {
  // The detectors' own texts, compiled once into one set; a text the set
  // cannot judge (its automaton ran out of memory) is judged row by row.
  static const std::unique_ptr<re2::RE2::Set> set = [] {
    re2::RE2::Options options;
    options.set_log_errors(false);
    // The detectors carry their own anchors, so the set adds none.
    auto s = std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
    // Add numbers the patterns from 0 in the order given, which makes a set index a row index.
    // Skipping a pattern that failed would shift the later ones, so one failure gives up the whole
    // set.
    for (const DeclarationDetector& row : kDetectors) {
      if (s->Add(row.detector->text(), nullptr) < 0) return std::unique_ptr<re2::RE2::Set>();
    }
    // RE2 requires Compile after the last Add and before the first Match. When it fails, the null
    // pointer sends later calls to the loop at the end.
    return s->Compile() ? std::move(s) : std::unique_ptr<re2::RE2::Set>();
  }();
  std::vector<bool> out(kDetectors.size(), false);
  if (!mayHoldDeclaration(text)) return out;
  std::vector<int> matched;
  re2::RE2::Set::ErrorInfo error{};
  // Match returns false both when nothing matched and when it failed, and only the error kind
  // tells them apart. With kNoError the empty result stands and every flag stays false; otherwise
  // the rows are tried singly below.
  if (set && (set->Match(re2::StringPiece(text.data(), text.size()), &matched, &error) ||
              error.kind == re2::RE2::Set::kNoError)) {
    for (int i : matched) out[static_cast<std::size_t>(i)] = true;
    return out;
  }
  for (std::size_t i = 0; i < kDetectors.size(); ++i) out[i] = kDetectors[i].detector->matches(text);
  return out;
}

// The transparent comparator lets callers look up a string_view without building a string.
const std::map<std::string, std::string, std::less<>>& activityControlWords() {
  static const std::map<std::string, std::string, std::less<>> words = {{"join", "join"}, {"merge", "merge"}};
  return words;
}

// Ranks run from 0 for "removed" to 5 for "unknown". A kind outside the table has no rank, so a
// lookup must allow for a miss.
const std::map<std::string, int, std::less<>>& changeKindOrder() {
  static const std::map<std::string, int, std::less<>> order = {
      {"removed", 0}, {"added", 1}, {"renamed", 2}, {"retyped", 3}, {"moved", 4}, {"unknown", 5}};
  return order;
}

}  // namespace kavor::graph
