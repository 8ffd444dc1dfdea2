/*
 * Checks the source-editing helpers from the outside, by return value and error text. Most tests
 * loop over a table of cases, with a trace naming the failing row, and one compares randomly built
 * edit sets with a simple reference result. Positions are pairs of line and character counted from
 * zero, with characters in UTF-16 units, while the results are byte offsets or whole texts. The
 * path test alone touches the disk: it builds two temporary directories and a symlink before it
 * creates the project that the paths are judged against.
 */
#include "server/handlers/source_edits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "server/handlers/project.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::TempDir;

TEST(LspPositionOffset, Table) {
  struct Case {
    const char* text;
    // Signed, so that the table can pass negative positions and expect an error for them.
    std::int64_t line, character;
    long want;  // -1: error containing wantError
    const char* wantError;
  };
  // The four-byte emoji takes two UTF-16 units, so character 2 is byte 4 and character 1 falls
  // inside the pair, which is an error. The two-byte é is one unit, so character 1 is byte 2. A CR
  // counts as an ordinary character of its line: in "ab\r\ncd" character 3 is still valid, but 4
  // would step over the LF.
  const Case cases[] = {
      {"ab\ncd\n", 0, 0, 0, ""},
      {"ab\ncd\n", 0, 2, 2, ""},                 // end of line, before LF
      {"ab\ncd\n", 0, 3, -1, "character 3 is outside line 0"},
      {"ab\r\ncd", 0, 3, 3, ""},                 // after the CR, before LF
      {"ab\r\ncd", 0, 4, -1, "outside line 0"},
      {"ab\ncd\n", 2, 0, 6, ""},                 // empty line after the final LF
      {"ab\ncd\n", 3, 0, -1, "line 3 is outside the document"},
      {"ab\ncd", 1, 2, 5, ""},                   // end of text without LF
      {"\xF0\x9F\x98\x80x", 0, 1, -1, "character splits a UTF-16 surrogate pair"},
      {"\xF0\x9F\x98\x80x", 0, 2, 4, ""},
      {"\xC3\xA9x", 0, 1, 2, ""},
      {"a\xFFz", 0, 2, -1, "source is not valid UTF-8"},
      {"ab", -1, 0, -1, "negative source position"},
      {"ab", 0, -1, -1, "negative source position"},
      {"", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.line << ":" << c.character);
    auto got = lspPositionOffset(c.text, {c.line, c.character});
    if (c.want < 0) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find(c.wantError), std::string::npos) << got.error().message();
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, static_cast<std::size_t>(c.want));
    }
  }
}

SourceTextEdit edit(std::int64_t sl, std::int64_t sc, std::int64_t el, std::int64_t ec, std::string text,
                    std::optional<std::string> expected = std::nullopt) {
  return SourceTextEdit{{{sl, sc}, {el, ec}}, std::move(text), std::move(expected)};
}

TEST(ApplySourceEdits, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<SourceTextEdit> edits;
    // Not compared when wantError is set, so the failing rows leave it empty.
    std::string want;
    const char* wantError;  // non-null: the error text contains it
    // Whether the error must also be recognised by asStaleRange; checked only for failing rows.
    bool stale = false;
  };
  const Case cases[] = {
      {"replace", "part def Vehicle;\n", {edit(0, 9, 0, 16, "Car", "Vehicle")}, "part def Car;\n", nullptr},
      {"touching ranges", "0123456789abcdef", {edit(0, 0, 0, 10, "A"), edit(0, 10, 0, 12, "B")}, "AB" "cdef", nullptr},
      {"insertion at start of replaced range",
       "abcdef",
       {edit(0, 2, 0, 4, "XY", "cd"), edit(0, 2, 0, 2, "ins", "")},
       "abinsXYef",
       nullptr},
      {"two insertions keep request order", "ab", {edit(0, 1, 0, 1, "1", ""), edit(0, 1, 0, 1, "2", "")}, "a12b", nullptr},
      {"overlap", "abcdef", {edit(0, 1, 0, 3, "x"), edit(0, 2, 0, 4, "y")}, "", "overlapping edits are not allowed"},
      {"same start non-empty", "abcdef", {edit(0, 1, 0, 3, "x"), edit(0, 1, 0, 2, "y")}, "",
       "overlapping edits are not allowed"},
      {"identical non-empty ranges", "abcdef", {edit(0, 1, 0, 3, "x"), edit(0, 1, 0, 3, "y")}, "",
       "overlapping edits are not allowed"},
      {"end before start", "abcdef", {edit(0, 3, 0, 1, "x")}, "", "edit end precedes start"},
      {"expectation differs", "a\nbcd\n", {edit(1, 0, 1, 2, "x", "zz")}, "",
       "the text this change was about is not what the file holds any more, at line 2", true},
      {"position past end with expectation", "a\n", {edit(5, 0, 5, 0, "x", "")}, "", "at line 6", true},
      {"position past end without expectation", "a\n", {edit(5, 0, 5, 0, "x")}, "", "line 5 is outside the document"},
      {"CRLF expectation against LF file", "a\nb\n", {edit(0, 0, 1, 1, "z", "a\r\nb")}, "z\n", nullptr},
      {"LF expectation against CRLF file", "a\r\nb\r\n", {edit(0, 0, 1, 1, "z", "a\nb")}, "z\r\n", nullptr},
      {"offsets refer to the input", "abc\ndef\n", {edit(0, 0, 0, 3, "LONGER"), edit(1, 0, 1, 3, "X", "def")},
       "LONGER\nX\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = applySourceEdits(c.text, c.edits);
    if (c.wantError) {
      ASSERT_FALSE(got) << *got;
      EXPECT_NE(got.error().message().find(c.wantError), std::string::npos) << got.error().message();
      // Equality rather than a plain truth check, so an ordinary error wrongly marked stale fails
      // as well.
      EXPECT_EQ(asStaleRange(got.error()) != nullptr, c.stale);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Random non-overlapping edit sets give the same text as applying them one
// at a time from the end, with positions found by a plain scan.
TEST(ApplySourceEdits, MatchesNaiveReference) {
  // The fixed seed makes the generated texts and picks the same on each run, so a reported round
  // number can be replayed.
  std::mt19937 rng(7);
  // The entries are one, two and four bytes long, which makes byte offsets and UTF-16 counts drift
  // apart. CR LF is a single entry, so no edit boundary falls between the two.
  const std::string alphabet[] = {"a", "b", "\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "\r\n", " "};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 60);
    std::vector<std::size_t> bounds{0};  // code point boundaries
    for (int i = 0; i < n; ++i) {
      text += alphabet[rng() % 7];
      bounds.push_back(text.size());
    }
    // Choose sorted, non-overlapping boundary pairs.
    std::vector<std::size_t> picks;
    // Bounds rise strictly because no alphabet entry is empty. The picks are therefore distinct,
    // and pairing neighbours gives non-empty ranges that neither overlap nor touch.
    for (std::size_t b : bounds) {
      if (rng() % 3 == 0) picks.push_back(b);
    }
    // An odd last pick has no partner. This also turns a single pick from an empty text into no
    // edits at all.
    if (picks.size() % 2) picks.pop_back();
    auto position = [&](std::size_t offset) {
      SourcePosition p;
      std::size_t lineStart = 0;
      for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
          ++p.line;
          lineStart = i + 1;
        }
      }
      std::int64_t units = 0;
      for (std::size_t i = lineStart; i < offset; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) add nothing; a lead byte of 0xF0 or above starts a
        // character needing two units. For é followed by the emoji, six bytes give 1 + 2 = 3
        // units.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
      }
      p.character = units;
      return p;
    };
    std::vector<SourceTextEdit> edits;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t i = 0; i < picks.size(); i += 2) {
      // `i` steps by two, so the replacements are "<0>", "<2>", "<4>"; the reference loop rebuilds
      // the same labels as 2 * i from the span index.
      std::string repl = "<" + std::to_string(i) + ">";
      edits.push_back(SourceTextEdit{{position(picks[i]), position(picks[i + 1])}, repl,
                                     text.substr(picks[i], picks[i + 1] - picks[i])});
      spans.push_back({picks[i], picks[i + 1]});
    }
    // Only the edits are shuffled. The spans stay sorted for the reference, so the result must not
    // depend on request order.
    std::shuffle(edits.begin(), edits.end(), rng);
    std::string want = text;
    // Going from the last span to the first keeps the earlier offsets valid, since each
    // replacement may change the length. Testing before decrementing lets the unsigned index stop
    // at zero and skips an empty list.
    for (std::size_t i = spans.size(); i-- > 0;) {
      want.replace(spans[i].first, spans[i].second - spans[i].first, "<" + std::to_string(2 * i) + ">");
    }
    auto got = applySourceEdits(text, edits);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(*got, want) << "round " << round;
  }
}

TEST(SourceDigest, CaseBlindComparison) {
  std::string d = sourceDigest("");
  EXPECT_EQ(d, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string upper = d;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(sameDigest(d, upper));
  EXPECT_FALSE(sameDigest(d, ""));
}

// Resolving "a/.." makes the first pair equal, while a difference in letter case alone keeps two
// paths apart.
TEST(SamePath, CaseSensitiveAfterCleaning) {
  EXPECT_TRUE(samePath("/m/a/../b.sysml", "/m/b.sysml"));
  EXPECT_FALSE(samePath("/m/B.sysml", "/m/b.sysml"));
}

TEST(SysMLIdentifier, Table) {
  EXPECT_TRUE(sysMLIdentifier("Vehicle_2"));
  EXPECT_TRUE(sysMLIdentifier("_x"));
  EXPECT_FALSE(sysMLIdentifier("2x"));
  EXPECT_FALSE(sysMLIdentifier(""));
  EXPECT_FALSE(sysMLIdentifier("a-b"));
}

TEST(ResolveEditableSourcePath, Table) {
  TempDir root;
  TempDir outside;
  root.write("m/vehicle.sysml", "package P;\n");
  root.write("m/VEHICLE.SYSML", "package P;\n");
  root.write("m/other.kerml", "");
  root.write("m/vehicle.sysml.bak", "");
  root.mkdir("m/dir.sysml");
  outside.write("o.sysml", "package O;\n");
  // Paths through this link look as if they lie under the root but lead to the other directory, so
  // a comparison of path text alone would accept them.
  ASSERT_EQ(::symlink(outside.path().c_str(), root.join("link").c_str()), 0);
  Project project(root.path());

  struct Case {
    std::string target;
    int status;  // 0: accepted
    std::string code;
    std::string message;
  };
  // "link/new.sysml" names no existing file yet expects 403 rather than 404, so being outside the
  // project takes precedence over being missing. A directory with the right extension is answered
  // like a missing file. The upper-case name shows that the extension is matched without regard to
  // case.
  const std::vector<Case> cases = {
      {root.join("m/vehicle.sysml"), 0, "", ""},
      {"file://" + root.join("m/vehicle.sysml"), 0, "", ""},
      {root.join("m/VEHICLE.SYSML"), 0, "", ""},
      {"", 400, "invalid_file", "a valid file is required"},
      {"   ", 400, "invalid_file", "a valid file is required"},
      {"http://example.com/a.sysml", 400, "invalid_file", "a valid file is required"},
      {"file://otherhost/m/a.sysml", 400, "invalid_file", "a valid file is required"},
      {root.join("m/other.kerml"), 400, "invalid_file", "only .sysml sources are editable"},
      {root.join("m/vehicle.sysml.bak"), 400, "invalid_file", "only .sysml sources are editable"},
      {outside.join("o.sysml"), 403, "outside_project", "source is outside the active project"},
      {root.path() + "/../x.sysml", 403, "outside_project", "source is outside the active project"},
      {root.join("link/o.sysml"), 403, "outside_project", "source is outside the active project"},
      {root.join("link/new.sysml"), 403, "outside_project", "source is outside the active project"},
      {root.join("m/missing.sysml"), 404, "source_not_found", "source file does not exist"},
      {root.join("m/dir.sysml"), 404, "source_not_found", "source file does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string out;
    // An empty result means accepted, with the resolved path in `out`. Passing true demands that
    // the file exists, which the 404 rows depend on.
    auto refusal = resolveEditableSourcePath(&project, c.target, true, out);
    if (c.status == 0) {
      EXPECT_FALSE(refusal) << refusal->message;
      EXPECT_TRUE(out.starts_with(root.path())) << out;
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->httpStatus, c.status);
    EXPECT_EQ(refusal->status, c.code);
    // Only the beginning is compared, so a message may carry further detail after the expected
    // text.
    EXPECT_TRUE(refusal->message.starts_with(c.message)) << refusal->message;
  }
  std::string out;
  // The path names a file that exists and was accepted above, so the null project alone causes
  // this refusal.
  auto none = resolveEditableSourcePath(nullptr, root.join("m/vehicle.sysml"), true, out);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message, "there is no active project, so no source can be written");
  // A file that may be new is accepted when it does not exist.
  EXPECT_FALSE(resolveEditableSourcePath(&project, root.join("m/new.sysml"), false, out));
}

}  // namespace
}  // namespace kavor::handlers
