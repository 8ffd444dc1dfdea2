#pragma once
// The modeller command fixture with the project's own language server run
// through its node launcher as the engine runs it, and the plan and apply
// endpoints over one store and one editor. Only sources built with
// KAVOR_SYSML_LS_SERVER (tests/CMakeLists.txt) can use it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lsp/service.h"
#include "server/handlers/modeler_command_fixture.h"
#include "server/handlers/modeler_commands_plan.h"
#include "support/handler_call.h"

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::handlers::modeler_test {

struct RealServer : ModelerCommandFixture {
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
  // Every file under `dir` and its bytes.
  static std::map<std::string, std::string> filesUnder(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) out[entry.path().string()] = read(entry.path().string());
    }
    return out;
  }
  // The lines ("<file>:<line> <text>") that a change names as still naming
  // what it takes away, once its plan and its apply (with the model file's
  // digest `digest`) are both refused for that.
  std::vector<std::string> refusedReferences(const std::string& documentJSON, const std::string& digest) {
    int status = 0;
    platform::Json p = plan(documentJSON, status);
    EXPECT_EQ(status, 409) << p.dump();
    EXPECT_EQ(p["status"], "declaration_referenced") << p.dump();
    std::vector<std::string> lines;
    for (const platform::Json& r : p["references"]) {
      lines.push_back(r["file"].get<std::string>() + ":" + std::to_string(r["line"].get<int>()) + " " +
                      r["text"].get<std::string>());
    }
    platform::Json a = apply(documentJSON, "", digest, status);
    EXPECT_EQ(status, 409) << a.dump();
    return lines;
  }
};

}  // namespace kavor::handlers::modeler_test

#endif
