#include "server/handlers/model_publish.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/json.h"
#include "server/handlers/source_edit_endpoints.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(ReclaimInterruptedWrites, LeavesAnUntouchedModelAsItWas) {
  TempDir dir;
  dir.write("kavor.manifest.json", R"({"name":"M","version":"1"})");
  dir.write("a.sysml", "package A;");
  reclaimInterruptedWrites(dir.path());
  EXPECT_FALSE(fs::exists(dir.join(".kavor"))) << "a model nobody edited gets no lock file";
  EXPECT_EQ(dir.read("a.sysml"), "package A;");
}

TEST(ReclaimInterruptedWrites, RemovesATemporaryLeftByAKilledWrite) {
  TempDir dir;
  dir.write("kavor.manifest.json", R"({"name":"M","version":"1"})");
  dir.write("a.sysml", "package A;");
  const std::string stray = dir.write("sub/.atomicfile-aaaaaaaa.tmp", "a whole edited copy");
  reclaimInterruptedWrites(dir.path());
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_EQ(dir.read("a.sysml"), "package A;");
}


// The refusal after an interrupted save that cannot be finished names the
// files it could not finish, and however many there are, the client still
// reads the advice at its end.
TEST(InterruptedSaveRefusal, KeepsItsAdviceWhateverTheFilesItNames) {
  struct Case {
    int files;
    std::string listEnd;  // how the list of files ends
  };
  const Case cases[] = {
      {1, "model-file-number-1.sysml (it was changed by something else after Kavor was interrupted)"},
      {3, "model-file-number-3.sysml (it was changed by something else after Kavor was interrupted)"},
      {7, "model-file-number-5.sysml (it was changed by something else after Kavor was interrupted); "
          "and 2 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    TempDir dir;
    dir.write("kavor.manifest.json", R"({"name":"M","version":"1"})");
    std::string entries;
    for (int i = 1; i <= c.files; ++i) {
      const std::string target = dir.write("model-file-number-" + std::to_string(i) + ".sysml", "package A;");
      if (!entries.empty()) entries += ",";
      // Neither the digest it had nor the one it was to get: changed by hand.
      entries += R"({"target":")" + target + R"(","temp":")" + dir.join(".atomicfile-" + std::to_string(i)) +
                 R"(","after":"aa","before":"bb"})";
    }
    dir.write(".kavor/publications/publish-1/intent.json", R"({"mechanism":"m","entries":[)" + entries + "]}");
    auto refused = completeInterruptedPublications(dir.join("model-file-number-1.sysml"));
    ASSERT_TRUE(refused);
    server::Response res;
    writeSourceTransactionFailure(res, *refused);
    EXPECT_EQ(res.status, 409);
    auto body = platform::parseJSON(res.body);
    ASSERT_TRUE(body) << res.body;
    const std::string message = (*body)["message"].get<std::string>();
    EXPECT_TRUE(message.ends_with(c.listEnd +
                                  ". Nothing was written. Reopen the model to see what it says before changing it again."))
        << message;
  }
}

}  // namespace
}  // namespace kavor::handlers
