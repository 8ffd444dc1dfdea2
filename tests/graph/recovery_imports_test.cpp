/*
 * Exercises import recovery at three levels: the whole pass on written files, the package index it
 * resolves targets with, and the scan that finds where one statement starts and ends. The table
 * cases go through runRecoveryCases and compare graph records. The index and read-ahead tests call
 * the functions directly, with CountingFiles standing between them and the host so that reads,
 * listings and failures can be observed. Temporary folders keep each test's files apart, and
 * expected paths are built from the folder's own path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "graph/import_index.h"
#include "graph/mapper.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "recovery_harness.h"
#include "support/temp_dir.h"

namespace kavor::graph::testing {
namespace {

// Naming the one pass keeps the others from running, so the records seen in these cases come from
// import recovery alone.
const std::vector<std::string> kImports = {"normalizeImportsFromSource"};

TEST(ImportsPass, Statements) {
  // Targets are looked up from the owner outwards: with A::Q declared in another file, "import
  // Q::*" inside A gives A::Q, and with a top-level Q it gives Q. When neither exists the name is
  // kept as written and no target file is set. A membership import such as Q::R takes the file of
  // the package Q, although no R is declared there. Forbidden fragments pin down what must stay
  // absent, since an expected fragment says nothing about the keys it leaves out.
  runRecoveryCases({
      {.name = "wildcard import of a package nested in the owner",
       .source = "package A {\n    import Q::*;\n}\n",
       .files = {{"lib.sysml", "package A {\n  package Q {\n  }\n}\n"}},
       .passes = kImports,
       .expected = json(R"({"imports": [{"ownerFqn": "A", "targetFqn": "A::Q", "targetFile": "${dir}/lib.sysml",
                            "wildcard": true, "kind": "namespace", "visibility": "private",
                            "visibilityImplicit": true, "line": 2, "startColumn": 5, "endColumn": 17,
                            "sourceText": "import Q::*;", "file": "${dir}/main.sysml"}]})")},
      {.name = "wildcard import of a top-level package",
       .source = "package A {\n    import Q::*;\n}\n",
       .files = {{"q.sysml", "package Q {\n}\n"}},
       .passes = kImports,
       .expected = json(R"({"imports": [{"targetFqn": "Q", "targetFile": "${dir}/q.sysml"}]})"),
       .forbidden = json(R"({"imports": [{"recursive": true}]})")},
      {.name = "nothing declared: the target as written",
       .source = "package A {\n    import Q::*;\n}\n",
       .passes = kImports,
       .expected = json(R"({"imports": [{"ownerFqn": "A", "targetFqn": "Q", "kind": "namespace"}]})"),
       .forbidden = json(R"({"imports": [{"targetFile": "${dir}/main.sysml"}]})")},
      {.name = "public recursive import",
       .source = "package A {\n    public import Q::**;\n}\n",
       .passes = kImports,
       .expected = json(R"({"imports": [{"visibility": "public", "wildcard": true, "recursive": true,
                            "kind": "namespace", "endColumn": 25}]})"),
       .forbidden = json(R"({"imports": [{"visibilityImplicit": true}]})")},
      {.name = "membership import through the package that holds it",
       .source = "package A {\n    import Q::R;\n}\n",
       .files = {{"q.sysml", "package Q {\n}\n"}},
       .passes = kImports,
       .expected = json(R"({"imports": [{"targetFqn": "Q::R", "targetFile": "${dir}/q.sysml",
                            "kind": "membership"}]})")},
      {.name = "the enclosing package alone never resolves a membership import",
       .source = "package A {\n    import R;\n}\n",
       .passes = kImports,
       .expected = json(R"({"imports": [{"targetFqn": "R", "kind": "membership"}]})"),
       .forbidden = json(R"({"imports": [{"targetFqn": "A::R"}]})")},
      {.name = "keywords in any case; one statement per line only",
       .source = "package A {\n    IMPORT Q::*;\n    import B::*; import C::*;\n    import D::*; part x;\n}\n",
       .passes = kImports,
       .expected = json(R"({"imports": [{"targetFqn": "Q", "line": 2}]})"),
       .forbidden = json(R"({"imports": [{"line": 3}, {"line": 4}]})")},
      {.name = "a body closed two lines below, past a brace in a quoted name",
       .source = "package A {\n    import Q {\n        'odd}name';\n    }\n}\n",
       .passes = kImports,
       .expected = json(R"({"imports": [{"line": 2, "endLine": 4, "startColumn": 5, "endColumn": 6,
                            "sourceText": "import Q {"}]})")},
      {.name = "an unclosed quote before the end: no place, still recorded",
       .source = "package A {\n    import 'Q::*;\n}\n",
       .passes = kImports,
       .expected = json(R"({"imports": [{"ownerFqn": "A", "targetFqn": "'Q"}]})"),
       .forbidden = json(R"({"imports": [{"line": 2}, {"sourceText": "import 'Q::*;"}]})")},
      {.name = "outside every package nothing is recorded",
       .source = "import Q::*;\npackage A {\n}\n",
       .passes = kImports,
       .forbidden = json(R"({"imports": [{"targetFqn": "Q"}]})")},
      {.name = "a commented-out import is not read",
       .source = "package A {\n    // import Q::*;\n    /* import R::*; */\n}\n",
       .passes = kImports,
       .forbidden = json(R"({"imports": [{"ownerFqn": "A"}]})")},
      {.name = "the first file in walk order declares the target",
       .source = "package A {\n    import Q::*;\n}\n",
       .files = {{"b/q.sysml", "package Q {\n}\n"}, {"a/q.kerml", "package Q {\n}\n"}},
       .passes = kImports,
       .expected = json(R"({"imports": [{"targetFile": "${dir}/a/q.kerml"}]})")},
      {.name = "tool folders are not indexed",
       .source = "package A {\n    import B::*;\n    import O::*;\n    import N::*;\n    import G::*;\n}\n",
       .files = {{"Build/b.sysml", "package B {\n}\n"},
                 {"OUT/o.sysml", "package O {\n}\n"},
                 {"node_modules/n.sysml", "package N {\n}\n"},
                 {".git/g.sysml", "package G {\n}\n"}},
       .passes = kImports,
       .forbidden = json(R"({"imports": [{"targetFqn": "B", "targetFile": "${dir}/Build/b.sysml"},
                             {"targetFqn": "O", "targetFile": "${dir}/OUT/o.sysml"},
                             {"targetFqn": "N", "targetFile": "${dir}/node_modules/n.sysml"},
                             {"targetFqn": "G", "targetFile": "${dir}/.git/g.sysml"}]})")},
      {.name = "a source folder named build is not indexed, a library inside it is",
       .source = "package A {\n    import Q::*;\n    import Lib::*;\n}\n",
       .files = {{"build/q.sysml", "package Q {\n}\n"},
                 {"build/sysml.library/lib.sysml", "package Lib {\n}\n"}},
       .sourcePath = "build/main.sysml",
       .passes = kImports,
       .expected = json(R"({"imports": [{"targetFqn": "Lib", "targetFile": "${dir}/build/sysml.library/lib.sysml"},
                            {"targetFqn": "Q", "line": 2}]})"),
       .forbidden = json(R"({"imports": [{"targetFile": "${dir}/build/q.sysml"}]})")},
  });
}

// The host file system, with every read and listing counted and chosen
// paths made to fail (tests may run as root, where permissions do not).
struct CountingFiles {
  // Counted by the exact path asked for, so one file reached by two paths would show as two
  // entries.
  std::map<std::string, int> reads;
  int listings = 0;
  // Compared with the full path passed to the reader; while empty, no written file is refused.
  std::string failingFile;
  std::string failingFolder;

  // The functions capture this object by pointer, so it must outlive the file system it returns.
  // In exchange, counts add up over several calls of files(), and a failing path may be set before
  // or after the call.
  ImportFileSystem files() {
    // Starting from the host's file system keeps its remaining members, among them the stamp that
    // decides whether a file is read again.
    ImportFileSystem fs = hostImportFileSystem();
    fs.list = [this](const std::string& folder) -> std::optional<std::vector<ImportFileSystem::Entry>> {
      // Counted before the failure check, so a refused listing counts as well.
      ++listings;
      if (folder == failingFolder) return std::nullopt;
      return hostImportFileSystem().list(folder);
    };
    fs.readLines = [this](const std::string& path) -> platform::Result<std::vector<std::string>> {
      // A refused read is counted too, because the count rises before the path is compared.
      ++reads[path];
      if (path == failingFile) return platform::fail("read source file: refused by the test");
      return hostImportFileSystem().readLines(path);
    };
    return fs;
  }
};

// The index maps a package's qualified name to the file declaring it. "package Inner" inside A is
// entered as A::Inner, while "package B;" has no body and is not entered.
TEST(ImportPackageIndex, ALinkLoopIsNotFollowedAndEachFileIsReadOnce) {
  test::TempDir tmp;
  tmp.write("src/a.sysml", "package A {\n  package Inner {\n  }\n}\n");
  tmp.write("src/b.sysml", "package B;\npackage C {\n}\n");
  // The link's target is relative to the folder holding the link, so src/a leads back to src
  // itself. Following it would reach a.sysml again as src/a/a.sysml, and so on without end.
  std::filesystem::create_directory_symlink(".", tmp.join("src/a"));
  CountingFiles counting;
  ImportPackageIndex index = buildImportPackageIndex(tmp.join("src/a.sysml"), counting.files());
  EXPECT_EQ(index, (ImportPackageIndex{{"A", tmp.join("src/a.sysml")},
                                       {"A::Inner", tmp.join("src/a.sysml")},
                                       {"C", tmp.join("src/b.sysml")}}));
  // Comparing the whole map checks both things at once: a second read would raise a count, and a
  // read through the link would add a path.
  EXPECT_EQ(counting.reads, (std::map<std::string, int>{{tmp.join("src/a.sysml"), 1}, {tmp.join("src/b.sysml"), 1}}));
}

// Every file graph of a file with imports walks the same folders: a file is
// read again only once its stamp has changed, and without stamps always.
TEST(ImportPackageIndex, AFileIsReadAgainOnlyOnceItHasChanged) {
  test::TempDir tmp;
  tmp.write("src/a.sysml", "package A {\n}\n");
  tmp.write("src/b.sysml", "package B {\n}\n");
  const std::string a = tmp.join("src/a.sysml");
  const std::string b = tmp.join("src/b.sysml");
  CountingFiles counting;
  ImportPackageIndex first = buildImportPackageIndex(a, counting.files());
  // A fresh file system object is passed, yet the counts stay at 1: what was read is remembered
  // between calls, not inside the object.
  ImportPackageIndex second = buildImportPackageIndex(a, counting.files());
  EXPECT_EQ(second, first);
  EXPECT_EQ(counting.reads, (std::map<std::string, int>{{a, 1}, {b, 1}}));

  // The text grows from 14 to 20 bytes, so the stamp differs even if both writes fall within one
  // tick of the file clock. Only b is read again, and its old package name must leave the index.
  tmp.write("src/b.sysml", "package Changed {\n}\n");  // another size, whatever the clock
  ImportPackageIndex third = buildImportPackageIndex(a, counting.files());
  EXPECT_EQ(third, (ImportPackageIndex{{"A", a}, {"Changed", b}}));
  EXPECT_EQ(counting.reads, (std::map<std::string, int>{{a, 1}, {b, 2}}));

  ImportFileSystem unstamped = counting.files();
  // With no stamp function there is nothing to compare, so both files are read again although
  // neither has changed: a goes from 1 to 2 and b from 2 to 3.
  unstamped.stamp = nullptr;
  EXPECT_EQ(buildImportPackageIndex(a, unstamped), third);
  EXPECT_EQ(counting.reads, (std::map<std::string, int>{{a, 2}, {b, 3}}));
}

// Failures come in two forms, an error result for a file and an empty optional for a folder.
// Neither may end the walk: Open, in a folder beside the closed one, must still be found.
TEST(ImportPackageIndex, UnreadableFilesAndFoldersArePassedOver) {
  test::TempDir tmp;
  tmp.write("src/a.sysml", "package A {\n}\n");
  tmp.write("src/bad.sysml", "package Bad {\n}\n");
  tmp.write("src/closed/c.sysml", "package Closed {\n}\n");
  tmp.write("src/open/o.sysml", "package Open {\n}\n");
  CountingFiles counting;
  counting.failingFile = tmp.join("src/bad.sysml");
  counting.failingFolder = tmp.join("src/closed");
  ImportPackageIndex index = buildImportPackageIndex(tmp.join("src/a.sysml"), counting.files());
  EXPECT_EQ(index, (ImportPackageIndex{{"A", tmp.join("src/a.sysml")}, {"Open", tmp.join("src/open/o.sysml")}}));
}

// The one import stands in a comment, so there is nothing to resolve and the folder must not even
// be listed. The neighbouring file declares Q to give a needless walk something to find.
TEST(ImportsPass, AFileWithoutImportsReadsNothing) {
  test::TempDir tmp;
  tmp.write("src/other.sysml", "package Q {\n}\n");
  CountingFiles counting;
  Mapper m;
  m.sourceFile = tmp.join("src/main.sysml");
  m.lines = {"package P {", "    // import Q::*;", "    part x;", "}"};
  readImports(m, counting.files());
  EXPECT_TRUE(counting.reads.empty());
  EXPECT_EQ(counting.listings, 0);
  // The list stays unset rather than becoming an empty one.
  EXPECT_FALSE(m.graph.Imports);
}

// The imports read ahead of a mapping are taken only by the import pass of
// that file through the host file system; any other reads them itself, and
// every way gives the imports read on use.
TEST(ImportsPass, ImportsReadAheadAreTakenOnlyForTheirFileAndFileSystem) {
  // Both folders declare Lib, so the target file in a record tells which folder was searched. A
  // reading made for b/main.sysml and wrongly taken for a/main.sysml would name b/lib.sysml.
  test::TempDir tmp;
  tmp.write("a/lib.sysml", "package Lib {\n}\n");
  tmp.write("b/lib.sysml", "package Lib {\n}\n");
  const std::string file = tmp.join("a/main.sysml");
  const std::vector<std::string> lines = {"package P {", "    private import Lib::*;", "    part x;", "}"};
  // Flattens each record to "owner target file line", so that a mismatch prints readably; an unset
  // list gives an empty vector.
  auto imports = [](const Mapper& m) {
    std::vector<std::string> out;
    if (!m.graph.Imports) return out;
    for (const Import& im : *m.graph.Imports) {
      out.push_back(im.OwnerFQN + " " + im.TargetFQN + " " + im.TargetFile + " " + std::to_string(im.Line));
    }
    return out;
  };
  Mapper onUse;
  onUse.sourceFile = file;
  onUse.lines = lines;
  readImports(onUse, hostImportFileSystem());
  const std::vector<std::string> want = imports(onUse);
  // The reference result is asserted before use, because every row below is compared with it and a
  // wrong or empty one would make those comparisons meaningless.
  ASSERT_EQ(want, (std::vector<std::string>{"P Lib " + tmp.join("a/lib.sysml") + " 2"}));

  struct Case {
    std::string name;
    std::string readFor;  // the file the reading was made for
    bool host;            // whether the pass reads through the host file system
  };
  const std::vector<Case> cases = {
      {"this file, host", file, true},
      {"another file, host", tmp.join("b/main.sysml"), true},
      {"this file, another file system", file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    m.sourceFile = file;
    m.lines = lines;
    // The order matters: the text is built from the mapper's lines, the imports are read into it,
    // and only then does the mapper take ownership, which leaves this pointer null.
    auto text = std::make_unique<SourceText>(m.lines);
    readImportsAhead(*text, c.readFor);
    m.adoptSource(std::move(text));
    CountingFiles counting;
    readImports(m, c.host ? hostImportFileSystem() : counting.files());
    EXPECT_EQ(imports(m), want);
    // The imports would be equal whether the reading was taken or made anew, so the listing count
    // tells them apart. Listings are checked rather than reads, since a file with an unchanged
    // stamp may not be read a second time.
    if (!c.host) {
      EXPECT_GT(counting.listings, 0) << "the reading made through the host was taken";
    }
  }
}

// Positions here count from 0 and the end is the index of the closing semicolon itself, unlike the
// columns of the graph records: the same "    import Q::*;" gives 4 and 15 here, and 5 and 17
// there.
TEST(ImportStatementSpan, Spans) {
  struct Case {
    std::string line;
    ImportSpan want;
  };
  const std::vector<Case> cases = {
      {"    import Q::*;", {4, 15, true}},
      {"/* c */ import Q;", {8, 16, true}},
      {"import 'a;b';", {0, 12, true}},
      {"import \"q\\\";\";", {0, 13, true}},
      {"import Q // ;", {}},
      {"/* open import Q;", {}},
      {"import 'Q;", {}},
      {"import a/b;", {0, 10, true}},
      {";", {0, 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ImportSpan got = importStatementSpan(c.line);
    EXPECT_EQ(got.found, c.want.found);
    // Without a span the positions carry no meaning and are not compared.
    if (!c.want.found) continue;
    EXPECT_EQ(got.start, c.want.start);
    EXPECT_EQ(got.end, c.want.end);
  }
}

}  // namespace
}  // namespace kavor::graph::testing
