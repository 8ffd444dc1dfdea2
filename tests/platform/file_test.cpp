#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace kavor::platform {
namespace {

TEST(ReadModelFile, ReadsOnlyRegularFilesWithinTheCap) {
  test::TempDir dir;
  const std::string model = dir.write("a.sysml", "package A;\n");
  const std::string atCap = dir.write("cap.sysml", "");
  ASSERT_EQ(::truncate(atCap.c_str(), static_cast<off_t>(kModelFileCap)), 0);
  const std::string past = dir.write("past.sysml", "");
  ASSERT_EQ(::truncate(past.c_str(), static_cast<off_t>(kModelFileCap) + 1), 0);
  const std::string pipe = dir.join("pipe.sysml");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string device = dir.join("zero.sysml");
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  const std::string linked = dir.join("linked.sysml");
  ASSERT_EQ(::symlink(model.c_str(), linked.c_str()), 0);

  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string reason;  // part of the failure text
  };
  const Case cases[] = {
      {"a model file", model, true, ""},
      {"a link to a model file", linked, true, ""},
      {"exactly at the cap", atCap, true, ""},
      {"one byte past the cap", past, false, "larger than the 32 MiB model file cap"},
      {"a pipe: never waited on", pipe, false, "not a regular file"},
      {"an endless device", device, false, "not a regular file"},
      {"a folder", dir.path(), false, "not a regular file"},
      {"a missing file", dir.join("absent.sysml"), false, "no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = readModelFile(c.path);
    auto checked = checkModelFile(c.path);
    EXPECT_EQ(read.has_value(), c.ok);
    EXPECT_EQ(checked.has_value(), c.ok);
    if (!c.ok) {
      ASSERT_FALSE(read);
      ASSERT_FALSE(checked);
      EXPECT_NE(read.error().message().find(c.reason), std::string::npos) << read.error().message();
      EXPECT_NE(checked.error().message().find(c.reason), std::string::npos) << checked.error().message();
    }
  }
  auto text = readModelFile(model);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "package A;\n");
  auto missing = checkModelFile(dir.join("absent.sysml"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), errNotExist()));
}

}  // namespace
}  // namespace kavor::platform
