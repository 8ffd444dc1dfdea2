#include "server/warmup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace kavor::server {
namespace {

using test::TempDir;

class RecordingWarmer final : public lsp::warmer {
 public:
  void Warm(const platform::Context& ctx, const std::vector<std::string>& files) override {
    calls.push_back(files);
    hadDeadline = ctx.deadline().has_value();
  }
  std::vector<std::vector<std::string>> calls;
  bool hadDeadline = false;
};

TEST(Warmup, FileChoice) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> setUp;  // returns the model folder text
    std::vector<std::string> want;                     // relative to the temp folder
  };
  const std::string manifest = R"({"modelName":"M","version":"1","rootFile":"root.sysml"})";
  const Case cases[] = {
      {"every indexed file in index order",
       [&](const TempDir& t) {
         t.write("m/kavor.manifest.json", manifest);
         t.write("m/b.sysml", "package B { }");
         t.write("m/a/z.kerml", "package Z { }");
         t.write("m/c.SysML", "package C { }");
         return t.join("m");
       },
       {"m/a/z.kerml", "m/b.sysml", "m/c.SysML"}},
      {"no files but the root file (a file outside the folder)",
       [&](const TempDir& t) {
         t.write("m/kavor.manifest.json", R"({"modelName":"M","version":"1","rootFile":"../root.sysml"})");
         t.write("root.sysml", "package R { }");
         return "  " + t.join("m") + "  ";
       },
       {"root.sysml"}},
      {"manifest that does not load: first .sysml file",
       [&](const TempDir& t) {
         t.write("m/kavor.manifest.json", "{");
         t.write("m/x.sysml", "");
         return t.join("m");
       },
       {"m/x.sysml"}},
      {"case-blind extension, byte-wise smallest path",
       [](const TempDir& t) {
         t.write("m/b.sysml", "");
         t.write("m/A.SYSML", "");
         t.write("m/a.kerml", "");
         return t.join("m");
       },
       {"m/A.SYSML"}},
      {"only inside node_modules and .git",
       [](const TempDir& t) {
         t.write("m/node_modules/x.sysml", "");
         t.write("m/.git/y.sysml", "");
         t.write("m/.kavor/z.sysml", "");
         return t.join("m");
       },
       {}},
      {"more than 2000 entries first",
       [](const TempDir& t) {
         for (int i = 0; i < 2000; ++i) t.write("m/a/" + std::to_string(10000 + i) + ".txt", "");
         t.write("m/z.sysml", "");
         return t.join("m");
       },
       {}},
      {"a file", [](const TempDir& t) { return t.write("m.sysml", "package M { }"); }, {}},
      {"a missing folder", [](const TempDir& t) { return t.join("absent"); }, {}},
      {"blank", [](const TempDir&) { return std::string("  "); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = c.setUp(tmp);
    std::vector<std::string> want;
    for (const std::string& rel : c.want) want.push_back(tmp.join(rel));
    EXPECT_EQ(warmupFiles(dir), want);

    RecordingWarmer warmer;
    warmLanguageServer(warmer, dir);
    if (want.empty()) {
      EXPECT_TRUE(warmer.calls.empty());
    } else {
      ASSERT_EQ(warmer.calls.size(), 1u);
      EXPECT_EQ(warmer.calls[0], want);
      EXPECT_TRUE(warmer.hadDeadline);
    }
  }
}

TEST(Warmup, FirstSysMLFileStopsAfter32Files) {
  // "m/a-b.sysml" is byte-wise smaller than anything under "m/a/" but is
  // walked after that folder, whose 32 files end the walk.
  TempDir tmp;
  for (int i = 0; i < 32; ++i) tmp.write("m/a/" + std::to_string(100 + i) + ".sysml", "");
  tmp.write("m/a-b.sysml", "");
  EXPECT_EQ(firstSysMLFile(tmp.join("m")), tmp.join("m/a/100.sysml"));
  tmp.write("m/a/dropped.txt", "");
  ASSERT_EQ(::unlink(tmp.join("m/a/131.sysml").c_str()), 0);
  EXPECT_EQ(firstSysMLFile(tmp.join("m")), tmp.join("m/a-b.sysml"));
}

}  // namespace
}  // namespace kavor::server
