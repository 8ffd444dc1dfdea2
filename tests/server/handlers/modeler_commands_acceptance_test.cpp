// Plans and applies checked by the project's own language server, run
// through its node launcher as the engine runs it: every candidate that
// holds an error is refused with nothing written, every other one checks
// with no error, and the identity map names what the graph shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/handlers/modeler_real_server.h"

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::handlers {
namespace {

using modeler_test::kDemoDigest;
using modeler_test::kPistonDigest;
using modeler_test::kWheelDigest;

using modeler_test::RealServer;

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
