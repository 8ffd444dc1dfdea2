// A declaration renamed as one source transaction, the way a modeller
// command does it: the rename in its own file, the references in the other
// files as companions, and the identity plan that carries the ledger and
// the sidecars along. Undo and redo move all of them back and forth.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/modeler_commands_rename.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/source_location.h"
#include "support/checking_analyzer.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

lsp::Range rangeOf(const std::string& text, std::size_t start, std::size_t end) {
  return {*offsetSourcePosition(text, start), *offsetSourcePosition(text, end)};
}

lsp::Range rangeOf(const std::string& text, const std::string& piece, std::size_t from = 0) {
  std::size_t at = text.find(piece, from);
  EXPECT_NE(at, std::string::npos) << piece;
  return rangeOf(text, at, at + piece.size());
}

SourceBuild applying(std::vector<lsp::TextEdit> edits) {
  return [edits](const std::string& current) -> platform::Result<std::string> {
    std::vector<SourceTextEdit> plain;
    for (const lsp::TextEdit& e : edits) {
      plain.push_back({{{e.Range.Start.Line, e.Range.Start.Character}, {e.Range.End.Line, e.Range.End.Character}},
                       e.NewText,
                       std::nullopt});
    }
    return applySourceEdits(current, plain);
  };
}

lsp::ModelElement element(std::string name, lsp::Range range, platform::Json attributes,
                          std::vector<lsp::ModelElement> children = {}) {
  lsp::ModelElement e;
  e.Name = std::move(name);
  e.Range = range;
  e.Attributes = std::move(attributes);
  if (!children.empty()) e.Children = std::move(children);
  return e;
}

struct FleetRename : ::testing::Test {
  test::TempDir tmp;
  std::string root = tmp.join("fleet");
  std::string vehicle = root + "/vehicle.sysml";
  std::string depot = root + "/depot.sysml";
  std::string sidecar = root + "/Rendering/default.dazuzavuvarovi";
  std::shared_ptr<Project> project = std::make_shared<Project>(tmp.path());
  std::shared_ptr<SourceEditor> editor = std::make_shared<SourceEditor>(nullptr);
  test::CheckingAnalyzer analyzer;
  std::string vehicleBytes, depotBytes, sidecarBytes;

  void SetUp() override {
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    std::filesystem::copy(test::fixturePath("declarations/fleet"), root, std::filesystem::copy_options::recursive);
    vehicleBytes = *platform::readFile(vehicle);
    depotBytes = *platform::readFile(depot);
    sidecarBytes = *platform::readFile(sidecar);
    // The symbols and models our language server gives for the two files.
    lsp::DocumentSymbol engine;
    engine.Name = "engine";
    engine.Range = rangeOf(vehicleBytes, "part engine : Engine;");
    engine.SelectionRange = rangeOf(vehicleBytes, "engine");
    lsp::DocumentSymbol car;
    car.Name = "Vehicle";
    car.Range = rangeOf(vehicleBytes, vehicleBytes.find("part def Vehicle"), vehicleBytes.find("  part def Engine"));
    car.SelectionRange = rangeOf(vehicleBytes, "Vehicle");
    car.Children = std::vector{engine};
    lsp::DocumentSymbol demo;
    demo.Name = "Demo";
    demo.Range = rangeOf(vehicleBytes, 0, vehicleBytes.size() - 1);
    demo.SelectionRange = rangeOf(vehicleBytes, "Demo");
    demo.Children = std::vector{car};
    analyzer.scriptSymbols(vehicle, {demo});
    analyzer.scriptModel(vehicle, lsp::ModelResult{});
    std::size_t v = depotBytes.find("part v : Vehicle");
    lsp::ModelResult depotModel;
    depotModel.Elements = std::vector{element(
        "Depot", rangeOf(depotBytes, 0, depotBytes.size() - 1), platform::Json::object(),
        {element("Yard", rangeOf(depotBytes, depotBytes.find("part def Yard"), depotBytes.rfind("  }")),
                 platform::Json::object(),
                 {element("v", rangeOf(depotBytes, v, depotBytes.find("    }", v) + 5), {{"partType", "Vehicle"}},
                          {element("label", rangeOf(depotBytes, "attribute label = \"Vehicle one\";"),
                                   {{"value", "\"Vehicle one\""}}),
                           element("Vehicle Bay", rangeOf(depotBytes, "part 'Vehicle Bay';"),
                                   platform::Json::object())})})})};
    analyzer.scriptModel(depot, depotModel);
    analyzer.scriptRename({{"file://" + vehicle, {{car.SelectionRange, "Car"}}}});
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  TransactionOutcome rename() {
    auto symbols = analyzer.AnalyzeFile(platform::background(), vehicle);
    auto found = findWritableSourceSymbolCandidate(*symbols->Symbols, "Demo::Vehicle", "Vehicle");
    EXPECT_TRUE(found);
    auto bytes = *platform::readFile(vehicle);
    auto own = renameEditsInFile(platform::background(), &analyzer, vehicle, bytes, found->symbol.SelectionRange,
                                 "Car");
    ModelerFileLoader loader = [](const std::string& path) -> std::expected<std::string, SourceTransactionFailure> {
      auto read = platform::readFile(path);
      if (!read) return std::unexpected(transactionFailure(404, "source_read_failed", read.error()));
      return *read;
    };
    auto references = modelerCrossFileReferenceEdits(platform::background(), &analyzer, project.get(), vehicle,
                                                     "Demo::Vehicle", "Vehicle", "Car", loader);
    EXPECT_TRUE(references);
    std::vector<sourceCandidateBuilder> companions;
    if (!references->empty()) {
      std::vector<lsp::TextEdit> edits;
      for (const modelerReferenceEdit& r : *references) edits.push_back({r.range, r.text});
      companions.push_back({depot, sourceDigest(depotBytes), applying(edits)});
    }
    return editor->applyModelTransaction(platform::background(), analyzer, project.get(), companions, vehicle,
                                         sourceDigest(bytes), applying(own), "rename-1", "Rename",
                                         renameIdentityHalf(project.get(), vehicle, "Car", *found));
  }

  std::string read(const std::string& path) { return platform::readFile(path).value_or("<unreadable>"); }
};

TEST_F(FleetRename, ARepeatedRequestIsAnsweredWithTheSameIdentityMap) {
  auto first = rename();
  ASSERT_TRUE(first) << first.error().message;
  std::string renamed = read(vehicle);
  auto again = editor->applyModelTransaction(platform::background(), analyzer, project.get(), {}, vehicle,
                                             sourceDigest(vehicleBytes), applying({}), "rename-1", "Rename",
                                             std::nullopt);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->identityMap, first->identityMap);
  EXPECT_EQ(again->body, first->body);
  EXPECT_EQ(read(vehicle), renamed) << "a replay writes nothing";
}

TEST_F(FleetRename, TheSourceTheReferencesTheLedgerAndTheSidecarMoveTogether) {
  test::LogCapture log;
  auto out = rename();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE(read(vehicle).find("part def Car {"), std::string::npos);
  std::string renamedDepot = depotBytes;
  renamedDepot.replace(renamedDepot.find("part v : Vehicle"), 16, "part v : Car");
  EXPECT_EQ(read(depot), renamedDepot);
  EXPECT_TRUE(out->renderingsRewritten);
  EXPECT_EQ(out->identityMap, (std::map<std::string, std::string>{{"Demo::Vehicle", "Demo::Car"},
                                                                   {"Demo::Vehicle::engine", "Demo::Car::engine"}}));
  std::string text = log.text();
  for (const char* part : {"(source transaction, 1 of 4", "(source transaction, 2 of 4", "(source transaction, 3 of 4",
                           "(source transaction, 4 of 4"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  std::size_t identityLines = 0;
  for (std::size_t at = text.find("identity/arrangement file"); at != std::string::npos;
       at = text.find("identity/arrangement file", at + 1)) {
    ++identityLines;
  }
  EXPECT_EQ(identityLines, 2u) << text;
  std::string renamedSidecar = read(sidecar);
  EXPECT_NE(renamedSidecar.find("    Demo::Car: # the car itself"), std::string::npos);
  EXPECT_NE(renamedSidecar.find("'Depot::Yard'"), std::string::npos);
  std::string ledger = read(root + "/kavor.identity.json");

  auto undone = editor->historyStep(platform::background(), analyzer, project.get(), vehicle,
                                    sourceDigest(read(vehicle)), HistoryDirection::undo);
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(undone->identityMap, (std::map<std::string, std::string>{{"Demo::Car", "Demo::Vehicle"},
                                                                      {"Demo::Car::engine", "Demo::Vehicle::engine"}}));
  EXPECT_EQ(read(vehicle), vehicleBytes);
  EXPECT_EQ(read(depot), depotBytes);
  EXPECT_EQ(read(sidecar), sidecarBytes);
  std::string undoneLedger = read(root + "/kavor.identity.json");
  EXPECT_NE(undoneLedger.find("\"fqn\": \"Demo::Vehicle\""), std::string::npos) << undoneLedger;
  EXPECT_NE(undoneLedger.find("\"id\": \"e-7c3a524a9f8d419337455a85\""), std::string::npos) << undoneLedger;

  auto redone = editor->historyStep(platform::background(), analyzer, project.get(), vehicle,
                                    sourceDigest(read(vehicle)), HistoryDirection::redo);
  ASSERT_TRUE(redone) << redone.error().message;
  EXPECT_EQ(read(depot), renamedDepot);
  EXPECT_EQ(read(sidecar), renamedSidecar);
  EXPECT_EQ(read(root + "/kavor.identity.json"), ledger);
}

TEST_F(FleetRename, WithoutTheModelAnalysisTheDeclaringFileChangesAlone) {
  analyzer.failModelWith("the server went away");
  auto out = rename();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE(read(vehicle).find("part def Car {"), std::string::npos);
  EXPECT_EQ(read(depot), depotBytes);
}

TEST_F(FleetRename, ASingleFileRenameCarriesItsIdentityFiles) {
  auto symbols = analyzer.AnalyzeFile(platform::background(), vehicle);
  auto found = findWritableSourceSymbolCandidate(*symbols->Symbols, "Demo::Vehicle::engine", "");
  ASSERT_TRUE(found);
  auto edits = renameEditsInFile(platform::background(), nullptr, vehicle, vehicleBytes, found->symbol.SelectionRange,
                                 "motor");
  auto out = editor->applyTransactionWithIdentity(platform::background(), analyzer, project.get(), vehicle,
                                                  applying(edits), sourceDigest(vehicleBytes), "", "Rename",
                                                  renameIdentityHalf(project.get(), vehicle, "motor", *found));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE(read(vehicle).find("part motor : Engine;"), std::string::npos);
  EXPECT_NE(read(root + "/kavor.identity.json").find("\"fqn\": \"Demo::Vehicle::motor\""), std::string::npos);
  EXPECT_NE(read(sidecar).find("    Demo::Vehicle::motor:\n"), std::string::npos);
  EXPECT_EQ(out->identityMap, (std::map<std::string, std::string>{{"Demo::Vehicle::engine", "Demo::Vehicle::motor"}}));
}

TEST_F(FleetRename, ALedgerThatCannotBeReadStopsTheRenameBeforeAnythingIsWritten) {
  tmp.write("fleet/kavor.identity.json", "{ \"version\": 1, \"elements\": [");
  auto out = rename();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().httpStatus, 500);
  EXPECT_EQ(out.error().status, "identity_failed");
  EXPECT_EQ(read(vehicle), vehicleBytes);
  EXPECT_EQ(read(depot), depotBytes);
  EXPECT_EQ(read(sidecar), sidecarBytes);
}

}  // namespace
}  // namespace kavor::handlers
