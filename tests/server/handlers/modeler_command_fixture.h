#pragma once
// A copy of the source-editing demo model (vehicle.sysml, 87 bytes) in a
// temporary project, an analyser that answers the symbols and models of
// the project's own language server, and the drafts of the modeller
// command tests written as the JSON the front end sends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/file.h"
#include "server/handlers/modeler_commands_draft.h"
#include "server/handlers/project.h"
#include "support/files.h"
#include "support/sysml_ls_analyzer.h"
#include "support/temp_dir.h"

#ifndef KAVOR_SYSML_LS_BINARY
#define KAVOR_SYSML_LS_BINARY ""
#endif

namespace kavor::handlers::modeler_test {

// The demo file's digest before and after "part def Wheel;" is drawn into
// Demo, and after "part def Piston;" is drawn into Engine.
inline constexpr const char* kDemoDigest = "012328864fd1cf31310af581de5b8cfd70c7ee093e7c75b18b0459aefe9de20e";
inline constexpr const char* kWheelDigest = "93a50f8f88606aa351ae666403b4ee66d1e7e2402a2f31a0464433c58fc71a1b";
inline constexpr const char* kPistonDigest = "1720afcc39c019983ad19d2b826cd5ac33ac043b663afeb4b677333c19951cc5";

struct ModelerCommandFixture : ::testing::Test {
  test::TempDir tmp;
  std::string root = tmp.join("demo");
  std::string vehicle = root + "/vehicle.sysml";
  std::shared_ptr<Project> project = std::make_shared<Project>(tmp.path());
  std::shared_ptr<test::SysmlLsAnalyzer> analyzer = std::make_shared<test::SysmlLsAnalyzer>(KAVOR_SYSML_LS_BINARY);
  std::string original;

  void SetUp() override {
    const std::string binary = KAVOR_SYSML_LS_BINARY;
    if (binary.empty() || !std::filesystem::exists(binary)) {
      GTEST_SKIP() << "sysml-ls " << binary << " is absent; test skipped";
    }
    // Candidate stages go into the test's own folder.
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::unsetenv("KAVOR_WRITE_TIMING");
    std::filesystem::copy(test::fixturePath("source_edit/demo"), root, std::filesystem::copy_options::recursive);
    original = read(vehicle);
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  static std::string read(const std::string& path) { return platform::readFile(path).value_or("<unreadable>"); }

  // The scope of a draft on the demo file, subject Demo unless given.
  std::string scope(const std::string& subject = "Demo", const std::string& view = "general") const {
    return R"("scope":{"modelKey":")" + vehicle + R"(","subjectFqn":")" + subject + R"(","standardView":")" + view +
           R"("})";
  }
  // A drawn element; `owner` is its "ownerId" when not empty.
  static std::string element(const std::string& id, const std::string& capability, const std::string& name,
                             const std::string& owner = "") {
    std::string out = R"({"id":")" + id + R"(","capabilityId":")" + capability + R"(","semanticKind":")" + capability +
                      R"(")";
    if (!owner.empty()) out += R"(,"ownerId":")" + owner + R"(")";
    return out + R"(,"properties":{"name":")" + name + R"("}})";
  }
  // The document holding `members` ("elements":[...] and the like) in the
  // demo scope.
  std::string document(const std::string& members, const std::string& subject = "Demo") const {
    return "{" + scope(subject) + (members.empty() ? "" : "," + members) + "}";
  }
  // D1: a part definition Wheel drawn into Demo.
  std::string wheel() const { return document(R"("elements":[)" + element("d1", "part-definition", "Wheel") + "]"); }

  static ModelerCommandRequest request(const std::string& documentJSON, const std::string& operationId = "",
                                       const std::string& expected = "") {
    platform::Json body = platform::Json::object();
    body["operationId"] = operationId;
    body["expectedSha256"] = expected;
    body["document"] = *platform::parseJSON(documentJSON);
    auto decoded = decodeModelerCommandRequest(platform::writeJSON(body));
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().message()) << "\n" << documentJSON;
    return decoded ? *decoded : ModelerCommandRequest{};
  }
  static std::string requestBody(const std::string& documentJSON, const std::string& operationId = "",
                                 const std::string& expected = "") {
    platform::Json body = platform::Json::object();
    if (!operationId.empty()) body["operationId"] = operationId;
    if (!expected.empty()) body["expectedSha256"] = expected;
    body["document"] = *platform::parseJSON(documentJSON);
    return platform::writeJSON(body);
  }

  // How often AnalyzeFile was asked about `path`.
  int fileAnalyses(const std::string& path) {
    int n = 0;
    for (const auto& call : analyzer->calls()) {
      if (call.kind == "file" && !call.paths.empty() && call.paths[0] == path) ++n;
    }
    return n;
  }
};

}  // namespace kavor::handlers::modeler_test
