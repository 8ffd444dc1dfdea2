#include "server/handlers/modeler_annotation_target.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/checking_analyzer.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::TempDir;

TEST(KeywordIndex, FindsOnlyWholeUnquotedWords) {
  struct Case {
    std::string text;
    std::string keyword;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"C1 about X", "about", 3},
      {"about X", "about", 0},
      {"C1 ABOUT X", "about", 3},
      {"C1\tabout\nX", "about", 3},
      {"C1 about", "about", 3},
      {"aboutness X", "about", -1},
      {"C1 xabout X", "about", -1},
      {"'about us' about X", "about", 11},
      {"\"about\" X", "about", -1},
      {"'it\\'s about' about X", "about", 14},
      {"\"a\\\"b about\" about X", "about", 13},
      {"'unclosed about X", "about", -1},
      {"about X locale \"en\"", "locale", 8},
      {"", "about", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keywordIndex(c.text, c.keyword), c.want) << c.text;
  }
}

TEST(OffsetOfLine, CountsLineFeeds) {
  const std::string text = "a\nbc\r\nd";
  EXPECT_EQ(offsetOfLine(text, 1).value(), 0u);
  EXPECT_EQ(offsetOfLine(text, 2).value(), 2u);
  EXPECT_EQ(offsetOfLine(text, 3).value(), 6u);
  EXPECT_EQ(offsetOfLine("a\n", 2).value(), 2u);
  EXPECT_EQ(offsetOfLine(text, 4).error().message(), "this file has fewer than 4 lines");
  EXPECT_EQ(offsetOfLine(text, 0).error().message(), "a note's line is 1-based; got 0");
  EXPECT_EQ(offsetOfLine("", 1).value(), 0u);
}

TEST(AnnotationAboutHead, RewritesTheAboutList) {
  struct Case {
    std::string head;
    std::vector<std::string> targets;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", {"Pkg::A"}, "comment about Pkg::A "},
      {"", {}, ""},
      {"  ", {" ", ""}, "  "},
      {"comment ", {}, "comment "},
      {"comment about Pkg::A ", {}, "comment "},
      {"comment C1 about Pkg::A locale \"en-GB\" ", {"Pkg::B", "Pkg::fuel tank"},
       "comment C1 about Pkg::B, Pkg::'fuel tank' locale \"en-GB\" "},
      {"COMMENT C1 ABOUT X ", {"Y"}, "comment C1 about Y "},
      {"comment C1 ", {"A", "  ", "B"}, "comment C1 about A, B "},
      {"locale \"fr\" ", {"A"}, "comment about A locale \"fr\" "},
      {"comment C1 locale \"fr\" ", {"A"}, "comment C1 about A locale \"fr\" "},
      {"comment 'about us' ", {"A"}, "comment 'about us' about A "},
      {"comment\n  ", {"A"}, "comment about A "},
  };
  for (const Case& c : cases) {
    auto got = modelerAnnotationAboutHead(c.head, c.targets);
    ASSERT_TRUE(got) << c.head << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.head;
  }
  for (std::string head : {"doc ", "rep inOCL language \"ocl\" ", "part def X;\n  "}) {
    auto refused = modelerAnnotationAboutHead(head, {"A"});
    ASSERT_FALSE(refused) << head;
    EXPECT_EQ(refused.error().message(),
              "a documentation or code-representation note always describes the declaration it is written in, so "
              "it cannot be pointed at anything else. Only a comment carries `about`");
  }
}

TEST(AnnotationAboutBody, ChangesOnlyTheHead) {
  const std::string text = "package P {\n  /* a */\n  comment C\n    /* b */\r\n}\n";
  EXPECT_EQ(modelerAnnotationAboutBody(text, 2, " a ", {"P::X"}).value(),
            "package P {\n  comment about P::X /* a */\n  comment C\n    /* b */\r\n}\n");
  EXPECT_EQ(modelerAnnotationAboutBody(text, 3, " b ", {"P::X"}).value(),
            "package P {\n  /* a */\n  comment C about P::X /* b */\r\n}\n");
  EXPECT_EQ(modelerAnnotationAboutBody(text, 2, " a ", {}).value(), text);
  struct Refusal {
    std::string text;
    std::int64_t line;
    std::string body;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {text, 9, " a ", "this file has fewer than 9 lines"},
      {"package P;\n", 1, "", "there is no note on line 1 of this file any more"},
      {"/* open\n", 1, " open", "the note on line 1 is not closed, so Kavor will not rewrite around it"},
      {text, 2, "a",
       "this note has changed since the board was drawn — it now reads \"a\". Nothing was written; reopen the "
       "diagram to see what the file says"},
      {"/* say \"hi\"\n*/", 1, "x",
       "this note has changed since the board was drawn — it now reads \"say \\\"hi\\\"\". Nothing was written; "
       "reopen the diagram to see what the file says"},
  };
  for (const Refusal& r : refusals) {
    auto got = modelerAnnotationAboutBody(r.text, r.line, r.body, {"P::X"});
    ASSERT_FALSE(got) << r.message;
    EXPECT_EQ(got.error().message(), r.message);
  }
}

class AnnotationTargetEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("notes/kavor.manifest.json",
               R"({"modelName":"Notes","version":"1.0.0","rootFile":"notes.sysml","entryPackage":"Notes"})");
    file = root.write("notes/notes.sysml", kNotes);
    project = std::make_shared<Project>(root.path());
    editor = std::make_shared<SourceEditor>(std::make_shared<WorkspaceTransactionCoordinator>());
    analyzer = std::make_shared<test::ResidentCheckingAnalyzer>();
    source = [this]() -> std::shared_ptr<lsp::Analyzer> { return analyzer; };
  }
  server::Response call(const server::Handler& h, const std::string& body) {
    server::Request req;
    req.method = "POST";
    req.body = body;
    server::Response res;
    h(req, res);
    return res;
  }
  server::Response point(const std::string& rest) {
    return call(SetAnnotationTargets(editor, source, project),
                R"({"file":")" + file + R"(","expectedSha256":")" + digest() + "\"," + rest + "}");
  }
  std::string digest() { return sourceDigest(platform::readFile(file).value_or("")); }
  std::string line4() { return platform::splitLines(platform::readFile(file).value_or(""))[3]; }

  static constexpr const char* kNotes =
      "package Notes {\n  part def Vehicle;\n  part def Engine;\n  /* note */\n}\n";
  TempDir root;
  std::string file;
  std::shared_ptr<Project> project;
  std::shared_ptr<SourceEditor> editor;
  std::shared_ptr<test::ResidentCheckingAnalyzer> analyzer;
  AnalyzerSource source;
};

TEST_F(AnnotationTargetEndpoint, PointsDetachesAndUndoes) {
  std::string h0 = digest();
  auto res = point(R"("line":4,"expectedBodyText":" note ","targets":["Notes::Vehicle"])");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(line4(), "  comment about Notes::Vehicle /* note */");
  EXPECT_EQ(*platform::readFile(file),
            "package Notes {\n  part def Vehicle;\n  part def Engine;\n  comment about Notes::Vehicle /* note */\n}\n");
  EXPECT_EQ(res.body, R"({"status":"ok","file":")" + file + R"(","sha256":")" + digest() +
                          R"(","diagnostics":{"errors":0,"warnings":0,"information":0,"hint":0,"files":1,)"
                          R"("filesWithProblems":0},"canUndo":true,"canRedo":false,"renderingsRewritten":false})"
                          "\n");

  auto undo = call(SourceHistory(editor, source, project, HistoryDirection::undo),
                   R"({"file":")" + file + R"(","expectedSha256":")" + digest() + "\"}");
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_EQ(*platform::readFile(file), kNotes);
  EXPECT_EQ(digest(), h0);

  ASSERT_EQ(point(R"("line":4,"expectedBodyText":" note ","targets":["Notes::Vehicle"])").status, 200);
  ASSERT_EQ(point(R"("line":4,"expectedBodyText":" note ","targets":[])").status, 200);
  EXPECT_EQ(line4(), "  comment /* note */");
  ASSERT_EQ(point(R"("line":4,"expectedBodyText":" note ","targets":["Notes::fuel tank"])").status, 200);
  EXPECT_EQ(line4(), "  comment about Notes::'fuel tank' /* note */");
}

TEST_F(AnnotationTargetEndpoint, RefusalsWriteNothing) {
  struct Case {
    std::string rest;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"("line":0,"expectedBodyText":" note ","targets":[])", 400,
       R"({"message":"the note's line is required","status":"invalid_request"})"},
      {R"("line":9,"expectedBodyText":" note ","targets":[])", 400,
       R"({"message":"this file has fewer than 9 lines","status":"invalid_edit"})"},
      {R"("line":2,"expectedBodyText":" note ","targets":["Notes::Vehicle"])", 400,
       R"({"message":"a documentation or code-representation note always describes the declaration it is written )"
       R"(in, so it cannot be pointed at anything else. Only a comment carries `about`","status":"invalid_edit"})"},
      {R"("line":4,"expectedBodyText":"note","targets":["Notes::Vehicle"])", 400,
       R"({"message":"this note has changed since the board was drawn — it now reads \"note\". Nothing was )"
       R"(written; reopen the diagram to see what the file says","status":"invalid_edit"})"},
      {R"("line":"4")", 400, R"({"message":"invalid JSON body","status":"invalid_request"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    auto res = point(c.rest);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.answer + "\n");
    EXPECT_EQ(*platform::readFile(file), kNotes);
  }
  auto stale = call(SetAnnotationTargets(editor, source, project),
                    R"({"file":")" + file + R"(","expectedSha256":")" + std::string(64, '0') +
                        R"(","line":4,"expectedBodyText":" note ","targets":["Notes::Vehicle"]})");
  EXPECT_EQ(stale.status, 409);
  EXPECT_NE(stale.body.find("\"status\":\"source_conflict\""), std::string::npos) << stale.body;
  EXPECT_EQ(*platform::readFile(file), kNotes);
}

}  // namespace
}  // namespace kavor::handlers
