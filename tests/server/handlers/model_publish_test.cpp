#include "server/handlers/model_publish.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace kavor::handlers
