// Plans and applies checked by the project's own language server, run
// through its node launcher as the engine runs it: every candidate that
// holds an error is refused with nothing written, every other one checks
// with no error, and the identity map names what the graph shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lsp/service.h"
#include "server/handlers/modeler_command_fixture.h"
#include "server/handlers/modeler_commands_plan.h"
#include "support/handler_call.h"

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::handlers {
namespace {

using modeler_test::kDemoDigest;
using modeler_test::kPistonDigest;
using modeler_test::kWheelDigest;

struct RealServer : modeler_test::ModelerCommandFixture {
  std::shared_ptr<lsp::Analyzer> service;
  std::shared_ptr<ModelerCommandPlanStore> store = std::make_shared<ModelerCommandPlanStore>();
  std::shared_ptr<SourceEditor> editor =
      std::make_shared<SourceEditor>(std::make_shared<WorkspaceTransactionCoordinator>());

  void SetUp() override {
    ModelerCommandFixture::SetUp();
    if (IsSkipped()) return;
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed; test skipped";
    ::unsetenv("SYSML_LS_LIBRARY");
    auto started = lsp::Service::Start(platform::background(), {tmp.path(), KAVOR_SYSML_LS_SERVER, "node"});
    ASSERT_TRUE(started) << started.error().message();
    service = std::shared_ptr<lsp::Service>(std::move(*started));
  }
  void TearDown() override {
    if (auto* s = dynamic_cast<lsp::Service*>(service.get())) (void)s->Close(platform::background());
    ModelerCommandFixture::TearDown();
  }
  AnalyzerSource source() {
    std::shared_ptr<lsp::Analyzer> a = service;
    return [a] { return a; };
  }
  platform::Json plan(const std::string& documentJSON, int& status) {
    server::Response res =
        test::callHandler(PlanModelerCommands(source(), project, store), "POST", {}, requestBody(documentJSON));
    status = res.status;
    return platform::parseJSON(res.body).value_or(platform::Json::object());
  }
  platform::Json apply(const std::string& documentJSON, const std::string& id, const std::string& digest,
                       int& status) {
    server::Response res = test::callHandler(ApplyModelerCommands(editor, source(), store, project), "POST", {},
                                             requestBody(documentJSON, id, digest));
    status = res.status;
    return platform::parseJSON(res.body).value_or(platform::Json::object());
  }
};

TEST_F(RealServer, DrawnThingsArePlannedCheckedAndApplied) {
  struct Row {
    const char* name;
    std::string documentJSON;
    std::string digest;                   // of the file afterwards; "" to skip
    std::string identityMap;              // as JSON
    std::string text;                     // found in the file afterwards
  };
  const std::vector<Row> rows = {
      {"a part definition drawn into the package", wheel(), kWheelDigest, R"({"d1":"Demo::Wheel"})",
       "\n  part def Wheel;\n}"},
      {"a member of a declaration without a body",
       document(R"("elements":[)" + element("d2", "part-definition", "Piston", "Demo::Engine") + "]"), kPistonDigest,
       R"({"d2":"Demo::Engine::Piston"})", "  part def Engine {\n    part def Piston;\n  }\n}"},
      {"two members of one body",
       document(R"("elements":[)" + element("a", "attribute-usage", "mass", "Demo::Vehicle") + "," +
                element("b", "attribute-usage", "power", "Demo::Vehicle") + "]"),
       "", "", "    attribute power;\n    attribute mass;\n  }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tmp.write("demo/vehicle.sysml", original);
    int status = 0;
    platform::Json p = plan(row.documentJSON, status);
    ASSERT_EQ(status, 200) << p.dump();
    EXPECT_EQ(p["diagnostics"]["errors"], 0);
    EXPECT_EQ(p["expectedSha256"], kDemoDigest);
    if (!row.identityMap.empty()) {
      EXPECT_EQ(p["identityMap"].dump(), row.identityMap);
    }
    EXPECT_EQ(read(vehicle), original);
    platform::Json a = apply(row.documentJSON, p["operationId"], kDemoDigest, status);
    ASSERT_EQ(status, 200) << a.dump();
    EXPECT_EQ(a["identityMap"], p["identityMap"]);
    if (!row.digest.empty()) {
      EXPECT_EQ(sourceDigest(read(vehicle)), row.digest);
    }
    EXPECT_NE(read(vehicle).find(row.text), std::string::npos) << read(vehicle);
  }
}

TEST_F(RealServer, ACandidateWithAnErrorIsRefusedAndNothingIsWritten) {
  const std::string bad = document(
      R"("elements":[{"id":"p","capabilityId":"part-usage","semanticKind":"part-usage","properties":{"name":"p","type":"1bad"}}])");
  int status = 0;
  platform::Json p = plan(bad, status);
  ASSERT_EQ(status, 422) << p.dump();
  EXPECT_EQ(p["status"], "validation_failed");
  EXPECT_TRUE(p["message"].get<std::string>().starts_with("candidate model has LSP errors — vehicle.sysml:6 "))
      << p["message"];
  EXPECT_EQ(p["problems"][0]["path"], "vehicle.sysml");
  EXPECT_EQ(p["problems"][0]["line"], 6);
  EXPECT_EQ(store->size(), 0u);
  platform::Json a = apply(bad, "", kDemoDigest, status);
  EXPECT_EQ(status, 422) << a.dump();
  EXPECT_EQ(a["status"], "validation_failed");
  EXPECT_EQ(read(vehicle), original);
}

}  // namespace
}  // namespace kavor::handlers

#endif
