// The warnings that judge the model, on a file analysed by the project's
// own language server: the correct constructs that were once reported
// (an allocation to an interface or to a requirement by its short name, a
// metadata or comment target a part inherits from its type, an unnamed
// enum value, an unnamed message with a payload) raise none, and the two
// names that resolve to nothing still do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graph/recovery.h"
#include "server/handlers/file_graph.h"
#include "server/handlers/modeler_command_fixture.h"

namespace kavor::handlers {
namespace {

using FileGraphJudged = modeler_test::ModelerCommandFixture;

TEST_F(FileGraphJudged, OnlyTheNamesThatResolveToNothingAreReported) {
  const std::string folder = tmp.join("judged");
  std::filesystem::create_directories(folder);
  tmp.write("judged/kavor.manifest.json", R"({"modelName":"J","version":"1","rootFile":"model.sysml"})");
  const std::string file = tmp.write("judged/model.sysml", read(test::fixturePath("judged-warnings/model.sysml")));
  auto graph = buildFileGraph(platform::background(), *analyzer, {file, "", tmp.path()});
  ASSERT_TRUE(graph) << graph.error().error.message();
  std::vector<std::string> judged;
  for (const graph::GraphWarning& w : (*graph)->Warnings.value_or(std::vector<graph::GraphWarning>{})) {
    for (const graph::RecoveryWarningCode& c : graph::recoveryWarningCodes()) {
      if (!c.judgesTheModel || c.code != w.Code) continue;
      auto about = w.Details.find("about");
      judged.push_back(w.Code + " " + w.Name + (about == w.Details.end() ? "" : " about " + about->second));
    }
  }
  EXPECT_EQ(judged, (std::vector<std::string>{"relationship.endpoint_unresolved nowhere",
                                              "metadata.target_unresolved Risk about sys::variantA::engine::speed"}));
}

}  // namespace
}  // namespace kavor::handlers
