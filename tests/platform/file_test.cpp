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

// Every kind of file the engine reads gets the same checks: a pipe is
// refused without waiting for a writer, a link to a device without reading
// it, a link out of the model's folder without opening it, and a file past
// the kind's cap without reading it whole.
TEST(ReadFile, EveryKindRefusesPipesDevicesLinksOutAndFilesPastItsCap) {
  struct Kind {
    const char* name;
    FileKind kind;
    const char* file;
    std::uint64_t cap;
  };
  const Kind kinds[] = {
      {"engine record", FileKind::engine, "transaction.json", 128ull << 20},
      {"model file", FileKind::model, "a.sysml", kModelFileCap},
      {"picture", FileKind::picture, "x.png", 32ull << 20},
      {"manifest", FileKind::manifest, "kavor.manifest.json", 1ull << 20},
      {"sidecar", FileKind::sidecar, "a.layout.json", 32ull << 20},
      {"identity ledger", FileKind::ledger, "identities.json", 32ull << 20},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    const std::string root = dir.join("m");
    const std::string file = dir.write(std::string("m/") + k.file, "content");
    const std::string secret = dir.write(std::string("outside/") + k.file, "root:x:0:0");
    const std::string pipe = dir.join(std::string("m/pipe-") + k.file);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string zero = dir.join(std::string("m/zero-") + k.file);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string out = dir.join(std::string("m/out-") + k.file);
    ASSERT_EQ(::symlink(secret.c_str(), out.c_str()), 0);
    const std::string in = dir.join(std::string("m/in-") + k.file);
    ASSERT_EQ(::symlink(k.file, in.c_str()), 0);
    const std::string past = dir.write(std::string("m/past-") + k.file, "");
    ASSERT_EQ(::truncate(past.c_str(), static_cast<off_t>(k.cap) + 1), 0);
    const FilePlace inModel{root, nullptr};

    struct Case {
      const char* name;
      std::string path;
      FilePlace place;
      std::string reason;  // empty: read
    };
    const Case cases[] = {
        {"the file", file, inModel, ""},
        {"a link to it inside the model", in, inModel, ""},
        {"a pipe", pipe, inModel, "not a regular file"},
        {"a pipe, anywhere", pipe, {}, "not a regular file"},
        {"a link to an endless device", zero, inModel, "not a regular file"},
        {"a link to an endless device, anywhere", zero, {}, "not a regular file"},
        {"a link out of the model", out, inModel, "leads outside"},
        {"past the cap", past, inModel, "cap"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto read = readFile(c.path, k.kind, c.place);
      auto checked = checkFile(c.path, k.kind, c.place);
      if (c.reason.empty()) {
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, "content");
        EXPECT_TRUE(checked);
        continue;
      }
      ASSERT_FALSE(read);
      ASSERT_FALSE(checked);
      EXPECT_NE(read.error().message().find(c.reason), std::string::npos) << read.error().message();
      EXPECT_TRUE(is(read.error(), errRefusedFile())) << read.error().message();
      EXPECT_EQ(read.error().message().find("root:"), std::string::npos);
    }
    EXPECT_EQ(fileCap(k.kind), k.cap);
  }
}

// A link in a model file's place must lead to a model file, wherever it
// lies: "pw.sysml" leading to a password file is not read. Other kinds say
// which names their links may lead to.
TEST(ReadFile, ALinkIsJudgedByWhereItLeads) {
  test::TempDir dir;
  dir.write("m/notes.txt", "private");
  dir.write("m/b.kerml", "package B;");
  dir.write("m/p.png", "PNG");
  const std::string pw = dir.join("m/pw.sysml");
  ASSERT_EQ(::symlink("notes.txt", pw.c_str()), 0);
  const std::string kerml = dir.join("m/k.sysml");
  ASSERT_EQ(::symlink("b.kerml", kerml.c_str()), 0);
  const std::string picture = dir.join("m/notes.png");
  ASSERT_EQ(::symlink("notes.txt", picture.c_str()), 0);
  const std::string otherPicture = dir.join("m/q.gif");
  ASSERT_EQ(::symlink("p.png", otherPicture.c_str()), 0);
  auto isPicture = [](std::string_view n) { return n.ends_with(".png") || n.ends_with(".gif"); };

  EXPECT_FALSE(readModelFile(pw));
  EXPECT_FALSE(readModelFile(pw, dir.join("m")));
  EXPECT_TRUE(is(readModelFile(pw).error(), errRefusedFile()));
  EXPECT_NE(readModelFile(pw).error().message().find("a link to a file that is not a model file"), std::string::npos);
  EXPECT_EQ(readModelFile(kerml).value_or(""), "package B;");
  EXPECT_FALSE(readFile(picture, FileKind::picture, {dir.join("m"), isPicture}));
  EXPECT_EQ(readFile(otherPicture, FileKind::picture, {dir.join("m"), isPicture}).value_or(""), "PNG");
  EXPECT_EQ(readFile(picture, FileKind::sidecar).value_or(""), "private") << "a kind without a name rule";
  EXPECT_FALSE(readFile(dir.join("m/absent.png"), FileKind::picture, {dir.join("m"), isPicture}));
  EXPECT_TRUE(is(readFile(dir.join("m/absent.png"), FileKind::picture, {dir.join("m"), isPicture}).error(),
                 errNotExist()));
}

}  // namespace
}  // namespace kavor::platform
