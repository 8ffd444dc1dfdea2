// The engine's message sequences over models whose files use each other,
// replayed through the launcher, one operation of the engine at a time:
// the warm-up, one file analysed, whole-model analysis, whole-model checks,
// a staged copy, candidate checks (with resident documents, a file that is
// not on disk and the final forget, or over retained documents) and a
// rename. Every replay ends with the check of the publication guarantees
// over everything written and read; every check counts and orders frames,
// none times.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/guarantees.h"
#include "transcript/transcript.h"

namespace sysmlls::testing {
namespace {

Json forgetMsg(const std::vector<std::string>& uris) {
  Json changes = Json::array();
  for (const std::string& uri : uris) changes.push_back(Json{{"uri", uri}, {"type", 3}});
  return Transcript::notificationMessage("workspace/didChangeWatchedFiles", Json{{"changes", changes}});
}

std::vector<std::string> codes(const Json& publish) {
  std::vector<std::string> out;
  for (const Json& d : publish.at("diagnostics")) out.push_back(d.at("code").get<std::string>());
  return out;
}

bool hasRelationship(const Json& model, const std::string& type, const std::string& source, const std::string& target) {
  if (!model.contains("relationships")) return false;
  for (const Json& r : model.at("relationships")) {
    if (r.value("type", "") == type && r.value("source", "") == source && r.value("target", "") == target) return true;
  }
  return false;
}

struct File {
  std::string uri;
  std::string text;
};

// Three files that import each other; the last one has a name that stays
// unresolved whatever the others hold.
const std::vector<File> kModel = {
    {"file:///m/components.sysml",
     "package Components {\n  private import Vehicles::*;\n  part def Engine;\n  part spare : Vehicle;\n}\n"},
    {"file:///m/fleet.sysml", "package Fleet {\n  private import Vehicles::*;\n  part car : Vehicle;\n  part odd : Nope;\n}\n"},
    {"file:///m/vehicles.sysml",
     "package Vehicles {\n  private import Components::*;\n  part def Vehicle {\n    part engine : Engine;\n  }\n}\n"},
};

// A text holding this marker makes the server's analysis of it fail.
const std::string kFaultMarker = "@@engine-scenario-fault@@";

// Every replay starts a server of its own and ends with the guarantees
// checked over its whole transcript.
class EngineScenarios : public ::testing::Test {
 protected:
  void SetUp() override { t.initialize(); }
  void TearDown() override { expectGuarantees(t, guarantees); }
  Transcript t{{"SYSML_LS_TEST_FAULT=" + kFaultMarker}};
  GuaranteeOptions guarantees;
};

// The warm-up: every file opened, each verdict awaited, then every file
// closed (retained for lookups) and forgotten all at once.
void warmUpAndForgetAll(Transcript& t) {
  size_t from = t.mark();
  for (const File& f : kModel) t.send(openMsg(f.uri, 1, f.text));
  t.call("sysml-ls/state");
  // Each its verdict, and at most one more when a later file resolved its
  // names (the server may see the opens in one batch or in several).
  for (const File& f : kModel) {
    EXPECT_GE(t.publishes(from, SIZE_MAX, f.uri).size(), 1u) << f.uri;
    EXPECT_LE(t.publishes(from, SIZE_MAX, f.uri).size(), 2u) << f.uri;
  }
  for (const File& f : kModel) t.send(closeMsg(f.uri));
  std::vector<std::string> all;
  for (const File& f : kModel) all.push_back(f.uri);
  from = t.mark();
  t.send(forgetMsg(all));
  const Json state = t.call("sysml-ls/state").at("result");
  EXPECT_TRUE(state.at("open").empty()) << state.dump();
  EXPECT_TRUE(state.at("retained").empty()) << state.dump();
  EXPECT_EQ(t.publishes(from).size(), 0u) << "closing and forgetting publish nothing";
}

// After the model's files were opened (or changed) from `from` on: every
// file got its verdict, and at most one more when a later file resolved its
// names; only fleet keeps a problem. With `version`, each last verdict is
// for that version.
void expectModelVerdicts(Transcript& t, size_t from, std::optional<int64_t> version = std::nullopt) {
  for (const File& f : kModel) {
    const auto pubs = t.publishes(from, SIZE_MAX, f.uri);
    ASSERT_FALSE(pubs.empty()) << f.uri;
    EXPECT_LE(pubs.size(), 2u) << f.uri;
    if (version) {
      EXPECT_EQ(pubs.back()["version"], *version) << f.uri;
    }
    if (f.uri == kModel[1].uri) {
      EXPECT_EQ(codes(pubs.back()), std::vector<std::string>{"semantic.unresolved"});
    } else {
      EXPECT_TRUE(pubs.back()["diagnostics"].empty()) << pubs.back().dump();
    }
  }
}

// The end of an AnalyzeFile: the file is closed and retained with the rest
// of the model, and closing publishes nothing.
void closeAndExpectAllRetained(Transcript& t, const std::string& uri) {
  const size_t from = t.mark();
  t.send(closeMsg(uri));
  const Json state = t.call("sysml-ls/state").at("result");
  EXPECT_EQ(t.publishes(from).size(), 0u);
  EXPECT_EQ(state.at("retained").size(), kModel.size());
}

TEST_F(EngineScenarios, WarmUpForgetsEverything) {
  warmUpAndForgetAll(t);
  // Nothing is left to answer about.
  const Json model = t.call("sysml/model", Json{{"textDocument", Json{{"uri", kModel[0].uri}}}});
  ASSERT_TRUE(model.contains("error")) << model.dump();
  EXPECT_EQ(model["error"]["code"], -32602);
}

TEST_F(EngineScenarios, AnalyzeModelOpensAsksForModelsAndCloses) {
  warmUpAndForgetAll(t);
  // A file of another model was analysed before; the whole-model analysis
  // starts by forgetting it.
  const std::string other = "file:///other/x.sysml";
  t.send(openMsg(other, 1, "package Other { part def Vehicle; }"));
  t.call("textDocument/documentSymbol", Json{{"textDocument", Json{{"uri", other}}}});
  t.send(closeMsg(other));

  // Every file opened before the first wait; each model asked in turn.
  size_t from = t.mark();
  t.send(forgetMsg({other}));
  for (const File& f : kModel) t.send(openMsg(f.uri, 1, f.text));
  std::vector<Json> models;
  for (const File& f : kModel) {
    const Json answer = t.call("sysml/model", Json{{"textDocument", Json{{"uri", f.uri}}}});
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    models.push_back(answer.at("result"));
    // The verdict of the document came before the answer about it.
    EXPECT_FALSE(t.publishes(from, t.mark(), f.uri).empty()) << f.uri;
  }
  // The cross-file typings resolve in both directions of the imports.
  EXPECT_TRUE(hasRelationship(models[1], "typing", "Fleet::car", "Vehicles::Vehicle")) << models[1].dump();
  EXPECT_TRUE(hasRelationship(models[0], "typing", "Components::spare", "Vehicles::Vehicle")) << models[0].dump();
  expectModelVerdicts(t, from);

  from = t.mark();
  for (const File& f : kModel) t.send(closeMsg(f.uri));
  const Json state = t.call("sysml-ls/state").at("result");
  EXPECT_EQ(t.publishes(from).size(), 0u) << "closing publishes nothing";
  EXPECT_EQ(state.at("retained").size(), kModel.size()) << "the other model's file is forgotten";
}

// One file analysed while the rest of the model is retained: its names
// resolve into the retained files, its verdict comes before the answers
// about it, and closing it publishes nothing.
TEST_F(EngineScenarios, AnalyzeFileResolvesIntoRetainedDocuments) {
  for (const File& f : kModel) t.send(openMsg(f.uri, 1, f.text));
  t.call("sysml-ls/state");
  for (const File& f : kModel) t.send(closeMsg(f.uri));
  t.call("sysml-ls/state");

  const File& fleet = kModel[1];
  size_t from = t.mark();
  t.send(openMsg(fleet.uri, 2, fleet.text));
  const Json symbols = t.call("textDocument/documentSymbol", Json{{"textDocument", Json{{"uri", fleet.uri}}}});
  ASSERT_TRUE(symbols.contains("result")) << symbols.dump();
  const auto pubs = t.publishes(from, SIZE_MAX, fleet.uri);
  ASSERT_EQ(pubs.size(), 1u);
  EXPECT_EQ(pubs[0]["version"], 2);
  // Only the name that no file declares is reported.
  EXPECT_EQ(codes(pubs[0]), std::vector<std::string>{"semantic.unresolved"});
  EXPECT_EQ(pubs[0]["diagnostics"][0]["range"]["start"]["line"], 3);
  EXPECT_EQ(t.publishes(from).size(), 1u) << "the retained files are not published";

  const Json model = t.call("sysml/model", Json{{"textDocument", Json{{"uri", fleet.uri}}}}).at("result");
  EXPECT_TRUE(hasRelationship(model, "typing", "Fleet::car", "Vehicles::Vehicle")) << model.dump();
  const Json* car = nullptr;
  for (const Json& e : model.at("elements").at(0).at("children")) {
    if (e.at("name") == "car") car = &e;
  }
  ASSERT_NE(car, nullptr);
  EXPECT_EQ(car->at("attributes").value("refs", ""), "Vehicles::Vehicle");

  closeAndExpectAllRetained(t, fleet.uri);
}

// One file analysed while an open copy already holds its text (the model's
// files are resident): the engine sends no open and no close, only the two
// requests, and nothing is published.
TEST_F(EngineScenarios, AnalyzeFileOfAResidentDocumentSendsOnlyRequests) {
  std::string batch;
  for (const File& f : kModel) batch += Transcript::frame(openMsg(f.uri, 1, f.text));
  t.sendRaw(batch);
  t.call("sysml-ls/state");

  const File& fleet = kModel[1];
  const size_t from = t.mark();
  const Json params = Json{{"textDocument", Json{{"uri", fleet.uri}}}};
  const Json symbols = t.call("textDocument/documentSymbol", params);
  ASSERT_TRUE(symbols.contains("result")) << symbols.dump();
  EXPECT_FALSE(symbols["result"].empty());
  const Json model = t.call("sysml/model", params);
  ASSERT_TRUE(model.contains("result")) << model.dump();
  EXPECT_TRUE(hasRelationship(model["result"], "typing", "Fleet::car", "Vehicles::Vehicle")) << model.dump();
  EXPECT_EQ(t.publishes(from).size(), 0u);
}

TEST_F(EngineScenarios, DiagnoseModelTwiceGivesTheSameVerdicts) {
  warmUpAndForgetAll(t);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first check" : "second check over the retained documents");
    size_t from = t.mark();
    // The engine opens the files in one go and waits for quiet.
    std::string batch;
    for (const File& f : kModel) batch += Transcript::frame(openMsg(f.uri, 1 + round, f.text));
    t.sendRaw(batch);
    t.call("sysml-ls/state");
    expectModelVerdicts(t, from, 1 + round);
    from = t.mark();
    for (const File& f : kModel) t.send(closeMsg(f.uri));
    t.call("sysml-ls/state");
    EXPECT_EQ(t.publishes(from).size(), 0u);
  }
}

// The keep-open candidate check: the model's files stay open between
// candidates (changed in place), a candidate may bring a file that is not on
// disk (opened, then closed and forgotten), and the next model releases the
// residents with a final forget.
TEST_F(EngineScenarios, CandidatesWithResidentDocumentsANewFileAndTheFinalForget) {
  warmUpAndForgetAll(t);
  const std::string& components = kModel[0].uri;
  const std::string& fleet = kModel[1].uri;
  const std::string& vehicles = kModel[2].uri;
  const std::string added = "file:///m/garage.sysml";

  // First candidate: Components renames Engine to Motor, Vehicles follows,
  // and a new file uses the new name. All in one batch.
  size_t from = t.mark();
  std::string batch =
      Transcript::frame(openMsg(components, 1,
                                "package Components {\n  private import Vehicles::*;\n  part def Motor;\n"
                                "  part spare : Vehicle;\n}\n")) +
      Transcript::frame(openMsg(fleet, 1, kModel[1].text)) +
      Transcript::frame(openMsg(vehicles, 1,
                                "package Vehicles {\n  private import Components::*;\n  part def Vehicle {\n"
                                "    part engine : Motor;\n  }\n}\n")) +
      Transcript::frame(openMsg(added, 1, "package Garage {\n  private import Components::*;\n  part m : Motor;\n}\n"));
  t.sendRaw(batch);
  t.call("sysml-ls/state");
  size_t response = t.mark();
  for (const std::string& uri : {components, vehicles, added}) {
    const auto pubs = t.publishes(from, response, uri);
    ASSERT_FALSE(pubs.empty()) << uri;
    EXPECT_TRUE(pubs.back()["diagnostics"].empty()) << pubs.back().dump();
  }
  ASSERT_FALSE(t.publishes(from, response, fleet).empty());
  EXPECT_EQ(codes(t.publishes(from, response, fleet).back()), std::vector<std::string>{"semantic.unresolved"});

  // Clean-up with keep-open: the model's files stay open; the new file is
  // closed and forgotten. Nothing is published for any of it.
  from = t.mark();
  t.send(closeMsg(added));
  t.send(forgetMsg({added}));
  Json state = t.call("sysml-ls/state").at("result");
  EXPECT_EQ(t.publishes(from).size(), 0u);
  EXPECT_EQ(state.at("open"), Json::array({components, fleet, vehicles}));
  EXPECT_TRUE(state.at("retained").empty()) << state.dump();

  // Second candidate over the resident documents: Components loses its
  // definition. Only the changed document and its user publish, once each.
  from = t.mark();
  t.send(changeMsg(components, 2, "package Components {\n  private import Vehicles::*;\n  part spare : Vehicle;\n}\n"));
  t.call("sysml-ls/state");
  EXPECT_EQ(t.publishes(from, SIZE_MAX, components).size(), 1u);
  const auto broken = t.publishes(from, SIZE_MAX, vehicles);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(codes(broken[0]), std::vector<std::string>{"semantic.unresolved"});
  EXPECT_EQ(broken[0]["diagnostics"][0]["severity"], 2);
  EXPECT_EQ(t.publishes(from, SIZE_MAX, fleet).size(), 0u) << "an unchanged list is not published again";

  // Third candidate restores both to the saved texts, in one batch: the last
  // verdict of each before the next answer is the saved one.
  from = t.mark();
  t.sendRaw(Transcript::frame(changeMsg(components, 3, kModel[0].text)) +
            Transcript::frame(changeMsg(vehicles, 2, kModel[2].text)));
  t.call("sysml-ls/state");
  for (const std::string& uri : {components, vehicles}) {
    const auto pubs = t.publishes(from, SIZE_MAX, uri);
    ASSERT_FALSE(pubs.empty()) << uri;
    EXPECT_LE(pubs.size(), 2u) << uri;
    EXPECT_TRUE(pubs.back()["diagnostics"].empty()) << pubs.back().dump();
  }
  EXPECT_EQ(t.publishes(from, SIZE_MAX, fleet).size(), 0u);

  // Another model comes: the residents are closed and forgotten. Nothing is
  // published and nothing is kept.
  from = t.mark();
  for (const std::string& uri : {components, fleet, vehicles}) t.send(closeMsg(uri));
  t.send(forgetMsg({components, fleet, vehicles}));
  state = t.call("sysml-ls/state").at("result");
  EXPECT_EQ(t.publishes(from).size(), 0u);
  EXPECT_TRUE(state.at("open").empty()) << state.dump();
  EXPECT_TRUE(state.at("retained").empty()) << state.dump();
}

// The staging check: a whole-model check of copies in a temporary folder
// (new URIs, the same packages) while the real files are retained. The
// copies get the verdicts of the originals: no duplicate, since the
// retained originals only serve lookups, and nothing for the originals.
TEST_F(EngineScenarios, AStagedCopyIsCheckedBesideTheRetainedOriginals) {
  guarantees.reflects = [](const std::string&, const std::string&, const Json& diagnostics) -> std::string {
    for (const Json& d : diagnostics) {
      if (d.value("code", "") == "semantic.duplicate") return "a duplicate between a copy and its original";
      if (d.value("severity", 0) != 2) return "an error: " + d.dump();
    }
    return "";
  };
  warmUpAndForgetAll(t);
  std::string batch;
  for (const File& f : kModel) batch += Transcript::frame(openMsg(f.uri, 1, f.text));
  t.sendRaw(batch);
  t.call("sysml-ls/state");
  for (const File& f : kModel) t.send(closeMsg(f.uri));
  t.call("sysml-ls/state");

  auto staged = [](const File& f) {
    return "file:///tmp/kavor-stage-1/" + f.uri.substr(std::string("file:///").size());
  };
  size_t from = t.mark();
  batch.clear();
  for (const File& f : kModel) batch += Transcript::frame(openMsg(staged(f), 1, f.text));
  t.sendRaw(batch);
  t.call("sysml-ls/state");
  for (const File& f : kModel) {
    EXPECT_TRUE(t.publishes(from, SIZE_MAX, f.uri).empty()) << "a retained original is never published";
    const auto pubs = t.publishes(from, SIZE_MAX, staged(f));
    ASSERT_FALSE(pubs.empty()) << staged(f);
    EXPECT_EQ(codes(pubs.back()), f.uri == kModel[1].uri ? std::vector<std::string>{"semantic.unresolved"}
                                                         : std::vector<std::string>{})
        << pubs.back().dump();
  }

  // The copies are closed and forgotten; the originals stay for lookups.
  from = t.mark();
  std::vector<std::string> copies;
  for (const File& f : kModel) {
    t.send(closeMsg(staged(f)));
    copies.push_back(staged(f));
  }
  t.send(forgetMsg(copies));
  const Json state = t.call("sysml-ls/state").at("result");
  EXPECT_EQ(t.publishes(from).size(), 0u);
  EXPECT_EQ(state.at("retained").size(), kModel.size()) << state.dump();
}

// A candidate check without resident documents: only the edited file is
// opened with its candidate text; the others are retained and get no
// message and no publish, even where their names stop resolving. Closing
// the candidate publishes nothing either.
TEST_F(EngineScenarios, ACandidateOverRetainedDocumentsOpensOnlyTheEditedFile) {
  for (const File& f : kModel) t.send(openMsg(f.uri, 1, f.text));
  t.call("sysml-ls/state");
  for (const File& f : kModel) t.send(closeMsg(f.uri));
  t.call("sysml-ls/state");

  const File& components = kModel[0];
  size_t from = t.mark();
  t.send(openMsg(components.uri, 2,
                 "package Components {\n  private import Vehicles::*;\n  part spare : Vehicle;\n}\n"));
  const Json state = t.call("sysml-ls/state").at("result");
  const auto pubs = t.publishes(from, SIZE_MAX, components.uri);
  ASSERT_EQ(pubs.size(), 1u);
  EXPECT_TRUE(pubs[0]["diagnostics"].empty()) << pubs[0].dump();
  EXPECT_EQ(t.publishes(from).size(), 1u) << "the retained users of the deleted definition are not published";
  EXPECT_EQ(state.at("open"), Json::array({components.uri}));

  from = t.mark();
  t.send(closeMsg(components.uri));
  t.call("sysml-ls/state");
  EXPECT_EQ(t.publishes(from).size(), 0u);
}

// The engine's rename: the declaring file opened (the others are retained
// from an earlier analysis), the rename asked, the file closed. The answer
// edits every file that uses the name; nothing is published for the
// retained ones, and closing publishes nothing.
TEST_F(EngineScenarios, RenameEditsOpensRenamesAndCloses) {
  for (const File& f : kModel) t.send(openMsg(f.uri, 1, f.text));
  t.call("sysml-ls/state");
  for (const File& f : kModel) t.send(closeMsg(f.uri));
  t.call("sysml-ls/state");

  const File& vehicles = kModel[2];
  size_t from = t.mark();
  t.send(openMsg(vehicles.uri, 2, vehicles.text));
  Json params = Json::object();
  params["textDocument"] = Json{{"uri", vehicles.uri}};
  params["position"] = Json{{"line", 2}, {"character", 11}};
  params["newName"] = "Car";
  const Json reply = t.call("textDocument/rename", params);
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  const Json& changes = reply["result"].at("changes");
  struct Edit {
    const std::string& uri;
    int64_t line, from, to;
  };
  const std::vector<Edit> expected = {
      {kModel[0].uri, 3, 15, 22}, {kModel[1].uri, 2, 13, 20}, {vehicles.uri, 2, 11, 18}};
  EXPECT_EQ(changes.size(), expected.size()) << reply.dump();
  for (const Edit& e : expected) {
    SCOPED_TRACE(e.uri);
    ASSERT_TRUE(changes.contains(e.uri)) << reply.dump();
    ASSERT_EQ(changes[e.uri].size(), 1u) << reply.dump();
    const Json& edit = changes[e.uri][0];
    EXPECT_EQ(edit["newText"], "Car");
    EXPECT_EQ(edit["range"], Json::parse(fmt::format(R"({{"start":{{"line":{0},"character":{1}}},)"
                                                     R"("end":{{"line":{0},"character":{2}}}}})",
                                                     e.line, e.from, e.to)));
  }
  // The verdict of the opened file came before the answer; only it was published.
  const size_t answered = t.mark();
  EXPECT_EQ(t.publishes(from, answered, vehicles.uri).size(), 1u);
  EXPECT_EQ(t.publishes(from, answered).size(), 1u);

  closeAndExpectAllRetained(t, vehicles.uri);
}

// A candidate whose analysis fails: its verdict still comes before the next
// answer, with its syntax error and the warning that the analysis was
// incomplete (a warning, so the candidate is judged on syntax alone); its
// users keep their verdicts, and the server answers about it.
TEST_F(EngineScenarios, ACandidateWhoseAnalysisFailsStillGetsItsVerdict) {
  warmUpAndForgetAll(t);
  std::string batch;
  for (const File& f : kModel) batch += Transcript::frame(openMsg(f.uri, 1, f.text));
  t.sendRaw(batch);
  t.call("sysml-ls/state");

  const File& components = kModel[0];
  size_t from = t.mark();
  const Json request =
      t.requestMessage("textDocument/documentSymbol", Json{{"textDocument", Json{{"uri", components.uri}}}});
  const std::vector<Json> both = {
      changeMsg(components.uri, 2,
                "package Components {\n  private import Vehicles::*;\n  part def Engine;\n  part spare : ;\n}\n// " +
                    kFaultMarker + "\n"),
      request};
  t.sendRaw(Transcript::frame(both[0]) + Transcript::frame(both[1]), both);
  const Json reply = t.awaitResponse(request["id"]);
  EXPECT_TRUE(reply.contains("result")) << reply.dump();
  const auto pubs = t.publishes(from, t.indexOfResponse(request["id"]), components.uri);
  ASSERT_EQ(pubs.size(), 1u);
  std::vector<std::string> got = codes(pubs[0]);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"internal.analysis-failed", "syntax.unexpected"})) << pubs[0].dump();
  EXPECT_EQ(t.publishes(from, SIZE_MAX, kModel[1].uri).size(), 0u);
  EXPECT_EQ(t.publishes(from, SIZE_MAX, kModel[2].uri).size(), 0u) << "Engine is still declared";
  EXPECT_TRUE(t.call("sysml/model", Json{{"textDocument", Json{{"uri", components.uri}}}}).contains("result"));

  // The saved text comes back: the warning goes.
  from = t.mark();
  t.send(changeMsg(components.uri, 3, components.text));
  t.call("sysml-ls/state");
  const auto restored = t.publishes(from, SIZE_MAX, components.uri);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_TRUE(restored[0]["diagnostics"].empty()) << restored[0].dump();
}

}  // namespace
}  // namespace sysmlls::testing
