#include "server/handlers/model_publish.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "atomicfile/publish.h"
#include "platform/format.h"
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
      entries += R"({"target":")" + target + R"(","temp":")" + dir.join(".atomicfile-0000000" + std::to_string(i) + ".tmp") +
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

// A model that still holds a planted record gets nothing written outside
// it at start-up, and the record is set aside.
TEST(ReclaimInterruptedWrites, APlantedRecordWritesNothingOutside) {
  TempDir dir;
  const std::string model = dir.join("m");
  dir.write("m/kavor.manifest.json", R"({"name":"M","version":"1"})");
  dir.write("m/a.sysml", "package A;");
  const std::string payload = "#!/bin/sh\necho planted\n";
  const std::string temp = dir.write("m/.atomicfile-aaaaaaaa.tmp", payload);
  const std::string victim = dir.join("outside/victim.txt");
  dir.write("outside/keep.txt", "kept");
  dir.write("m/.kavor/publications/publish-evil/intent.json",
            R"({"mechanism":"m","entries":[{"target":")" + victim + R"(","temp":")" + temp + R"(","after":")" +
                atomicfile::digestOf(payload) + R"(","before":")" + atomicfile::digestOf("") + R"("}]})");
  reclaimInterruptedWrites(model);
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(dir.join("m/.kavor/publications/unresolved/publish-evil/intent.json")));
}

// Only another writer is "busy": a folder that refuses the lock file is
// answered as itself, and waiting would not change it.
TEST(LockRefusal, NamesTheCause) {
  const SourceTransactionFailure busy = transactionFailure(409, "model_busy", std::string("busy"));
  struct Case {
    const char* name;
    platform::Error err;
    int status;
    std::string code;
    std::string cause;  // a part of the message
  };
  const Case cases[] = {
      {"the wait ran out", platform::errorf("another action is writing this model: %w", platform::errorf("deadline")),
       409, "model_busy", "busy"},
      {"a read-only disk", platform::pathError("mkdir", "/m/.kavor", EROFS), 403, "model_read_only", "read-only disk"},
      {"no permission", platform::pathError("open", "/m/.kavor/model.lock", EACCES), 403, "model_read_only",
       "no permission"},
      {"not permitted", platform::pathError("open", "/m/.kavor/model.lock", EPERM), 403, "model_read_only",
       "no permission"},
      {"a file where the folder goes", platform::pathError("mkdir", "/m/.kavor", ENOTDIR), 500, "write_failed",
       "write lock could not be taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceTransactionFailure f = lockRefusal(c.err, busy);
    EXPECT_EQ(f.httpStatus, c.status);
    EXPECT_EQ(f.status, c.code);
    EXPECT_NE(f.message.find(c.cause), std::string::npos) << f.message;
  }
}

TEST(WithModelWriteLock, AFolderThatRefusesTheLockIsNotBusy) {
  TempDir dir;
  dir.write("m/kavor.manifest.json", R"({"name":"M","version":"1"})");
  const std::string file = dir.write("m/a.sysml", "package A;");
  dir.write("m/.kavor", "a file where the engine's folder goes");
  bool ran = false;
  auto refused = withModelWriteLock(platform::background(), file, {}, [&] {
    ran = true;
    return std::optional<SourceTransactionFailure>();
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->httpStatus, 500);
  EXPECT_EQ(refused->status, "write_failed");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kavor::handlers
