// Kills a file rename or removal (in a child process, with SIGKILL) in the
// windows that are not journaled, between the move on disk and the
// manifest's repair, and proves the file is whole at its new name or in the
// trash and that the model then opens with a warning about its root file.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json.h"
#include "platform/process.h"
#include "server/handlers/manifest_endpoints.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

#if defined(KAVOR_CRASH_DRIVER) && defined(KAVOR_TEST_HOOKS)

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;

struct DriverRun {
  platform::ExitStatus status;
  std::string out;
};

DriverRun runDriver(const std::vector<std::string>& args, const std::string& crashAt) {
  platform::ProcessOptions o;
  o.program = KAVOR_CRASH_DRIVER;
  o.args = args;
  o.env = {{"KAVOR_TEST_CRASH_AT", crashAt}, {"KAVOR_TEST_FAIL_AT", ""}};
  auto p = platform::startProcess(o);
  EXPECT_TRUE(p) << p.error().message();
  if (!p) return {};
  p->closeStdin();
  DriverRun r;
  r.out = platform::readAll(p->stdoutFd()).value_or("");
  (void)platform::readAll(p->stderrFd());
  r.status = p->wait().value_or(platform::ExitStatus{});
  return r;
}

// The root file holds only a comment, so it can be removed without a
// language server.
constexpr const char* kRootBytes = "// the root file: only a comment\n";

struct ModelFileLifecycleCrash : ::testing::Test {
  test::TempDir tmp;
  std::string m = tmp.join("m");

  void SetUp() override {
    tmp.write("m/kavor.manifest.json", R"({"modelName":"M","version":"1.0.0","rootFile":"a.sysml"})");
    tmp.write("m/a.sysml", kRootBytes);
    tmp.write("m/b.sysml", "// another file\n");
  }
  // The warnings GET /api/manifest answers for the model after a restart.
  std::string manifestWarnings() {
    auto res = test::callHandler(ModelManifest(std::make_shared<Project>(tmp.path())), "GET", {});
    EXPECT_EQ(res.status, 200) << res.body;
    auto j = platform::parseJSON(res.body);
    EXPECT_TRUE(j) << res.body;
    return j ? platform::writeJSON((*j)["index"]["warnings"]) : "";
  }
  // Where the root file's bytes now are: the model-relative paths of every
  // file holding them.
  std::vector<std::string> holdersOfRootBytes() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(m)) {
      if (e.is_regular_file() && tmp.read(fs::relative(e.path(), tmp.path()).string()) == kRootBytes) {
        out.push_back(fs::relative(e.path(), m).string());
      }
    }
    return out;
  }
};

TEST_F(ModelFileLifecycleCrash, AKillBeforeTheManifestRepairLeavesTheFileWholeAndTheModelWarning) {
  struct Row {
    const char* name;
    std::vector<std::string> args;  // after the project root
    const char* crashAt;
    std::string holder;  // the model-relative path holding the bytes, "" for the trash
  };
  const std::vector<Row> rows = {
      {"the root file renamed", {"file-rename", "a.sysml", "c.sysml"}, "lifecycle.renamed", "c.sysml"},
      {"the root file moved into the trash", {"file-delete", "a.sysml"}, "lifecycle.trashed", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(m);
    SetUp();
    std::vector<std::string> args{tmp.path()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    DriverRun run = runDriver(args, row.crashAt);
    EXPECT_EQ(run.status.signal, SIGKILL) << run.out;

    EXPECT_FALSE(fs::exists(m + "/a.sysml"));
    const std::vector<std::string> holders = holdersOfRootBytes();
    ASSERT_EQ(holders.size(), 1u);
    if (row.holder.empty()) {
      EXPECT_TRUE(holders[0].starts_with(".kavor/trash/") && holders[0].ends_with("-a.sysml")) << holders[0];
    } else {
      EXPECT_EQ(holders[0], row.holder);
    }
    EXPECT_EQ(manifestWarnings(),
              R"x(["rootFile \"a.sysml\" does not exist (update the manifest after moving files)"])x");
  }
}

TEST_F(ModelFileLifecycleCrash, UninterruptedRunsRepairTheManifest) {
  DriverRun renamed = runDriver({tmp.path(), "file-rename", "a.sysml", "c.sysml"}, "");
  EXPECT_EQ(renamed.status.code, 0);
  EXPECT_TRUE(renamed.out.starts_with("200 ")) << renamed.out;
  EXPECT_EQ(tmp.read("m/c.sysml"), kRootBytes);
  EXPECT_EQ(manifestWarnings(), "[]");
  DriverRun removed = runDriver({tmp.path(), "file-delete", "c.sysml"}, "");
  EXPECT_TRUE(removed.out.starts_with("200 ")) << removed.out;
  EXPECT_EQ(manifestWarnings(), "[]");
}

}  // namespace
}  // namespace kavor::handlers

#endif
