/*
 * Checks the regular expressions that read declarations out of model text. Pattern texts are
 * written with piece words such as NAME and PATH, which expandPieces replaces before the registry
 * compiles them; find, matches and findAll then run them over text. A table pairs a loose detector
 * with a stricter reader for each sort of declaration, and a line seen by the first but not by the
 * second is one that could not be read. The tests address table rows by index, so they depend on
 * the order of the table.
 */
#include "graph/patterns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace kavor::graph {
namespace {

using platform::Pattern;
using platform::PatternMatch;
using platform::PatternRegistry;

// The capture groups of the first match, or nullopt.
std::optional<std::vector<std::string>> groupsOf(const Pattern& p, std::string_view text) {
  std::optional<PatternMatch> m = p.find(text);
  // No match and a match with empty groups are different results, and the tables below rely on
  // telling them apart.
  if (!m) return std::nullopt;
  std::vector<std::string> out;
  // Group 0 is the whole match and is left out. An optional group that took no part comes out as
  // an empty string.
  for (std::size_t i = 1; i < m->groups.size(); ++i) out.emplace_back(m->group(i));
  return out;
}

TEST(GraphPatterns, StartupCompilesEveryRegisteredPatternWithItsGroupCount) {
  PatternRegistry& reg = PatternRegistry::global();
  // The message after << is evaluated only if the assertion fails; compile() is then called again
  // to get the error.
  ASSERT_TRUE(reg.compile()) << reg.compile().error().message();
  // 22 shared patterns, 16 detectors, the multiplicity and the first/then
  // pattern at least; other components add theirs.
  EXPECT_GE(reg.size(), 40u);
  for (const Pattern* p : reg.patterns()) {
    SCOPED_TRACE(p->role());
    // The count is given by hand when a pattern is registered. A parenthesis added to the text
    // without "?:" would shift the groups that callers read by number.
    EXPECT_EQ(p->re().NumberOfCapturingGroups(), p->groups());
    EXPECT_TRUE(p->re().ok());
  }
  std::vector<const Pattern*> all = reg.patterns();
  // Addresses are compared, not texts: the registry must hold these very objects, or the loop
  // above would check others than those in use.
  for (const Pattern* mine : {&patterns::packageHeader, &patterns::allocate, &patterns::firstThen,
                              &patterns::multiplicity, unreadDeclarationDetectors().back().detector}) {
    EXPECT_NE(std::find(all.begin(), all.end(), mine), all.end()) << mine->role();
  }
}

TEST(GraphPatterns, ExpandPiecesReplacesWholeWordsOnly) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const std::string name(kNamePiece);
  // QNAME contains NAME, so a plain search and replace would leave a stray Q before the piece. An
  // underscore or a digit counts as part of a word, which is why NAME_1 stays as it is.
  const std::vector<Case> cases = {
      {"name", "(NAME)", "(" + name + ")"},
      {"qualified name", "QNAME", name + "(?:::" + name + ")*"},
      {"chain", "CHAIN", name + R"((?:\.)" + name + ")*"},
      {"path", "PATH", name + "(?:(?:::|\\.)" + name + ")*"},
      {"type reference", "TYPEREF", std::string(kTypeRefPiece)},
      {"longer words stay", "NAMES xNAME NAME_1 QNAMEs", "NAMES xNAME NAME_1 QNAMEs"},
      {"plain text", "^\\s*abc$", "^\\s*abc$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expandPieces(c.text), c.want);
  }
}

TEST(GraphPatterns, NoPieceWordIsLeftInACompiledPattern) {
  for (const Pattern* p : PatternRegistry::global().patterns()) {
    // A word left behind would be matched as literal text, and the pattern would compile and
    // quietly find nothing. QNAME needs no entry, since it contains NAME.
    for (const char* word : {"NAME", "CHAIN", "PATH", "TYPEREF"}) {
      EXPECT_EQ(p->text().find(word), std::string::npos) << p->role() << ": " << p->text();
    }
  }
}

TEST(GraphPatterns, AllocateIsAssembledFromItsTwoPieces) {
  // The pattern written out in full, with the piece words still in it. The optional start, from
  // the visibility to the name and type of the allocation, has no capturing groups, so the two
  // ends are groups 1 and 2 whichever form is used.
  const std::string quoted =
      R"(^\s*(?:(?:public|private|protected)\s+)?(?:allocation\s+(?:NAME\s*)?(?::\s*PATH\s*)?)?allocate\s+(?:PATH\s*::>\s*)?(PATH)\s+to\s+(?:PATH\s*::>\s*)?(PATH))";
  EXPECT_EQ(patterns::allocate.text(), expandPieces(quoted));
  EXPECT_EQ(groupsOf(patterns::allocate, "allocation a : A allocate x.y to P::z;"),
            (std::vector<std::string>{"x.y", "P::z"}));
  // The name before "::>" at either end is read over and not captured.
  EXPECT_EQ(groupsOf(patterns::allocate, "allocate L::>x to M::>y"), (std::vector<std::string>{"x", "y"}));
}

TEST(GraphPatterns, NamePiece) {
  // A registry of its own keeps this test pattern out of the global one, which other tests walk.
  PatternRegistry reg;
  // A search may match anywhere in a text, so without the anchors "1Car" would pass on its "Car".
  const Pattern& name = reg.add("name", "^" + expandPieces("NAME") + "$", 0);
  struct Case {
    std::string text;
    bool want;
  };
  // Inside quotes a backslash takes the next character with it, so the quote in 'it\'s' does not
  // end the name. Outside quotes a digit may follow but not lead.
  const std::vector<Case> cases = {
      {"Car", true},
      {"_x1", true},
      {"'my part'", true},
      {R"('it\'s')", true},
      {R"('back\\slash')", true},
      {"'\xC3\xA9t\xC3\xA9 \xE2\x82\xAC'", true},  // UTF-8 inside quotes
      {"1Car", false},
      {"'unterminated", false},
      {"\xC3\xA9t\xC3\xA9", false},  // unquoted names are ASCII
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(name.matches(c.text), c.want);
  }
}

TEST(GraphPatterns, DetectorTableRowsRecogniseAndRead) {
  // For every row: a line the detector sees and the reader reads, and one
  // the detector sees but the reader refuses. The unread-declaration
  // warnings rely on exactly this split.
  struct Case {
    std::string label;
    std::string read;
    std::string refused;
    bool joined;
  };
  // The order is that of the table. Refused lines put a digit where a name must begin, except the
  // import, which lacks its semicolon.
  const std::vector<Case> cases = {
      {"part definition", "part def Car {", "part def 1Car {", false},
      {"port or interface definition", "port def P {", "port def 9P {", false},
      {"state machine", "state def S {", "state def 9S {", false},
      {"action definition", "action def A {", "action def 1A {", false},
      {"constraint definition", "constraint def C {", "constraint def 1C {", false},
      {"viewpoint", "viewpoint vp {", "viewpoint 1vp {", false},
      {"view", "view v {", "view 1v {", false},
      {"package", "package P {", "package 1P {", false},
      {"allocation", "allocate a.b to c.d;", "allocate 1a to b;", true},
      {"binding", "bind a.x = b.y;", "bind 1x = y;", true},
      {"item flow", "flow f from a.x to b.y;", "flow f from 1a to b;", true},
      {"message", "message m from a to b;", "message m from 1a to b;", false},
      {"import", "import A::*;", "import A::B", false},
      {"enum value", "enum e = 5;", "enum 1e = 5;", false},
      {"relationship", "connection c {", "connection 1c {", false},
      {"succession", "succession first a then b;", "succession first 1a then b;", false},
  };
  const std::vector<DeclarationDetector>& rows = unreadDeclarationDetectors();
  // The loop indexes both lists with i, so a difference in length has to end the test here.
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(rows[i].label, c.label);
    EXPECT_EQ(rows[i].joined, c.joined);
    EXPECT_FALSE(rows[i].hint.empty());
    EXPECT_TRUE(rows[i].detector->matches(c.read));
    EXPECT_TRUE(rows[i].reader->matches(c.read));
    EXPECT_TRUE(rows[i].detector->matches(c.refused));
    EXPECT_FALSE(rows[i].reader->matches(c.refused));
  }
}

TEST(GraphPatterns, DetectorsReaderAreTheSharedPatterns) {
  const std::vector<DeclarationDetector>& rows = unreadDeclarationDetectors();
  // The reader is compared by address: a change to one of these shared patterns then also changes
  // which lines count as unread, and the two cannot drift apart. A row inserted in the table moves
  // these numbers and the row numbers of the next test.
  EXPECT_EQ(rows[0].reader, &patterns::partDefinitionHeader);
  EXPECT_EQ(rows[7].reader, &patterns::packageHeader);
  EXPECT_EQ(rows[8].reader, &patterns::allocate);
  EXPECT_EQ(rows[14].reader, &patterns::relationshipHeader);
  EXPECT_EQ(rows[15].reader, &patterns::succession);
}

TEST(GraphPatterns, DetectorEdgeCases) {
  const std::vector<DeclarationDetector>& rows = unreadDeclarationDetectors();
  struct Case {
    std::string name;
    std::size_t row;
    std::string line;
    bool want;
  };
  // A line that no detector sees raises no warning, so these rows set where warnings begin. "port
  // def P;" has no body and is let pass, as are a viewpoint or view without a name before the
  // colon. "view -x" is seen although "-x" is no name.
  const std::vector<Case> cases = {
      {"port definition needs a brace", 1, "port def P;", false},
      {"port definition with a brace", 1, "port def P :> Q {", true},
      {"viewpoint followed by a colon", 5, "viewpoint : VP;", false},
      {"viewpoint followed by blanks only", 5, "viewpoint   ", false},
      {"viewpoint def with a name", 5, "viewpoint def vp {", true},
      {"view followed by a colon", 6, "view : V;", false},
      {"view with a quoted name", 6, "view 'my view' {", true},
      {"view with a dash", 6, "view -x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows[c.row].detector->matches(c.line), c.want);
  }
}

// Messages, imports, enum values and successions are read in any letter case, the other rows in
// lower case only.
TEST(GraphPatterns, WhichRowsIgnoreLetterCase) {
  struct Case {
    std::string upper;
    bool ignoresCase;
  };
  // The upper-case form of each row's readable line.
  const std::vector<Case> cases = {
      {"PART DEF Car {", false},          {"PORT DEF P {", false},          {"STATE DEF S {", false},
      {"ACTION DEF A {", false},          {"CONSTRAINT DEF C {", false},    {"VIEWPOINT vp {", false},
      {"VIEW v {", false},                {"PACKAGE P {", false},           {"ALLOCATE a.b TO c.d;", false},
      {"BIND a.x = b.y;", false},         {"FLOW f FROM a.x TO b.y;", false}, {"MESSAGE m FROM a TO b;", true},
      {"IMPORT A::*;", true},             {"ENUM e = 5;", true},            {"CONNECTION c {", false},
      {"SUCCESSION FIRST a THEN b;", true},
  };
  const std::vector<DeclarationDetector>& rows = unreadDeclarationDetectors();
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].label);
    // Detector and reader have to agree on letter case. If the detector alone ignored it, a
    // readable declaration in capitals would be seen, refused by the reader and reported as
    // unread.
    EXPECT_EQ(rows[i].detector->matches(cases[i].upper), cases[i].ignoresCase);
    EXPECT_EQ(rows[i].reader->matches(cases[i].upper), cases[i].ignoresCase);
  }
}

TEST(GraphPatterns, Dialect) {
  using Groups = std::optional<std::vector<std::string>>;
  struct Case {
    std::string name;
    const Pattern* pattern;
    std::string text;
    Groups want;
  };
  // Captured text is handed over as it stands in the line: the enum value keeps the blank before
  // its semicolon and the multiplicity the blanks within its brackets, so trimming is left to the
  // caller. An import with a comment behind it does not match at all. Optional parts left out give
  // empty groups, so the later groups keep their numbers: a flow without name and type still has
  // its ends in groups 3 and 4.
  const std::vector<Case> cases = {
      {"use case keeps its two words", &patterns::commonDefinitionHeader, "use case def X {",
       Groups({"use case", "X"})},
      {"analysis case keeps its two words", &patterns::commonDefinitionHeader, "analysis case def A",
       Groups({"analysis case", "A"})},
      {"a bare analysis keyword", &patterns::commonDefinitionHeader, "ANALYSIS def A", Groups({"ANALYSIS", "A"})},
      {"a vertical tab is no white space", &patterns::stateHeader, "state\vdef S", std::nullopt},
      {"a tab is white space", &patterns::stateHeader, "state\tdef S", Groups({"S"})},
      {"dot matches a lone CR kept in a line", &patterns::portInterfaceDefinitionHeader, "port def P \r{",
       Groups({"port", "P"})},
      {"import with a semicolon", &patterns::importStatement, "import A::B;", Groups({"", "A::B"})},
      {"import with a trailing comment", &patterns::importStatement, "import A::B; // c", std::nullopt},
      {"private import", &patterns::importStatement, "PRIVATE IMPORT A::*;", Groups({"PRIVATE", "A::*"})},
      {"item flow without name and type", &patterns::typedItemFlow, "flow from a.x to b.y;",
       Groups({"", "", "a.x", "b.y"})},
      {"item flow with name and type", &patterns::typedItemFlow, "flow f of P::Fuel from a.x to b.y ;",
       Groups({"f", "P::Fuel", "a.x", "b.y"})},
      {"item flow over lines", &patterns::typedItemFlow, "flow f\n from a\n to b;", Groups({"f", "", "a", "b"})},
      {"calc usage with short name and type", &patterns::calcCaseUsage, "private calc <c1> total : T::Sum;",
       Groups({"calc", "c1", "total", "T::Sum"})},
      {"calc usage at the end of the line", &patterns::calcCaseUsage, "calc total", Groups({"calc", "", "total", ""})},
      {"message with payload", &patterns::message, "message m of Data[1] from a.p to b.q;",
       Groups({"m", "Data[1]", "a.p", "b.q"})},
      {"enum value", &patterns::enumValue, "enum e : Colour = Colour::red ;", Groups({"e", "Colour::red "})},
      {"usage satisfy", &patterns::usageSatisfy, "satisfy requirement r : Reqs::R by engine.pump;",
       Groups({"r", "Reqs::R", "engine.pump"})},
      {"activity flow", &patterns::activityFlow, "succession flow of Fuel[1] from a.x to b",
       Groups({"Fuel[1]", "a.x", "b"})},
      {"activity flow without from", &patterns::activityFlow, "flow measure.reading to evaluate.reading",
       Groups({"", "measure.reading", "evaluate.reading"})},
      {"a named flow is no activity flow", &patterns::activityFlow, "flow f from a.x to b.y", std::nullopt},
      {"connect after a colon", &patterns::connect, "interface i:connect a.p to b.q;", Groups({"a.p", "b.q"})},
      {"connect is case-sensitive", &patterns::connect, "Connect a to b", std::nullopt},
      {"binding with a name", &patterns::binding, "binding b1 bind x.y = z;", Groups({"x.y", "z"})},
      {"library package", &patterns::packageHeader, "standard library package 'Base Types' {",
       Groups({"'Base Types'"})},
      {"multiplicity", &patterns::multiplicity, "Wheel[ 0..* ]", Groups({" 0..* "})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(groupsOf(*c.pattern, c.text), c.want);
  }
}

TEST(GraphPatterns, FindAllOverSharedPatterns) {
  // Joins the groups of each match with single blanks. An empty group leaves two in a row, as in
  // "m1  a b", where the message has no payload.
  auto all = [](const Pattern& p, std::string_view text) {
    std::vector<std::string> out;
    for (const PatternMatch& m : platform::findAll(p, text)) {
      std::string joined;
      for (std::size_t i = 1; i < m.groups.size(); ++i) joined += (i > 1 ? " " : "") + std::string(m.group(i));
      out.push_back(joined);
    }
    return out;
  };
  EXPECT_EQ(all(patterns::message, "message m1 from a to b; message m2 from c to d;"),
            (std::vector<std::string>{"m1  a b", "m2  c d"}));
  // The keyword has to begin a word, so the "flow" inside "overflow" is passed over and the search
  // goes on to the second one.
  EXPECT_EQ(all(patterns::shortFlow, "overflow a to b; flow c to d"), (std::vector<std::string>{"c d"}));
  // The pattern is tied to the start of the text, so the second package is not found even though
  // the search continues behind the first.
  EXPECT_EQ(all(patterns::packageHeader, "package A { package B {"), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(platform::findAll(patterns::packageHeader, "package A { package B {", 1).empty());
}

TEST(GraphPatterns, FirstThen) {
  using Groups = std::optional<std::vector<std::string>>;
  struct Case {
    std::string text;
    Groups want;
  };
  // The optional succession part may hold a name and a type, neither of which is captured, so the
  // groups are the two ends in each form. The nameless "succession first a then b" is refused here
  // but is read by the succession pattern in the last row of the detector table.
  const std::vector<Case> cases = {
      {"first a then b;", Groups({"a", "b"})},
      {"FIRST a THEN b", Groups({"a", "b"})},
      {"succession s : S first a.x then b.y", Groups({"a.x", "b.y"})},
      {"succession s first 'x y'.p then q", Groups({"'x y'.p", "q"})},
      {"then a first b", std::nullopt},
      {"succession first a then b", std::nullopt},  // "first" would be the name
      {"  first a then b", std::nullopt},           // anchored, no leading blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(groupsOf(patterns::firstThen, c.text), c.want);
  }
}

TEST(GraphPatterns, InvalidUTF8NeitherMatchesNorFails) {
  // Lines are matched byte for byte; "." and negated classes never match a
  // stray byte, so such a line may not match at all.
  const std::string line = "port def P \xFF {";
  EXPECT_FALSE(patterns::portInterfaceDefinitionHeader.matches(line));
  EXPECT_FALSE(patterns::portInterfaceDefinitionHeader.find(line));
  // The same line with a plain letter in place of the stray byte matches, so the byte alone is
  // what made the two checks above fail.
  EXPECT_TRUE(patterns::portInterfaceDefinitionHeader.matches("port def P x {"));
  // The search over a whole text has to end with an empty result here, not with an error.
  EXPECT_TRUE(platform::findAll(patterns::packageHeader, "package P \xFF {").empty());
}

TEST(GraphPatterns, FixedTables) {
  const auto& words = activityControlWords();
  EXPECT_EQ(words.size(), 2u);
  EXPECT_EQ(words.at("join"), "join");
  EXPECT_EQ(words.at("merge"), "merge");
  EXPECT_FALSE(words.contains("fork"));
  const auto& order = changeKindOrder();
  // Turns the table around, so that the list below shows the kinds in rank order. A rank outside
  // the table makes at() throw, and two kinds with the same rank leave an empty slot that fails
  // the comparison.
  std::vector<std::string> byRank(order.size());
  for (const auto& [kind, rank] : order) byRank.at(static_cast<std::size_t>(rank)) = kind;
  EXPECT_EQ(byRank, (std::vector<std::string>{"removed", "added", "renamed", "retyped", "moved", "unknown"}));
}

TEST(GraphPatterns, DetectedDeclarationsAgreeWithEachDetector) {
  // The one pass over a line finds exactly the rows whose detectors match
  // it, for lines every row sees and lines none does.
  std::vector<std::string> lines = {"",
                                    "attribute mass : Real;",
                                    "  part def Car {",
                                    "MESSAGE m FROM a TO b;",
                                    "Import A::*;",
                                    "public allocation a : A allocate x to y;",
                                    "binding b bind a.x = b.y;",
                                    "standard library package P {",
                                    "abstract constraint def C {",
                                    "Succession first a then b;",
                                    "connection c { end a; }"};
  // The labels serve as lines too: several begin with a keyword but declare nothing, which tries
  // the lines that come close to a declaration.
  for (const DeclarationDetector& row : unreadDeclarationDetectors()) lines.push_back(std::string(row.label));
  // Names that begin with a digit: the detectors see these lines although the readers refuse them.
  lines.insert(lines.end(), {"part def 1Car {", "port def 9P {", "allocate 1a to b;", "enum 1e = 5;"});
  // A line is judged by its first word before any detector is tried: every
  // row must still see its lines, whatever their white space, letter case
  // or leading word, and a character outside ASCII that folds to a letter.
  lines.insert(lines.end(), {"\tpart def Car {",
                             "\f\r item def I;",
                             "occurrence def O;",
                             "abstract part def A;",
                             "interface def I { end a; }",
                             "port\tdef P {",
                             "exhibit state s {",
                             "state def S;",
                             "abstract action def Run;",
                             "constraint def C {",
                             "viewpoint vp {",
                             "abstract view def V {",
                             "library package L {",
                             "package P {",
                             "protected allocate a to b;",
                             "allocation x allocate a to b;",
                             "bind a.x = b.y;",
                             "flow f from a.x to b.y;",
                             "Message m from a to b;",
                             "PRIVATE IMPORT X::*;",
                             "Enum e = 5;",
                             "dependency d from a to b;",
                             "SUCCESSION s first a then b;",
                             "\xC5\xBFuccession first a then b;",
                             "imp\xC3\xB6rt x;",
                             "\vpart def V;",
                             "partdef X {",
                             "part_def X {",
                             "_part def X {",
                             "attributes part def X;",
                             "successionsuccession first a then b;",
                             "abstractabstractabstract part def X;"});
  const std::vector<DeclarationDetector>& rows = unreadDeclarationDetectors();
  // Notes which rows were found at least once. A row that no line reaches would be compared on
  // misses alone and would pass whatever its detector did.
  std::vector<bool> seen(rows.size(), false);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::vector<bool> detected = detectedDeclarations(line);
    ASSERT_EQ(detected.size(), rows.size());
    bool any = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The pattern run by itself is the measure, and the single pass has to give the same answer
      // for a hit and for a miss.
      EXPECT_EQ(detected[i], rows[i].detector->matches(line)) << rows[i].label;
      // Taken from the detectors and not from detected, so that a line wrongly dropped by the
      // single pass still counts in the check of mayHoldDeclaration below.
      any = any || rows[i].detector->matches(line);
      if (detected[i]) seen[i] = true;
    }
    // A line no detector matches may be passed on; one a detector matches
    // never is skipped.
    if (any) {
      EXPECT_TRUE(mayHoldDeclaration(line));
    }
  }
  // A new row in the table needs a matching line above, or this check fails and names its label.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(seen[i]) << "no line of the table declares a " << rows[i].label;
}

}  // namespace
}  // namespace kavor::graph
