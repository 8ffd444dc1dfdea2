// A checked change never breaks a reference: on a copy of Demo/, planned
// and applied through the endpoints with the project's own language server,
// deletes and moves that would leave the model naming nothing are refused
// with the lines that name them and every file left as it was, and a
// connection drawn to a port inside a part writes the feature chain that
// resolves, previewing the line it changes in that part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "identity/identity.h"
#include "server/handlers/file_graph.h"
#include "server/handlers/modeler_real_server.h"
#include "support/files.h"

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::handlers {
namespace {

struct DemoReferences : modeler_test::RealServer {
  std::string demo = tmp.join("gh");
  std::string greenhouse = demo + "/Greenhouse.sysml";
  std::string irrigation = demo + "/Irrigation.sysml";

  void SetUp() override {
    RealServer::SetUp();
    if (IsSkipped()) return;
    copyDemo();
  }
  // A fresh copy of Demo/ with the cooling state.
  void copyDemo() {
    std::filesystem::remove_all(demo);
    std::filesystem::copy(test::sourceDir() + "/Demo", demo, std::filesystem::copy_options::recursive);
    // A state the controller cools in, entered by a transition that names it.
    std::string text = read(greenhouse);
    const std::string watering = "        state watering {\n            do action openValves;\n        }\n";
    ASSERT_NE(text.find(watering), std::string::npos);
    text.replace(text.find(watering), watering.size(),
                 watering + "        state cooling;\n        transition heating_to_cooling first heating then cooling;\n");
    tmp.write("gh/Greenhouse.sysml", text);
  }

  // Every file of the copy and its bytes.
  std::map<std::string, std::string> files() const { return filesUnder(demo); }
  // "<base name>:<line> <text>" for the first line of `file` holding `text`.
  static std::string lineOf(const std::string& file, const std::string& text) {
    const std::string bytes = read(file);
    const std::size_t at = bytes.find(text);
    if (at == std::string::npos) return "<" + text + " not in " + file + ">";
    const auto line = std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    return std::filesystem::path(file).filename().string() + ":" + std::to_string(line) + " " + text;
  }
  static std::string operation(const std::string& type, const std::string& file, const std::string& fqn,
                               const std::string& fields = "") {
    const std::string name = fqn.substr(fqn.rfind(':') + 1);
    return R"({"type":")" + type + R"(",)" + (fields.empty() ? "" : fields + ",") + R"("sourceTarget":{"file":")" +
           file + R"(","fqn":")" + fqn + R"(","name":")" + name + R"("}})";
  }
  static std::string document(const std::string& modelKey, const std::string& subject, const std::string& view,
                              const std::string& members) {
    return R"({"scope":{"modelKey":")" + modelKey + R"(","subjectFqn":")" + subject + R"(","standardView":")" + view +
           R"("},)" + members + "}";
  }
};

TEST_F(DemoReferences, DeletesAndMovesThatStrandAReferenceAreRefusedWithTheLinesNamingIt) {
  struct Row {
    const char* name;
    std::string file;  // the request's model key
    std::string documentJSON;
    std::vector<std::string> lines;  // "file:line text" of every referring line
  };
  const std::vector<Row> rows = {
      {"a state a transition enters", greenhouse,
       document(greenhouse, "GreenhouseDemo::ControlStates", "state",
                R"("operations":[)" + operation("delete", greenhouse, "GreenhouseDemo::ControlStates::cooling") + "]"),
       {lineOf(greenhouse, "transition heating_to_cooling first heating then cooling;")}},
      {"a part definition usages are typed by", irrigation,
       document(irrigation, "Irrigation", "general",
                R"("operations":[)" + operation("delete", irrigation, "Irrigation::Valve") + "]"),
       {lineOf(irrigation, "part valves : Valve[4];")}},
      {"a signal a transition accepts, moved into a part definition", greenhouse,
       document(greenhouse, "GreenhouseDemo", "general",
                R"("operations":[)" +
                    operation("reparent", greenhouse, "GreenhouseDemo::TooCold",
                              R"("ownerId":"GreenhouseDemo::Controller")") +
                    "]"),
       {lineOf(greenhouse, "accept TooCold")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = files();
    EXPECT_EQ(refusedReferences(row.documentJSON, sourceDigest(before.at(row.file))), row.lines);
    EXPECT_EQ(files(), before) << "a refused change writes nothing";
  }
}

TEST_F(DemoReferences, AConnectionToAPortInsideAPartWritesTheFeatureChain) {
  const std::string drawn =
      document(greenhouse, "GreenhouseDemo::Greenhouse", "interconnection",
               R"("elements":[)"
               R"({"id":"p1","capabilityId":"port-usage","semanticKind":"port-usage",)"
               R"("ownerId":"GreenhouseDemo::Greenhouse::controller","properties":{"name":"backupCommand","type":"CommandPort"}},)"
               R"({"id":"h1","capabilityId":"part-usage","semanticKind":"part-usage",)"
               R"("properties":{"name":"backupHeater","type":"Heater","multiplicity":"0..1"}}],)"
               R"("relations":[{"id":"c1","capabilityId":"connection","semanticKind":"connection",)"
               R"("source":{"elementId":"p1"},"target":{"elementId":"h1"},"properties":{"name":"backupLink"}}])");
  int status = 0;
  platform::Json p = plan(drawn, status);
  ASSERT_EQ(status, 200) << p.dump();
  EXPECT_EQ(p["diagnostics"]["errors"], 0);
  const std::string preview = p["preview"].get<std::string>();
  const std::string controller = lineOf(greenhouse, "part controller : Controller;");
  const std::string line = controller.substr(controller.find(':') + 1, controller.find(' ') - controller.find(':') - 1);
  EXPECT_NE(preview.find("// Greenhouse.sysml lines " + line + "-" + std::to_string(std::stoi(line) + 2) +
                         ", in place of line " + line + ": part controller : Controller;\n"
                         "        part controller : Controller {\n"
                         "            port backupCommand : CommandPort;\n"
                         "        }"),
            std::string::npos)
      << preview;
  EXPECT_NE(preview.find("port backupCommand : CommandPort;\n"), std::string::npos) << preview;
  EXPECT_NE(preview.find("connection backupLink connect controller.backupCommand to backupHeater;"),
            std::string::npos)
      << preview;
  platform::Json a = apply(drawn, p["operationId"], p["expectedSha256"], status);
  ASSERT_EQ(status, 200) << a.dump();
  EXPECT_NE(read(greenhouse).find("connection backupLink connect controller.backupCommand to backupHeater;"),
            std::string::npos)
      << read(greenhouse);
}


TEST_F(DemoReferences, AMoveByTheEngineIsRecordedAsAMove) {
  // Where the front end would look next: every file's diagram and the
  // internal structures of Greenhouse.sysml.
  const std::vector<std::pair<std::string, std::string>> graphs = {
      {greenhouse, ""},           {greenhouse, "Greenhouse"}, {greenhouse, "Controller"}, {irrigation, ""},
      {demo + "/Climate.sysml", ""}, {demo + "/Operations.sysml", ""}, {demo + "/Requirements.sysml", ""}};
  const std::string tooHot = "    attribute def TooHot { attribute limit; }\n";
  const std::string spares = "    package Spares { attribute def TooHot { attribute limit; } }\n";
  struct Row {
    const char* name;
    std::string declarations;          // written into GreenhouseDemo before its first attribute def
    std::vector<std::string> changes;  // applied in order
    std::string recorded;              // the ledger's entry of the moved limit afterwards
    std::vector<std::string> aliases;  // the names that entry has had
  };
  const auto move = [&](const std::string& fqn, const std::string& owner) {
    return document(greenhouse, "GreenhouseDemo", "general",
                    R"("operations":[)" + operation("reparent", greenhouse, fqn, R"("ownerId":")" + owner + R"(")") +
                        "]");
  };
  const std::string dissolveSpares = document(
      greenhouse, "GreenhouseDemo", "general",
      R"("operations":[)" + operation("dissolve", greenhouse, "GreenhouseDemo::Spares") + "]");
  const std::vector<Row> rows = {
      {"a move into a definition of the same file",
       tooHot,
       {move("GreenhouseDemo::TooHot", "GreenhouseDemo::Controller")},
       "GreenhouseDemo::Controller::TooHot::limit",
       {"GreenhouseDemo::Controller::TooHot::limit", "GreenhouseDemo::TooHot::limit"}},
      {"a move into a definition of another file",
       tooHot,
       {move("GreenhouseDemo::TooHot", "Irrigation::IrrigationUnit")},
       "Irrigation::IrrigationUnit::TooHot::limit",
       {"GreenhouseDemo::TooHot::limit", "Irrigation::IrrigationUnit::TooHot::limit"}},
      {"a move out of a package, then a move back into it",
       spares,
       {move("GreenhouseDemo::Spares::TooHot", "GreenhouseDemo::Controller"),
        move("GreenhouseDemo::Controller::TooHot", "GreenhouseDemo::Spares")},
       "GreenhouseDemo::Spares::TooHot::limit",
       {"GreenhouseDemo::Controller::TooHot::limit", "GreenhouseDemo::Spares::TooHot::limit"}},
      {"a dissolve of the package a move recorded the contents in",
       spares,
       {move("GreenhouseDemo::Spares::TooHot", "GreenhouseDemo::Controller"),
        move("GreenhouseDemo::Controller::TooHot", "GreenhouseDemo::Spares"), dissolveSpares},
       "GreenhouseDemo::TooHot::limit",
       {"GreenhouseDemo::Controller::TooHot::limit", "GreenhouseDemo::Spares::TooHot::limit",
        "GreenhouseDemo::TooHot::limit"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    copyDemo();
    std::string text = read(greenhouse);
    text.replace(text.find("    attribute def TooCold;\n"), 0, row.declarations);
    tmp.write("gh/Greenhouse.sysml", text);
    for (const std::string& change : row.changes) {
      int status = 0;
      platform::Json p = plan(change, status);
      ASSERT_EQ(status, 200) << p.dump();
      platform::Json a = apply(change, p["operationId"], p["expectedSha256"], status);
      ASSERT_EQ(status, 200) << a.dump();
    }
    auto ledger = identity::Load(demo);
    ASSERT_TRUE(ledger) << ledger.error().message();
    std::vector<std::string> aliases;
    for (const identity::Entry& e : ledger->Elements) {
      if (e.FQN != row.recorded) continue;
      for (const std::string& alias : e.AliasIDs) aliases.push_back(alias.substr(identity::kAliasPrefix.size()));
    }
    std::sort(aliases.begin(), aliases.end());
    EXPECT_EQ(aliases, row.aliases) << read(demo + "/kavor.identity.json");
    for (const auto& [file, context] : graphs) {
      SCOPED_TRACE(file + " " + context);
      auto g = buildFileGraph(platform::background(), *service, {file, context, tmp.path()});
      ASSERT_TRUE(g) << g.error().error.message();
      for (const graph::GraphWarning& w : (*g)->Warnings.value_or(std::vector<graph::GraphWarning>{})) {
        EXPECT_NE(w.Code, "identity.unresolved_element") << w.Message;
      }
    }
  }
}

}  // namespace
}  // namespace kavor::handlers

#endif
