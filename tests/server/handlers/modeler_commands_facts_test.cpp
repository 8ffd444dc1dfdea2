#include "server/handlers/modeler_commands_facts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/json.h"
#include "support/checking_analyzer.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using test::CheckingAnalyzer;
using test::TempDir;

lsp::Range range(std::int64_t sl, std::int64_t sc, std::int64_t el, std::int64_t ec) {
  return lsp::Range{{sl, sc}, {el, ec}};
}

lsp::DocumentSymbol symbol(std::string name, lsp::Range whole, lsp::Range selection,
                           std::vector<lsp::DocumentSymbol> children = {}) {
  lsp::DocumentSymbol s;
  s.Name = std::move(name);
  s.Range = whole;
  s.SelectionRange = selection;
  if (!children.empty()) s.Children = std::move(children);
  return s;
}

// The source-edit fixture (vehicle.sysml in a manifest model), with the
// symbols the language server gives for it.
struct Model {
  TempDir tmp;
  std::shared_ptr<Project> project;
  std::shared_ptr<CheckingAnalyzer> analyzer = std::make_shared<CheckingAnalyzer>();
  std::shared_ptr<SourceEditor> editor = std::make_shared<SourceEditor>(nullptr);
  std::string file;
  Model() {
    tmp.write("demo/kavor.manifest.json", test::readFixture("source_edit/demo/kavor.manifest.json"));
    file = tmp.write("demo/vehicle.sysml", test::readFixture("source_edit/demo/vehicle.sysml"));
    project = std::make_shared<Project>(tmp.path());
    analyzer->scriptSymbols(
        file, {symbol("Demo", range(0, 0, 5, 1), range(0, 8, 0, 12),
                      {symbol("Vehicle", range(1, 2, 3, 3), range(1, 11, 1, 18),
                              {symbol("engine", range(2, 4, 2, 25), range(2, 9, 2, 15))}),
                       symbol("Engine", range(4, 2, 4, 18), range(4, 11, 4, 17))})});
  }
  server::Handler handler() {
    std::shared_ptr<lsp::Analyzer> a = analyzer;
    return ApplyModelFactCommand(editor, [a] { return a; }, project);
  }
  std::string digest() const { return sourceDigest(tmp.read("demo/vehicle.sysml")); }
};

struct Answer {
  int status = 0;
  Json body;
  std::string raw;
};

Answer call(const server::Handler& h, const std::string& body) {
  server::Request req;
  req.method = "POST";
  req.body = body;
  server::Response res;
  h(req, res);
  Answer a{res.status, Json(), res.body};
  if (auto parsed = platform::parseJSON(res.body)) a.body = *parsed;
  return a;
}

std::string request(const Model& m, const std::string& fqn, const std::string& name, const std::string& command,
                    const std::string& replacement = "") {
  Json j = Json::object();
  j["expectedSha256"] = m.digest();
  j["file"] = m.file;
  j["fqn"] = fqn;
  j["name"] = name;
  j["command"] = command;
  if (!replacement.empty()) j["replacement"] = replacement;
  return platform::writeJSON(j);
}

TEST(ApplyModelFactCommand, RenamesTheDeclarationWithItsIdentity) {
  Model model;
  // The server's rename touches both places in the file.
  lsp::RenameEdits edits;
  edits["file://" + model.file] = {lsp::TextEdit{range(4, 11, 4, 17), "Motor"},
                                   lsp::TextEdit{range(2, 18, 2, 24), "Motor"}};
  model.analyzer->scriptRename(edits);
  std::string body = request(model, "Demo::Engine", "Engine", "rename", "Motor");
  auto a = call(model.handler(), body);
  ASSERT_EQ(a.status, 200) << a.raw;
  std::vector<std::string> keys;
  for (auto it = a.body.begin(); it != a.body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "operationId", "file", "sha256", "diagnostics", "canUndo",
                                            "canRedo", "identityHints", "renderingsRewritten"}));
  std::string id = a.body["operationId"];
  EXPECT_TRUE(id.starts_with("modeler-fact-") && id.size() == 13 + 16) << id;
  EXPECT_EQ(a.body["identityHints"], Json::array());
  EXPECT_EQ(a.body["canUndo"], true);
  EXPECT_EQ(model.tmp.read("demo/vehicle.sysml"),
            "package Demo {\n  part def Vehicle {\n    part engine : Motor;\n  }\n  part def Motor;\n}\n");
  auto ledger = platform::parseJSON(model.tmp.read("demo/kavor.identity.json"));
  ASSERT_TRUE(ledger);
  bool found = false;
  for (const auto& e : (*ledger)["elements"]) found = found || e["fqn"] == "Demo::Motor";
  EXPECT_TRUE(found) << ledger->dump();

  // The same request again is answered from its receipt, with nothing written.
  auto again = call(model.handler(), body);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.raw, a.raw);
}

TEST(ApplyModelFactCommand, DeletesTheExactRange) {
  Model model;
  std::string before = model.tmp.read("demo/vehicle.sysml");
  auto a = call(model.handler(), request(model, "Demo::Vehicle::engine", "engine", "delete"));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(model.tmp.read("demo/vehicle.sysml"),
            "package Demo {\n  part def Vehicle {\n    \n  }\n  part def Engine;\n}\n");
  EXPECT_EQ(a.body["sha256"], model.digest());
  EXPECT_EQ(model.editor->canUndo(model.file), true);
}

TEST(ApplyModelFactCommand, Refusals) {
  Model model;
  struct Case {
    std::string body;
    int status;
    std::string code;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"{", 400, "invalid_request", "invalid JSON body"},
           {request(model, "Demo::Engine", "Engine", "Rename", "Motor"), 400, "unsupported_command",
            "only rename and delete are supported"},
           {request(model, "Demo::Engine", "Engine", "rename", "   "), 400, "invalid_name", "enter a replacement name"},
           {request(model, "Demo::Engine", "Engine", "rename", std::string("Mo\0tor", 6)), 400, "invalid_name",
            "a name cannot hold control characters (such as a line break, a tab or NUL)"},
           {request(model, "Demo::Engine", "Engine", "rename", "Mo\ttor"), 400, "invalid_name",
            "a name cannot hold control characters (such as a line break, a tab or NUL)"},
           {request(model, "Demo::Nothing", "Nothing", "delete"), 404, "source_not_found",
            "the language server did not expose the selected declaration"},
       }) {
    auto a = call(model.handler(), c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body["status"], c.code) << c.body;
    EXPECT_EQ(a.body["message"], c.message) << c.body;
  }
  auto noServer = ApplyModelFactCommand(model.editor, [] { return std::shared_ptr<lsp::Analyzer>(); }, model.project);
  auto unavailable = call(noServer, request(model, "Demo::Engine", "Engine", "delete"));
  EXPECT_EQ(unavailable.status, 503);
  EXPECT_EQ(unavailable.raw, "{\"status\":\"lsp_unavailable\"}\n");
  model.analyzer->failWith("server gone");
  auto failed = call(model.handler(), request(model, "Demo::Engine", "Engine", "delete"));
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body["status"], "analysis_failed");
  EXPECT_EQ(model.tmp.read("demo/vehicle.sysml"), test::readFixture("source_edit/demo/vehicle.sysml"));
}

TEST(ModelFactOperationId, StableAndDistinct) {
  std::string a = modelFactOperationId("ab", "/m/v.sysml", "D::E", "E", "rename", "M");
  EXPECT_EQ(a, modelFactOperationId("ab", "/m/v.sysml", "D::E", "E", "rename", "M"));
  EXPECT_NE(a, modelFactOperationId("ab", "/m/v.sysml", "D::E", "E", "rename", "N"));
  // The parts are kept apart: moving a character between two changes the id.
  EXPECT_NE(modelFactOperationId("a", "b", "", "", "", ""), modelFactOperationId("ab", "", "", "", "", ""));
}

TEST(ApplyModelFactEdits, OrderAndOverlap) {
  auto edit = [](std::int64_t s, std::int64_t e, std::string text) {
    return lsp::TextEdit{range(0, s, 0, e), std::move(text)};
  };
  EXPECT_EQ(*applyModelFactEdits("abcdef", {edit(1, 2, "X"), edit(4, 5, "Y")}), "aXcdYf");
  // An insertion at the start of a replaced range lands in front of it.
  EXPECT_EQ(*applyModelFactEdits("abcdef", {edit(2, 4, "R"), edit(2, 2, "I")}), "abIRef");
  auto overlap = applyModelFactEdits("abcdef", {edit(1, 3, "X"), edit(2, 4, "Y")});
  ASSERT_FALSE(overlap);
  EXPECT_EQ(overlap.error().message(), "the rename edits overlap");
}

}  // namespace
}  // namespace kavor::handlers
