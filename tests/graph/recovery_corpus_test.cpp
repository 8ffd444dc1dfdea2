#include <gtest/gtest.h>

#include <algorithm>

#include "graph/model_mapper.h"
#include "platform/path.h"
#include "recovery_harness.h"
#include "support/files.h"
#include "support/sysml_ls_model.h"

#ifndef KAVOR_SYSML_LS_BINARY
#define KAVOR_SYSML_LS_BINARY ""
#endif

namespace kavor::graph::testing {
namespace {

// What recovery draws from real models of the corpus, analysed by the
// built sysml-ls; skipped when either is missing.
class RecoveryCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    KAVOR_REQUIRE_CORPUS();
    if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built; test skipped";
  }

  static std::string release(const std::string& rel) {
    return platform::posix::join(test::corpusDir(), "sysml-v2-release/" + rel);
  }

  // The graph of a corpus file; a test failure (and an empty graph) when
  // it cannot be analysed or mapped.
  static Graph mapped(const std::string& rel) {
    return analysedGraph(KAVOR_SYSML_LS_BINARY, release(rel), test::corpusLibrary());
  }
};

TEST_F(RecoveryCorpus, Structure) {
  const Graph triggers = mapped("sysml/src/training/25. Transitions/Change and Time Triggers.sysml");
  ASSERT_TRUE(triggers.Imports);
  std::vector<std::string> files;
  for (const Import& i : *triggers.Imports) files.push_back(platform::posix::base(i.TargetFile));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"ISQ.sysml", "ISQ.sysml", "SI.sysml", "Time.sysml"}));

  checkGraph(mapped("sysml.library/Domain Libraries/Quantities and Units/Quantities.sysml"),
             json(R"({"featureRelationships": [{"target": "MeasurementReferences::TensorMeasurementReference",
                                                "kind": "feature_typing", "line": 30}]})"));
  const Graph kerml = mapped("sysml.library/Kernel Libraries/Kernel Semantic Library/KerML.kerml");
  checkGraph(kerml, json(R"({"featureRelationships": [{"target": "ownedSubsetting", "kind": "subsetting", "line": 187}]})"),
             json(R"({"featureRelationships": [{"target": "ubsetting"}]})"));
}

TEST_F(RecoveryCorpus, Behaviour) {
  const std::string m = "State Definition Example-1::VehicleStates::";
  checkGraph(mapped("sysml/src/training/23. State Definitions/State Definition Example-1.sysml"),
             json(R"j({"edges": [
                 {"source": ")j" + m + R"j(off", "target": ")j" + m + R"j(starting", "kind": "transition"},
                 {"source": ")j" + m + R"j(starting", "target": ")j" + m + R"j(on", "kind": "transition"},
                 {"source": ")j" + m + R"j(on", "target": ")j" + m + R"j(off", "kind": "transition"}]})j"));
  checkGraph(mapped("sysml/src/training/24. States/State Actions.sysml"),
             json(R"j({"edges": [
                 {"source": "State Actions::vehicleStates::off", "target": "State Actions::vehicleStates::starting", "kind": "transition"},
                 {"source": "State Actions::vehicleStates::starting", "target": "State Actions::vehicleStates::on", "kind": "transition"},
                 {"source": "State Actions::vehicleStates::on", "target": "State Actions::vehicleStates::off", "kind": "transition"}]})j"));
  checkGraph(mapped("sysml/src/training/14. Action Definitions/Action Succession Example-1.sysml"),
             json(R"j({"edges": [{"source": "Action Succession Example-1::TakePicture::focus",
                                   "target": "Action Succession Example-1::TakePicture::shoot", "kind": "action_succession"}]})j"),
             json(R"j({"nodes": [{"id": "Action Succession Example-1::TakePicture::start"}]})j"));
  checkGraph(mapped("sysml/src/training/17. Control/Decision Example.sysml"),
             json(R"j({"nodes": [{"id": "Decision Example::ChargeBattery::monitor",
                                   "ports": [{"name": "batteryCharge", "direction": "out", "type": "Real"}]}]})j"),
             json(R"j({"nodes": [{"id": "Decision Example::ChargeBattery", "ports": [{"name": "batteryCharge"}]}]})j"));
}

TEST_F(RecoveryCorpus, Usage) {
  // Prose inside a documentation comment ("... free surface flow due to
  // different surface tensions ...") is not a connection.
  const Graph numbers = mapped("sysml.library/Domain Libraries/Quantities and Units/ISQCharacteristicNumbers.sysml");
  ASSERT_FALSE(numbers.Nodes.empty());
  if (numbers.Warnings) {
    for (const GraphWarning& w : *numbers.Warnings) {
      EXPECT_FALSE(w.Code.starts_with("connection.")) << w.Code << " on line " << w.Line;
    }
  }
}

}  // namespace
}  // namespace kavor::graph::testing
