#include "server/handlers/modeler_delete_impact.h"

#include <gtest/gtest.h>

#include "support/checking_analyzer.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::CheckingAnalyzer;
using test::TempDir;

lsp::ModelElement element(std::string name, std::vector<lsp::ModelElement> children = {}) {
  lsp::ModelElement e;
  e.Name = std::move(name);
  if (!children.empty()) e.Children = std::move(children);
  return e;
}

lsp::ModelResult modelOf(std::vector<lsp::ModelElement> elements) {
  lsp::ModelResult r;
  r.Elements = std::move(elements);
  return r;
}

TEST(ModelerDeclaredNamesUnder, OwnNameFirstEachOnce) {
  lsp::DocumentSymbol leaf{.Name = "'x'"};
  lsp::DocumentSymbol inner{.Name = "Inner", .Children = std::vector<lsp::DocumentSymbol>{leaf}};
  lsp::DocumentSymbol other{.Name = "x"};
  lsp::DocumentSymbol blank{.Name = "  "};
  lsp::DocumentSymbol top{.Name = "Top", .Children = std::vector<lsp::DocumentSymbol>{inner, other, blank}};
  EXPECT_EQ(modelerDeclaredNamesUnder(top), (std::vector<std::string>{"Top", "Inner", "x"}));
}

// A model of three files: a.sysml declares Motor and Gear, b.sysml and
// c.sysml name them in different ways; Shared is declared in a and c.
struct Model {
  TempDir tmp;
  std::shared_ptr<Project> project;
  CheckingAnalyzer analyzer;
  std::string a, b, c;
  Model() {
    tmp.write("m/kavor.manifest.json", R"({"modelName": "D", "version": "1", "rootFile": "a.sysml"})");
    a = tmp.write("m/a.sysml", "package A {\n  part def Motor;\n  part def Gear;\n  part def Shared;\n}\n");
    b = tmp.write("m/b.sysml",
                  "package B {\n"
                  "  // Motor in a comment\n"
                  "  part m : MotorX;\n"
                  "  part q : 'Motor';\n"
                  "  attribute s = \"Motor\";\n"
                  "  part g : Gear; part h : Gear;\n"
                  "  part s2 : Shared;\n"
                  "}\n");
    c = tmp.write("m/c.sysml", "package C {\n  part def Shared;\n  part def User;\n}\n");
    analyzer.scriptModel(a, modelOf({element("A", {element("Motor"), element("Gear"), element("Shared")})}));
    analyzer.scriptModel(b, modelOf({element("B", {element("m"), element("q"), element("s"), element("g"),
                                                   element("h"), element("s2")})}));
    analyzer.scriptModel(c, modelOf({element("C", {element("Shared"), element("User")})}));
    project = std::make_shared<Project>(tmp.path());
  }
};

std::vector<std::string> texts(const std::vector<modelerStrandedReference>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.at.name + "@" + r.at.file + ":" + std::to_string(r.at.line));
  return out;
}

TEST(ModelerStrandedReferences, FindsWhatOtherFilesStillName) {
  Model model;
  struct Case {
    std::string name;
    std::vector<modelerRemoval> removals;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"a quoted reference counts; a comment, a longer identifier and a string do not",
       {{model.a, {"Motor"}, 1, 2}},
       {"Motor@b.sysml:4"}},
      {"a name declared elsewhere is never searched", {{model.a, {"Shared"}, 3, 4}}, {}},
      {"two on one line are one reference", {{model.a, {"Gear"}, 2, 3}}, {"Gear@b.sysml:6"}},
      {"a reference on a line another delete removes does not count",
       {{model.a, {"Motor"}, 1, 2}, {model.b, {"q"}, 3, 4}},
       {}},
      {"the removal's own file is not searched", {{model.b, {"Motor"}, 0, 0}}, {}},
  };
  for (const Case& c : cases) {
    auto got = modelerStrandedReferences(platform::background(), &model.analyzer, model.project.get(), c.removals);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(texts(*got), c.want) << c.name;
  }
}

lsp::Range rangeAt(std::int64_t line, std::int64_t from, std::int64_t to) {
  return lsp::Range{lsp::Position{line, from}, lsp::Position{line, to}};
}

// One file that declares Motor and names it twice, once inside Holder; the
// language server's answer is scripted as it resolves those names.
TEST(ModelerStrandedReferences, FindsWhatTheLanguageServerResolvesThere) {
  TempDir tmp;
  tmp.write("m/kavor.manifest.json", R"({"modelName": "D", "version": "1", "rootFile": "a.sysml"})");
  const std::string a = tmp.write("m/a.sysml",
                                  "package A {\n"
                                  "  part def Motor;\n"
                                  "  part m : Motor;\n"
                                  "  part def Holder {\n"
                                  "    part h : Motor;\n"
                                  "  }\n"
                                  "}\n");
  Project project(tmp.path());
  CheckingAnalyzer analyzer;
  const std::string uri = "file://" + a;
  analyzer.scriptReferences({{{uri, {{rangeAt(1, 11, 16), "x"}, {rangeAt(2, 11, 16), "x"}, {rangeAt(4, 13, 18), "x"}}}}});
  const std::vector<lsp::Position> motor{{1, 11}};
  modelerRemoval moved{a, {"Motor"}, 1, 1, motor};
  moved.move = true;
  moved.intoFile = a;
  moved.into = lsp::Range{{3, 2}, {5, 3}};
  struct Case {
    std::string name;
    std::vector<modelerRemoval> removals;
    std::vector<modelerRewrittenSpan> rewritten;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a reference in the file the declaration goes from counts", {{a, {"Motor"}, 1, 1, motor}}, {},
       {"Motor@a.sysml:3", "Motor@a.sysml:5"}},
      {"neither a removed line nor a span the change rewrites counts",
       {{a, {"Motor"}, 1, 2, motor}},
       {{a, rangeAt(4, 4, 19)}},
       {}},
      {"a move keeps what its new owner names", {moved}, {}, {"Motor@a.sysml:3"}},
  };
  for (const Case& c : cases) {
    auto got = modelerStrandedReferences(platform::background(), &analyzer, &project, c.removals, c.rewritten);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(texts(*got), c.want) << c.name;
  }
  auto got = modelerStrandedReferences(platform::background(), &analyzer, &project, {{a, {"Motor"}, 1, 1, motor}});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->front().text, "part m : Motor;");
  EXPECT_TRUE(got->front().ownFile);
}

TEST(ModelerStrandedReferences, NothingToSearch) {
  Model model;
  EXPECT_TRUE(modelerStrandedReferences(platform::background(), &model.analyzer, model.project.get(), {})->empty());
  EXPECT_TRUE(modelerStrandedReferences(platform::background(), nullptr, model.project.get(),
                                        {{model.a, {"Motor"}, 1, 2}})
                  ->empty());
  // A model of one file, or a file outside any manifest.
  TempDir single;
  single.write("m/kavor.manifest.json", R"({"modelName": "D", "version": "1", "rootFile": "a.sysml"})");
  std::string only = single.write("m/a.sysml", "package A { part def Motor; }\n");
  single.write("loose.sysml", "part x : Motor;\n");
  Project project(single.path());
  auto got = modelerStrandedReferences(platform::background(), &model.analyzer, &project, {{only, {"Motor"}, 0, 0}});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(model.analyzer.calls().empty());
}

TEST(ModelerStrandedReferences, AFailedAnalysisIsTheRequestsFailure) {
  Model model;
  model.analyzer.failModelWith("gone");
  auto got = modelerStrandedReferences(platform::background(), &model.analyzer, model.project.get(),
                                       {{model.a, {"Motor"}, 1, 2}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().httpStatus, 502);
  EXPECT_EQ(got.error().status, "analysis_failed");
}

TEST(RefusalForStrandedDeclarations, Texts) {
  std::vector<modelFileReference> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back({"Motor", "user.sysml", i});
  EXPECT_EQ(refusalForStrandedDeclarations({"Motor"}, {seven.begin(), seven.begin() + 1}),
            "Unsupported, not a tool failure: Delete or repoint Motor is named in user.sysml line 1 to finish this — "
            "Kavor cannot delete Motor while another file of this model still names it, and the bundled SysML parser "
            "reads the leftover reference without complaint, so nothing downstream would catch it. Choose \"Delete "
            "them too\" to take them in the same change. Nothing was written: press Ctrl+Z to take this change back.");
  std::string many = refusalForStrandedDeclarations({"Motor", "Gear", "Spare"}, seven);
  EXPECT_NE(many.find("Motor is named in user.sysml line 5 (and 2 more) to finish this — Kavor cannot delete Motor "
                      "and 2 other declaration(s) while"),
            std::string::npos)
      << many;
  EXPECT_EQ(many.find("line 6"), std::string::npos);
  EXPECT_NE(refusalForStrandedDeclarations({}, seven).find("cannot delete this while"), std::string::npos);
  EXPECT_NE(refusalForStrandedDeclarations({"Motor"}, seven, true)
                .find("Kavor cannot delete Motor while this model still names it, and the bundled SysML parser reads "
                      "the leftover reference as no more than a warning"),
            std::string::npos);
  EXPECT_EQ(refusalForStrandedMove("TooCold", "Controller", {seven.begin(), seven.begin() + 1}),
            "Unsupported, not a tool failure: Repoint Motor is named in user.sysml line 1 first, or move them too — "
            "Kavor cannot move TooCold into Controller while the model names it where it stands now: those references "
            "would name nothing after the move. Nothing was written: press Ctrl+Z to take this change back.");
}

}  // namespace
}  // namespace kavor::handlers
