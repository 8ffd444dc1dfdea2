/*
 * Checks the text functions under the readers of a source file: reading lines, taking quotes off
 * names, stripping comments, counting braces, finding the end of a block and recognising header
 * lines. They build on each other: stripped lines keep their index, braces are counted line by
 * line, and the end of a block follows from the running count. SourceText gathers these readings
 * for one file, and its test holds its answers against those of the separate functions.
 */
#include "graph/source_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unicode.h"
#include "support/temp_dir.h"

namespace kavor::graph {
namespace {

using Lines = std::vector<std::string>;
using ::testing::StartsWith;

// There is one line more than there are line feeds, so an empty file gives one line and not none.
// A CR goes only when a line feed follows it directly: of the two in "a\r\r\nb" the second is
// dropped and the first stays.
TEST(ReadSourceLines, ReadsTheWholeFileAsLines) {
  struct Case {
    std::string name;
    std::string content;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"CR LF becomes LF", "a\r\nb\r\n", {"a", "b", ""}},
      {"final line feed gives a last empty line", "a\nb\n", {"a", "b", ""}},
      {"no final line feed", "a\nb", {"a", "b"}},
      {"empty file gives one empty line", "", {""}},
      {"a lone CR stays in its line", "a\rb\nc\r", {"a\rb", "c\r"}},
      {"CR CR LF keeps the first CR", "a\r\r\nb", {"a\r", "b"}},
      {"comments and blanks are kept", "  // x\n\t/* y */ ", {"  // x", "\t/* y */ "}},
      {"invalid UTF-8 is kept byte for byte", "a\xFF\n\xC3", {"a\xFF", "\xC3"}},
  };
  test::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tmp.write("m.sysml", c.content);
    platform::Result<Lines> lines = readSourceLines(path);
    ASSERT_TRUE(lines) << lines.error().message();
    EXPECT_EQ(*lines, c.want);
  }
}

TEST(ReadSourceLines, MissingFileIsAnErrorThatTestsAsNotExist) {
  test::TempDir tmp;
  platform::Result<Lines> lines = readSourceLines(tmp.join("absent.sysml"));
  ASSERT_FALSE(lines);
  // The message names the failed step, yet the error still tests as errNotExist, so a caller can
  // tell an absent file from other failures without reading the text.
  EXPECT_THAT(lines.error().message(), StartsWith("read source file: "));
  EXPECT_TRUE(platform::is(lines.error(), platform::errNotExist()));
}

TEST(UnquoteIdentifier, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"'my part'", "my part"},
      {R"('it\'s')", "it's"},
      {R"('a\\b')", R"(a\b)"},
      // \' is undone before \\, as the rule says: \\' reads as \' then '.
      {R"('x\\'')", R"(x\')"},
      {"'", "'"},
      {"''", ""},
      {"plain", "plain"},
      {"  'padded'  ", "padded"},
      {"'unclosed", "'unclosed"},
      {"\xC2\xA0name\xE3\x80\x80", "name"},  // Unicode white space is trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unquoteIdentifier(c.in), c.want);
  }
}

// Both :: and a dot separate parts, but only outside quotes; each part is unquoted and the
// separators stay. 'Pkg A'::'x.y'.z becomes Pkg A::x.y.z, where the dot of the name and the
// separating dot look alike, so the result can't be split back into its parts.
TEST(UnquoteQualifiedPath, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"'Pkg A'::'x.y'.z", "Pkg A::x.y.z"},
      {" A : B ", "A : B"},
      {"A::B", "A::B"},
      {"'a' :: 'b c'", "a::b c"},
      {"'x:y'::z", "x:y::z"},
      {"'a'.b:c", "a.b:c"},  // a single colon is ordinary
      {R"('it\'s'.x)", "it's.x"},
      {R"('a\'.b'.c)", "a'.b.c"},  // an escaped quote does not end the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unquoteQualifiedPath(c.in), c.want);
  }
}

// Only dots outside quotes divide the chain. Empty parts are kept, so positions stay true to the
// input: a..b gives three parts, "a." gives two, and empty input gives one empty part.
TEST(SplitFeatureChain, Table) {
  struct Case {
    std::string in;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"engine.'fuel port'.flow", {"engine", "fuel port", "flow"}},
      {"", {""}},
      {"a..b", {"a", "", "b"}},
      {" a . b ", {"a", "b"}},
      {"'a.b'.c", {"a.b", "c"}},
      {R"('x\'.y'.z)", {"x'.y", "z"}},
      {"a.", {"a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(splitFeatureChain(c.in), c.want);
  }
}

// Braces and blanks at the front are skipped, so "{ running }" gives running. A quoted name is
// taken whole, blanks included, but only if its closing quote is found; otherwise the quote counts
// as an ordinary character and the token ends at the next blank.
TEST(FirstToken, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"'my state' {", "my state"},
      {"idle;", "idle"},
      {R"('a\'b' {)", "a'b"},
      {"{ running }", "running"},
      {"on entry do x;", "on"},
      {"'unclosed name", "'unclosed"},
      {"{};", ""},
      {"", ""},
      {"s\xE3\x80\x80t", "s"},  // ideographic space separates words
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(firstToken(c.in), c.want);
  }
}

TEST(TrimStateParserStatement, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"  entry a ; ", "entry a"},
      {"x;;", "x;"},
      {"", ""},
      {";", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimStateParserStatement(c.in), c.want);
  }
}

TEST(StripStateParserLineComments, Table) {
  struct Case {
    std::string line;
    bool inside;
    std::string want;
    bool wantInside;
  };
  const std::vector<Case> cases = {
      {"a /* b */ c // d", false, "a  c ", false},
      {"x /* y", false, "x ", true},
      {"z */ w", true, " w", false},
      {"all inside", true, "", true},
      {"// only a comment", false, "", false},
      {"\"// in quotes\" x", false, "\"", false},  // quotes are not recognised
      {"a / b * c", false, "a / b * c", false},
      {"a/", false, "a/", false},
      {"/*/ still open", false, "", true},
      {"*/", true, "", false},
      {"a /**/ b /* c", false, "a  b ", true},
      {"x */ y /* z */ w // v", true, " y  w ", false},
      {"a // b /* c", false, "a ", false},
      {"p/q/*r*/s", false, "p/qs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StrippedLine s = stripStateParserLineComments(c.line, c.inside);
    EXPECT_EQ(s.text, c.want);
    EXPECT_EQ(s.insideBlockComment, c.wantInside);
  }
}

// The flag returned for one line is the starting state of the next. A line that is all comment
// comes back as an empty string and is not dropped, so an index means the same line before and
// after stripping.
TEST(StripStateParserComments, CarriesBlockCommentsAcrossLines) {
  const Lines in = {"a /* start", "inside", "end */ b", "c // tail", "/* x */ d"};
  EXPECT_EQ(stripStateParserComments(in), (Lines{"a ", "", " b", "c ", " d"}));
  EXPECT_EQ(stripStateParserComments({}), Lines{});
  EXPECT_EQ(stripStateParserComments({"/* never closed", "x", "y"}), (Lines{"", "", ""}));
}

// The three numbers are the opening braces, the closing braces and the greatest depth within the
// line, counted from 0 at its start. "}{{" goes through -1, 0 and 1, so its peak is 1; "x } y"
// falls to -1 and its peak stays 0.
TEST(CountBracesAware, Table) {
  struct Case {
    std::string line;
    BraceCount want;
  };
  const std::vector<Case> cases = {
      {R"(part a { doc /* { */ "}" })", {1, 1, 1}},
      {"a { // }", {1, 0, 1}},
      {R"(a { "x {)", {1, 0, 1}},  // an unclosed quote ends the scan
      {R"('a{' { '\'}' })", {1, 1, 1}},
      {R"("a\"{" {)", {1, 0, 1}},
      {"a /* { ", {0, 0, 0}},  // an unclosed block comment ends the scan
      {"{{}}}", {2, 3, 2}},
      {"{}{}{", {3, 2, 1}},  // the peak is the most open at once
      {"}{{", {2, 1, 1}},
      {"", {0, 0, 0}},
      // Lines without a brace count none, whatever they hold.
      {R"(attribute a : "x" // y)", {0, 0, 0}},
      {"'unclosed /* and on", {0, 0, 0}},
      {"  connect a.b to c.d;", {0, 0, 0}},
      {"x } y", {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(countBracesAware(c.line), c.want);
  }
}

TEST(BraceDelta, SumsOverLines) {
  EXPECT_EQ(braceDelta({"a {", "b { }", "// }", "}"}), 0);
  EXPECT_EQ(braceDelta({"a {", "{"}), 2);
  EXPECT_EQ(braceDelta({"}", "\"{\""}), -1);
  EXPECT_EQ(braceDelta({}), 0);
}

// A block ends on the first line by which an opening brace has been seen and the depth is back at
// 0 after the whole line. For "}", "a {" the depth goes -1, 0, so the second line ends it. Without
// such a line the block runs to the end.
TEST(CollectBlockLines, Table) {
  struct Case {
    std::string name;
    Lines lines;
    std::size_t start;
    Lines want;
    // Index of the block's last line in the input; with a start past the end it is the start
    // itself, and no lines are returned.
    std::size_t wantLast;
  };
  const std::vector<Case> cases = {
      {"one block", {"state s {", "entry a;", "}", "after"}, 0, {"state s {", "entry a;", "}"}, 2},
      {"no brace runs to the end", {"state s;", "x", "y"}, 0, {"state s;", "x", "y"}, 2},
      {"lines before the brace belong to it", {"state s", "", "{", "}", "z"}, 0, {"state s", "", "{", "}"}, 3},
      {"one line", {"a { }", "b"}, 0, {"a { }"}, 0},
      {"nested", {"a {", "b {", "}", "}", "c"}, 0, {"a {", "b {", "}", "}"}, 3},
      {"from the middle", {"x", "a {", "}", "c"}, 1, {"a {", "}"}, 2},
      {"a line that closes and opens ends it", {"} a {", "}"}, 0, {"} a {"}, 0},
      // The depth counts the closing brace before the first opening one.
      {"closing before any opening counts", {"}", "a {", "}", "x"}, 0, {"}", "a {"}, 1},
      {"start beyond the last line", {"a", "b"}, 5, {}, 5},
      {"start at the end", {"a"}, 1, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockLines b = collectBlockLines(c.lines, c.start);
    EXPECT_EQ(b.lines, c.want);
    EXPECT_EQ(b.last, c.wantLast);
  }
}

// A header needs the lower-case keyword and its opening brace on the same line. The name ends
// before a specialization, as in L :> X, and is empty whenever isHeader is false.
TEST(PackageNameFromHeader, Table) {
  struct Case {
    std::string line;
    std::string name;
    bool isHeader;
  };
  const std::vector<Case> cases = {
      {"standard library package 'Base Types' {", "Base Types", true},
      {"package P;", "", false},
      {"package P {", "P", true},
      {"library package L :> X {", "L", true},
      {"  package Q", "", false},
      {"package ''{", "", false},  // an empty name is no header
      {"Package P {", "", false},
  };
  // Read again in any order, as the readers of one file each do, and
  // among more header lines than are kept, a line gives what it gave.
  std::vector<Case> order = cases;
  // The cases go in forwards, then backwards, and the loop below puts twelve new names between
  // repeated cases. An answer remembered for another line would show up as a wrong name.
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) order.push_back(*it);
  for (int k = 0; k < 12; ++k) {
    order.push_back({"package P" + std::to_string(k) + " {", "P" + std::to_string(k), true});
    order.push_back(cases[static_cast<std::size_t>(k) % cases.size()]);
  }
  order.push_back({"package " + std::string(300, 'x') + " {", std::string(300, 'x'), true});
  order.push_back(order.back());
  for (const Case& c : order) {
    SCOPED_TRACE(c.line);
    PackageHeader h = packageNameFromHeader(c.line);
    EXPECT_EQ(h.name, c.name);
    EXPECT_EQ(h.isHeader, c.isHeader);
  }
}

// A header starts with a relationship keyword, has neither semicolon nor brace, and the next line
// that isn't blank is an opening brace. A capital keyword is accepted but gives no name, so
// callers must test isHeader and not whether the name is empty.
TEST(LooksLikeUnparsedRelationshipBlock, Table) {
  struct Case {
    std::string name;
    Lines lines;
    std::size_t index;
    std::string wantName;
    bool want;
  };
  const std::vector<Case> cases = {
      {"brace after a blank line", {"connection c : C", "", "{", "}"}, 0, "c", true},
      {"capital keyword gives no name", {"Connection c", "{"}, 0, "", true},
      {"dependency with a quoted name", {"  dependency 'd 1' from a to b", "  {"}, 0, "d 1", true},
      {"def form", {"connection def L", "{"}, 0, "L", true},
      {"header with a semicolon", {"connection c;", "{"}, 0, "", false},
      {"header with a brace", {"connection c {", "}"}, 0, "", false},
      {"next non-blank line is no brace", {"connection c", "", "end a;", "{"}, 0, "", false},
      {"no following line", {"connection c"}, 0, "", false},
      {"only blank lines follow", {"connection c", " ", "\t"}, 0, "", false},
      {"other keyword", {"part c", "{"}, 0, "", false},
      {"keyword alone", {"connection", "{"}, 0, "", false},
      {"index beyond the lines", {"connection c", "{"}, 7, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelationshipBlockHeader h = looksLikeUnparsedRelationshipBlock(c.lines, c.index);
    EXPECT_EQ(h.name, c.wantName);
    EXPECT_EQ(h.isHeader, c.want);
  }
}

// Anything that isn't a dependency is called a connection, even an empty line. The function names
// the kind of a known relationship; it does not tell whether the line is one.
TEST(RelationshipKeyword, Table) {
  struct Case {
    std::string line;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"  Dependency x", "dependency"},
      {"dependency a to b;", "dependency"},
      {"connection c", "connection"},
      {"dependency", "connection"},  // the keyword needs a blank after it
      {"", "connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(relationshipKeyword(c.line), c.want);
  }
}

// False means that the word is not there; true means only that a closer look is needed. A byte
// outside ASCII gives true by itself, because some such characters fold to ASCII letters.
TEST(MayHoldCaseless, Table) {
  struct Case {
    std::string text;
    std::string word;
    bool want;
  };
  const std::vector<Case> cases = {
      {"message m from a to b;", "message", true},
      {"  MESSAGE m", "message", true},
      {"Message", "message", true},
      {"messag", "message", false},
      {"attribute mass : Real;", "message", false},
      {"me\xC5\xBFsage", "message", true},  // a long s folds to s
      {"", "enum", false},
      {"x enu", "enum", false},
      {"eNuM e = 1;", "enum", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mayHoldCaseless(c.text, c.word), c.want);
  }
  // Texts are read eight bytes at a time: the word, in either case, and a
  // byte outside ASCII are found at every place, across and at the ends of
  // those blocks, and a word cut off by the end of the text is not.
  const std::string filler = "attribute x : Real; part p : T;";
  // Sizes up to 26 with the word put in at each place make it cross the borders at 8, 16 and 24 in
  // every way it can. A plain lower-case search gives the expected value, except for the two-byte
  // é, which must give true although no enum is there.
  for (std::size_t size = 0; size <= 26; ++size) {
    const std::string base = filler.substr(0, size);
    for (std::size_t at = 0; at <= size; ++at) {
      for (const std::string word : {"enum", "ENUM", "eNu", "\xC3\xA9"}) {
        const std::string text = base.substr(0, at) + word + base.substr(at);
        SCOPED_TRACE(text);
        const bool want = platform::lowerASCII(text).find("enum") != std::string::npos ||
                          word.front() == '\xC3';
        EXPECT_EQ(mayHoldCaseless(text, "enum"), want);
      }
    }
    EXPECT_FALSE(mayHoldCaseless(base, "enum")) << base;
  }
}

// The blank at the end of the prefix counts, so "flow" and "flows a" don't match "flow ". The text
// is not trimmed, which is why a leading tab fails.
TEST(StartsWithCaseless, Table) {
  struct Case {
    std::string text;
    std::string prefix;
    bool want;
  };
  const std::vector<Case> cases = {
      {"Flow a to b;", "flow ", true},     {"FLOW a", "flow ", true},   {"flow", "flow ", false},
      {"flows a", "flow ", false},         {"", "flow ", false},        {"x", "", true},
      {"SATISFY Requirement r", "satisfy requirement ", true},         {"\tflow a", "flow ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(startsWithCaseless(c.text, c.prefix), c.want);
  }
}

TEST(SourceText, ReadsAsTheSingleLineReadersDo) {
  // One reading of a file's text answers each question as the reader of
  // that question does on its own, at every line, however the text is
  // broken into lines.
  struct Case {
    std::string name;
    std::string text;
    Lines wantStripped;
    std::vector<std::size_t> wantBlockLast;  // of the block starting at each line
  };
  const std::vector<Case> cases = {
      {"LF", "package P {\n  part a { }\n}\n", {"package P {", "  part a { }", "}", ""}, {2, 1, 3, 3}},
      {"CR LF", "package P {\r\n  part a;\r\n}\r\n", {"package P {", "  part a;", "}", ""}, {2, 3, 3, 3}},
      {"no final line feed", "a {\nb }", {"a {", "b }"}, {1, 1}},
      {"comments hide braces", "a { // }\n/* } {\n } */ }\nc", {"a { ", "", " }", "c"}, {2, 3, 3, 3}},
      {"quoted braces do not count", "a { x = \"}\";\n  y = '{';\n}", {"a { x = \"}\";", "  y = '{';", "}"},
       {2, 2, 2}},
      {"a block that never closes runs to the end", "a {\n{\n}", {"a {", "{", "}"}, {2, 2, 2}},
      {"empty text", "", {""}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines lines = platform::splitLines(c.text);
    const SourceText text(lines);
    // The same address means no copy: the vector must outlive the SourceText made from it.
    EXPECT_EQ(&text.lines(), &lines);
    const Lines& stripped = text.stripped();
    EXPECT_EQ(stripped, c.wantStripped);
    EXPECT_EQ(stripped, stripStateParserComments(lines));
    ASSERT_EQ(c.wantBlockLast.size(), stripped.size());
    for (std::size_t i = 0; i < stripped.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(text.braces(i), countBracesAware(stripped[i]));
      EXPECT_EQ(text.trimmed(i), platform::trimSpace(stripped[i]));
      EXPECT_EQ(text.blockLast(i), c.wantBlockLast[i]);
      EXPECT_EQ(text.blockLast(i), blockLast(stripped, i));
      const BlockLines block = text.block(i);
      const BlockLines alone = collectBlockLines(stripped, i);
      EXPECT_EQ(block.lines, alone.lines);
      EXPECT_EQ(block.last, alone.last);
      for (std::size_t j = i; j < stripped.size(); ++j) {
        // Both i and j belong to the range, so the end iterator of the copied slice is one past j.
        EXPECT_EQ(text.braceDelta(i, j), braceDelta(Lines(stripped.begin() + std::ptrdiff_t(i),
                                                          stripped.begin() + std::ptrdiff_t(j) + 1)));
      }
    }
    EXPECT_EQ(text.block(stripped.size() + 1).lines, Lines{});
  }
}

TEST(SourceText, MakesEachSharedReadingOnce) {
  const Lines lines = {"a", "b"};
  const SourceText text(lines);
  struct Count {
    std::size_t lines = 0;
  };
  struct Other {
    std::string first;
  };
  int made = 0;
  auto count = [&] {
    ++made;
    return Count{text.lines().size()};
  };
  const Count& first = text.shared<Count>(count);
  const Count& again = text.shared<Count>(count);
  // Equal addresses show that the second call hands out the stored object and not an equal copy.
  // Results are kept by type, so asking for Other further down leaves Count alone.
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(first.lines, 2u);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(text.shared<Other>([&] { return Other{text.lines().front()}; }).first, "a");
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace kavor::graph
