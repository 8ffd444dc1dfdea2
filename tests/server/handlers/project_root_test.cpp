#include "server/handlers/project_root.h"

#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::TempDir;

class ScriptedAdmission : public WorkspaceAdmission {
 public:
  std::optional<platform::Error> failure;
  std::vector<std::string> recovered;
  std::function<void()> admit() override { return [] {}; }
  platform::Status recoverAdmitted(const std::string& root) override {
    recovered.push_back(root);
    if (failure) return platform::fail(*failure);
    return {};
  }
};

// A refused re-point leaves the project where it was; a recovery that fails
// puts the previous root back.
TEST(RepointProject, Table) {
  TempDir start, other;
  const std::string file = other.write("a.sysml", "package A;\n");
  struct Case {
    const char* name;
    std::string path;
    bool withCoordinator;
    std::optional<std::string> recoveryFailure;
    std::optional<RepointRefusal::Kind> refusal;
    std::string error;
    std::vector<std::string> recovered;
  };
  const Case cases[] = {
      {"a folder", " " + other.path() + " ", true, std::nullopt, std::nullopt, "", {other.path()}},
      {"a folder, no coordinator", other.path(), false, std::nullopt, std::nullopt, "", {}},
      {"a file", file, true, std::nullopt, RepointRefusal::Kind::invalidPath, "not a directory", {}},
      {"a missing folder", other.join("absent"), true, std::nullopt, RepointRefusal::Kind::invalidPath,
       "stat " + other.join("absent") + ": no such file or directory", {}},
      {"a recovery that fails", other.path(), true, "journal broken", RepointRefusal::Kind::recoveryFailed,
       "journal broken", {other.path()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project(start.path());
    ScriptedAdmission admission;
    if (c.recoveryFailure) admission.failure = platform::Error(*c.recoveryFailure);
    auto root = repointProject(project, c.withCoordinator ? &admission : nullptr, c.path);
    EXPECT_EQ(admission.recovered, c.recovered);
    if (!c.refusal) {
      ASSERT_TRUE(root) << root.error().error.message();
      EXPECT_EQ(*root, other.path());
      EXPECT_EQ(project.root(), other.path());
      continue;
    }
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().kind, *c.refusal);
    EXPECT_EQ(root.error().error.message(), c.error);
    EXPECT_EQ(project.root(), start.path());
  }
}

}  // namespace
}  // namespace kavor::handlers
