// The source-editing endpoints as the engine mounts them.
#include <gtest/gtest.h>

#include "server/handlers/source_edits.h"
#include "server/router.h"
#include "support/temp_dir.h"
#include "harness.h"

namespace kavor::server {
namespace {

TEST(SourceEditRoutes, MountedInTheEngine) {
  test::TempDir root;
  root.write("demo/kavor.manifest.json",
             R"({"modelName":"Demo","version":"1.0.0","rootFile":"vehicle.sysml","entryPackage":"Demo"})");
  std::string file = root.write("demo/vehicle.sysml", "package Demo;\n");
  config::EngineConfig cfg = testing::localConfig();
  cfg.modelDir = root.path();
  auto srv = testing::startServer(cfg, engineRoutes());
  ASSERT_TRUE(srv);

  auto rev = test::httpRequest(srv->port(), "GET", "/api/model/source-revision?file=" + file);
  ASSERT_TRUE(rev);
  EXPECT_EQ(rev->status, 200);
  EXPECT_EQ(rev->body, R"({"file":")" + file + R"(","sha256":")" + handlers::sourceDigest("package Demo;\n") +
                           R"(","status":"ok"})" + "\n");

  // Without a language server the writers answer 503 and write nothing.
  for (const char* target : {"/api/model/edit", "/api/model/history/undo", "/api/model/history/redo"}) {
    SCOPED_TRACE(target);
    auto reply = test::httpRequest(srv->port(), "POST", target, {{"Content-Type", "application/json"}}, "{}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, "{\"status\":\"lsp_unavailable\"}\n");
  }
  auto wrongMethod = test::httpRequest(srv->port(), "GET", "/api/model/edit");
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 405);
}

}  // namespace
}  // namespace kavor::server
