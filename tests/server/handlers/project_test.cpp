#include "server/handlers/project.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::TempDir;

TEST(ResolveGraphTarget, Table) {
  struct Case {
    const char* target;
    const char* want;  // nullptr: an error starting with wantError
    const char* wantError;
  };
  const Case cases[] = {
      {"/home/u/m/a.sysml", "/home/u/m/a.sysml", nullptr},
      {"model/a b.sysml", "model/a b.sysml", nullptr},
      {"file:///home/u/m/a.sysml", "/home/u/m/a.sysml", nullptr},
      {"file://localhost/home/u/m/a.sysml", "/home/u/m/a.sysml", nullptr},
      {"FILE://LocalHost/m/a.sysml", "/m/a.sysml", nullptr},
      {"file:///m/My%20Model/a%2523.sysml", "/m/My Model/a#.sysml", nullptr},  // decoded twice
      {"file:///m/bad%2525zz.sysml", "/m/bad%zz.sysml", nullptr},
      {"file:///m/bad%25zz.sysml", nullptr, "unescape file target: "},
      {"file://server/share/a.sysml", nullptr, "unsupported file target host \"server\""},
      {"file://C:/m/a.sysml", nullptr, "unsupported file target host "},
      {"C:\\m\\a.sysml", "C:\\m\\a.sysml", nullptr},
      {"c:/m/a.sysml", "c:/m/a.sysml", nullptr},
      {"https://example.org/a.sysml", nullptr, "unsupported target scheme \"https\""},
      {"50%zz.sysml", nullptr, "parse target: "},
      {"file://[bad/a.sysml", nullptr, "parse target: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = resolveGraphTarget(c.target);
    if (c.want) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().message().rfind(c.wantError, 0), 0u) << r.error().message();
    }
  }
}

TEST(LocateManifestDir, FileAndRootCases) {
  TempDir tmp;
  tmp.write("root/b/kavor.manifest.json", "{}");
  tmp.write("root/a/kavor.manifest.json", "{}");
  tmp.write("root/a/pkg/x.sysml", "");
  tmp.write("root/loose/y.sysml", "");
  tmp.write("single/kavor.manifest.json", "{}");
  std::string root = tmp.join("root");
  EXPECT_EQ(locateManifestDir(root, ""), tmp.join("root/a"));  // first sub-folder in byte order
  EXPECT_EQ(locateManifestDir(tmp.join("single"), ""), tmp.join("single"));
  EXPECT_EQ(locateManifestDir(root, tmp.join("root/a/pkg/x.sysml")), tmp.join("root/a"));
  // A file with no manifest above it has none, even though siblings are models.
  EXPECT_EQ(locateManifestDir(root, tmp.join("root/loose/y.sysml")), std::nullopt);
  EXPECT_EQ(locateManifestDir("", ""), std::nullopt);
  EXPECT_EQ(locateManifestDir(tmp.join("root/loose"), ""), std::nullopt);
}

TEST(PathWithin, Table) {
  struct Case {
    const char* root;
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"/m/proj", "/m/proj", true},
      {"/m/proj", "/m/proj/a/b.sysml", true},
      {"/m/proj", "/m/proj2", false},
      {"/m/proj", "/m/proj/../other/a.sysml", false},
      {"/m/proj", "/m", false},
      {"/m/proj/", "/m/proj/..x/a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.path);
    EXPECT_EQ(pathWithin(c.root, c.path), c.want);
  }
}

TEST(Project, NewAndSetRoot) {
  TempDir tmp;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(Project("   ").root(), std::string(cwd) + "/Demo");

  tmp.write("file.sysml", "");
  Project p(tmp.path());
  EXPECT_EQ(p.root(), tmp.path());
  auto ok = p.setRoot("  " + tmp.path() + "/./sub/..  ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, tmp.path());
  auto notDir = p.setRoot(tmp.join("file.sysml"));
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().message(), "not a directory");
  auto missing = p.setRoot(tmp.join("absent"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("no such file or directory"), std::string::npos);
  EXPECT_EQ(p.root(), tmp.path());
}

}  // namespace
}  // namespace kavor::handlers
