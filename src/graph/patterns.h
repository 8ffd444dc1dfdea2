#pragma once
// The recognition patterns that the line-based readers of model source
// share, and the fixed tables beside them.
//
// Patterns are written with five capital piece words that stand for fixed
// pattern texts (NAME, QNAME, CHAIN, PATH, TYPEREF); `expandPieces` turns
// such a text into the one RE2 compiles. Every pattern here is registered
// with the program's pattern registry (platform/patterns.h) and compiled
// once at start-up. The references below are valid once the program runs
// (not during static initialisation of other files).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/patterns.h"

namespace kavor::graph {

// The pieces, as pattern text.
// A basic name or a name in single quotes in which a backslash escapes the
// next character. A group of its own: a captured name is written (NAME).
inline constexpr std::string_view kNamePiece = R"((?:'(?:\\.|[^'])*'|[A-Za-z_][A-Za-z0-9_]*))";
// Names joined by "::".
inline constexpr std::string_view kQNamePiece = R"(NAME(?:::NAME)*)";
// A feature chain: names joined by ".".
inline constexpr std::string_view kChainPiece = R"(NAME(?:\.NAME)*)";
// Names joined by "::" or "." in any mix.
inline constexpr std::string_view kPathPiece = R"(NAME(?:(?:::|\.)NAME)*)";
// A loosely written type reference (no quoted names).
inline constexpr std::string_view kTypeRefPiece = R"([A-Za-z_][A-Za-z0-9_:.*\[\]]*)";

// `text` with every whole piece word replaced by its pattern text: QNAME,
// CHAIN, PATH and TYPEREF first (they are written with NAME), then NAME.
// Letters, digits and underscores next to a word make it part of a longer
// word, which stays as it is.
std::string expandPieces(std::string_view text);

// Registers a pattern written with piece words; `groups` is the number of
// capture groups the written text shows. The registry checks that count
// against the compiled expression at start-up.
const platform::Pattern& registerPiecePattern(std::string role, std::string_view text, int groups);

// The two stored pieces from which the allocate patterns are assembled.
inline constexpr std::string_view kAllocatePrefixPiece =
    R"((?:(?:public|private|protected)\s+)?(?:allocation\s+(?:NAME\s*)?(?::\s*PATH\s*)?)?)";
inline constexpr std::string_view kAllocateEndPiece = R"((?:PATH\s*::>\s*)?(PATH))";

// The patterns several readers share.
namespace patterns {
// connection or dependency header: keyword, name.
extern const platform::Pattern& relationshipHeader;
// A package header that opens its brace on the same line: name.
extern const platform::Pattern& packageHeader;
// state def / exhibit state header: name.
extern const platform::Pattern& stateHeader;
// connect <chain> to <chain>: source, target.
extern const platform::Pattern& connect;
// flow <chain> to <chain>: source, target.
extern const platform::Pattern& shortFlow;
// A typed item flow statement: name, item type, source chain, target chain.
extern const platform::Pattern& typedItemFlow;
// satisfy requirement <name> : <type> by <chain>;: name, type, chain.
extern const platform::Pattern& usageSatisfy;
// action def header: name.
extern const platform::Pattern& actionDefinitionHeader;
// An activity flow: item type, source chain, target chain.
extern const platform::Pattern& activityFlow;
// succession ... first <chain> then <chain>: source, target.
extern const platform::Pattern& succession;
// use case / analysis / verification / requirement / case / calc / flow
// definition header: keyword, name.
extern const platform::Pattern& commonDefinitionHeader;
// calc or case usage: keyword, short name, name, type.
extern const platform::Pattern& calcCaseUsage;
// port or interface definition header with "{": keyword, name.
extern const platform::Pattern& portInterfaceDefinitionHeader;
// import statement: visibility, target.
extern const platform::Pattern& importStatement;
// constraint def header: name.
extern const platform::Pattern& constraintDefinitionHeader;
// bind <chain> = <chain>: source, target.
extern const platform::Pattern& binding;
// allocate <path> to <path>: source, target.
extern const platform::Pattern& allocate;
// part / item / occurrence def header: name.
extern const platform::Pattern& partDefinitionHeader;
// message statement: name, payload type (after a payload's own name, if
// given), source chain, target chain.
extern const platform::Pattern& message;
// One-line enum value assignment: name (empty for an unnamed value), value.
extern const platform::Pattern& enumValue;
// viewpoint header: name.
extern const platform::Pattern& viewpointHeader;
// view header: name.
extern const platform::Pattern& viewHeader;
// A bracketed multiplicity: its text.
extern const platform::Pattern& multiplicity;
// [succession <name> [: <type>]] first <chain> then <chain>: source,
// target. Any letter case.
extern const platform::Pattern& firstThen;
}  // namespace patterns

// One row of the unread-declaration table: a detector that sees that a line
// declares such a construct at all, and the reader pattern that the pass
// reading the construct accepts.
struct DeclarationDetector {
  std::string_view label;  // the construct word of the warning
  const platform::Pattern* detector;
  const platform::Pattern* reader;
  std::string_view hint;  // how to write the declaration so that it is read
  bool joined;            // the reader may be tried on the statement joined over following lines
};

// The 16 rows, in their fixed order.
const std::vector<DeclarationDetector>& unreadDeclarationDetectors();
// Whether each row's detector matches `text`, by the rows' places: all rows
// tried in one pass over the text rather than one pass a row.
std::vector<bool> detectedDeclarations(std::string_view text);
// Whether any row's detector may match `text`, judged by its first word:
// false only where none can, so a reader skips such a line at once.
bool mayHoldDeclaration(std::string_view text);

// Control words of an activity and the usage keyword recorded for them
// ("join" and "merge").
const std::map<std::string, std::string, std::less<>>& activityControlWords();

// The rank of each change kind in sorted change records.
const std::map<std::string, int, std::less<>>& changeKindOrder();

}  // namespace kavor::graph
