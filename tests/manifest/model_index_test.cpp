#include "manifest/model_index.h"

#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/json.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::manifest {
namespace {

using test::TempDir;

Manifest inMemory(const std::string& dir, std::string entry, std::string rootFile) {
  Manifest m;
  m.modelName = "M";
  m.version = "1";
  m.entryPackage = std::move(entry);
  m.rootFile = std::move(rootFile);
  m.dir = dir;
  return m;
}

const Package* find(const ModelIndex& x, std::string_view fqn) {
  for (const Package& p : x.packages) {
    if (p.fqn == fqn) return &p;
  }
  return nullptr;
}

bool hasWarningContaining(const ModelIndex& x, std::string_view text) {
  return std::any_of(x.warnings.begin(), x.warnings.end(),
                     [&](const std::string& w) { return w.find(text) != std::string::npos; });
}

TEST(ScanModelDir, SkipsToolFoldersAndNestedModels) {
  TempDir dir;
  const std::string root = dir.mkdir("build");  // the model folder itself may carry a skipped name
  dir.write("build/b.sysml", "package B { }");
  dir.write("build/a.KERML", "package A { }");
  dir.write("build/notes.txt", "package T { }");
  dir.write("build/node_modules/x.sysml", "package X { }");
  dir.write("build/.git/y.sysml", "package Y { }");
  dir.write("build/nested/kavor.manifest.json", "{}");
  dir.write("build/nested/n.sysml", "package N { }");
  dir.write("build/sub/c.sysml", "package C { }");
  ASSERT_EQ(::symlink(dir.join("build/sub").c_str(), dir.join("build/link").c_str()), 0);

  auto scan = ScanModelDir(root);
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(scan->files, (std::vector<std::string>{"a.KERML", "b.sysml", "sub/c.sysml"}));
  std::vector<std::string> fqns;
  for (const Package& p : scan->packages) fqns.push_back(p.fqn);
  EXPECT_EQ(fqns, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(scan->packages[2].file, "sub/c.sysml");
  EXPECT_EQ(scan->packages[2].filePath, dir.join("build/sub/c.sysml"));
}

platform::Json packagesOf(const ScanResult& scan) {
  platform::Json out = platform::Json::array();
  for (const Package& p : scan.packages) out.push_back(toJSON(p));
  return out;
}

// Every request on a model with a manifest scans its folder: a file is read
// again only once its stamp has changed, and an unchanged file gives what it
// gave when it was read, under the model that scans it now.
TEST(ScanModelDir, AFileIsReadAgainOnlyOnceItHasChanged) {
  TempDir dir;
  dir.write("m/a.sysml", "package A { part def P; }");
  dir.write("m/sub/b.sysml", "package B { private import A::*; part def Q; }");
  auto first = ScanModelDir(dir.join("m"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->filesRead, 2u);
  auto second = ScanModelDir(dir.join("m"));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->filesRead, 0u);
  EXPECT_EQ(packagesOf(*second), packagesOf(*first));
  EXPECT_EQ(second->files, first->files);

  dir.write("m/sub/b.sysml", "package Changed { part def R; }");  // another size, whatever the clock
  auto third = ScanModelDir(dir.join("m"));
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->filesRead, 1u);
  std::vector<std::string> fqns;
  for (const Package& p : third->packages) fqns.push_back(p.fqn);
  EXPECT_EQ(fqns, (std::vector<std::string>{"A", "Changed"}));
  ASSERT_EQ(third->packages[1].members.size(), 1u);
  EXPECT_EQ(third->packages[1].members[0].name, "R");
  EXPECT_EQ(third->packages[1].members[0].file, "sub/b.sysml");

  // The folder above holds the same files under other relative names.
  auto above = ScanModelDir(dir.path());
  ASSERT_TRUE(above) << above.error().message();
  EXPECT_EQ(above->filesRead, 0u);
  EXPECT_EQ(above->files, (std::vector<std::string>{"m/a.sysml", "m/sub/b.sysml"}));
  EXPECT_EQ(above->packages[0].file, "m/a.sysml");
  EXPECT_EQ(above->packages[0].members[0].file, "m/a.sysml");

  // A kept file replaced by a link out of the model is left out, however
  // alike the file it leads to.
  dir.write("outside/a.sysml", "package A { part def P; }");
  std::filesystem::rename(dir.join("m/a.sysml"), dir.join("outside/kept.sysml"));
  ASSERT_EQ(::symlink(dir.join("outside/kept.sysml").c_str(), dir.join("m/a.sysml").c_str()), 0);
  auto linked = ScanModelDir(dir.join("m"));
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->files, (std::vector<std::string>{"sub/b.sysml"}));
  ASSERT_EQ(linked->warnings.size(), 1u);
  EXPECT_NE(linked->warnings[0].find("outside the model folder"), std::string::npos) << linked->warnings[0];

  // A kept file that is gone is gone from the scan.
  std::filesystem::remove(dir.join("m/a.sysml"));
  auto gone = ScanModelDir(dir.join("m"));
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_EQ(gone->files, (std::vector<std::string>{"sub/b.sysml"}));
  ASSERT_EQ(gone->packages.size(), 1u);
  EXPECT_EQ(gone->packages[0].fqn, "Changed");
}

TEST(ScanModelDir, ABackslashStaysPartOfTheFileName) {
  // Read as a separator, it would point every reader of the index at a file
  // that does not exist (or at another one).
  TempDir dir;
  dir.write("a\\b.sysml", "package AB { }");
  auto scan = ScanModelDir(dir.path());
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(scan->files, (std::vector<std::string>{"a\\b.sysml"}));
  ASSERT_EQ(scan->packages.size(), 1u);
  EXPECT_EQ(scan->packages[0].file, "a\\b.sysml");
}

TEST(ScanModelDir, ReadsLinksInsideTheModelLeavesLinksOutAndFailsWhole) {
  TempDir dir;
  dir.write("elsewhere/real.sysml", "package Outside { }");
  dir.write("elsewhere/secret.txt", "root:x:0:0");
  dir.write("m/a.sysml", "package A { }");
  dir.write("m/build/real.kerml", "package L { }");
  dir.write("m/sub/notes.txt", "package N { }");
  ASSERT_EQ(::symlink(dir.join("m/build/real.kerml").c_str(), dir.join("m/in.sysml").c_str()), 0);
  ASSERT_EQ(::symlink("sub/notes.txt", dir.join("m/notes.sysml").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere/real.sysml", dir.join("m/out.sysml").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("elsewhere/secret.txt").c_str(), dir.join("m/secret.kerml").c_str()), 0);
  auto scan = ScanModelDir(dir.join("m"));
  ASSERT_TRUE(scan) << scan.error().message();
  std::vector<std::string> packages;
  for (const auto& p : scan->packages) packages.push_back(p.fqn);
  EXPECT_EQ(packages, (std::vector<std::string>{"A", "L"})) << "a link to a model file inside the model is read; links out and links to other files are not";
  EXPECT_EQ(scan->files, (std::vector<std::string>{"a.sysml", "in.sysml"}));
  ASSERT_EQ(scan->warnings.size(), 3u);
  EXPECT_EQ(scan->warnings[0],
            "model file \"notes.sysml\" is a link to a file that is not a model file; it is left out of the model");
  EXPECT_EQ(scan->warnings[1],
            "model file \"out.sysml\" is a link to a file outside the model folder; it is left out of the model");
  EXPECT_NE(scan->warnings[2].find("\"secret.kerml\""), std::string::npos);
  for (const auto& w : scan->warnings) EXPECT_EQ(w.find("root"), std::string::npos) << "no target content leaks";

  EXPECT_FALSE(ScanModelDir(dir.join("absent")));
}

// A model-named link that cannot be followed to a model file inside the
// model is left out with a warning naming it, and the rest of the model
// is read: one such link must not block the whole model.
TEST(ScanModelDir, LinksThatLeadToNoModelFileAreLeftOutByName) {
  struct Case {
    const char* name;
    const char* target;  // "" for the link's own name
    const char* warning;
  };
  const Case cases[] = {
      {"loopf.sysml", "", "is a link that cannot be followed (too many levels of symbolic links)"},
      {"sub/ping.sysml", "pong.sysml", "is a link that cannot be followed (too many levels of symbolic links)"},
      {"dangling.kerml", "missing.sysml", "is a link that cannot be followed (no such file or directory)"},
      {"folder.sysml", "sub", "is a link to a folder"},
      {"home.sysml", "/", "is a link to a folder"},
      {"zero.sysml", "/dev/zero", "is a link to a file outside the model folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("m/a.sysml", "package A { }");
    dir.write("m/sub/b.sysml", "package B { }");
    std::string link = dir.join(std::string("m/") + c.name);
    std::string target = *c.target ? c.target : std::filesystem::path(link).filename().string();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    if (std::string(c.name) == "sub/ping.sysml") {
      ASSERT_EQ(::symlink("ping.sysml", dir.join("m/sub/pong.sysml").c_str()), 0);
    }
    auto scan = ScanModelDir(dir.join("m"));
    ASSERT_TRUE(scan) << scan.error().message();
    EXPECT_EQ(scan->files, (std::vector<std::string>{"a.sysml", "sub/b.sysml"}));
    ASSERT_FALSE(scan->warnings.empty());
    EXPECT_EQ(scan->warnings[0],
              "model file \"" + std::string(c.name) + "\" " + c.warning + "; it is left out of the model");
  }
}

TEST(ScanModelDir, RefusesModelFilesThatAreNotRegularFiles) {
  TempDir dir;
  dir.write("m/a.sysml", "package A { }");
  ASSERT_EQ(::mkfifo(dir.join("m/pipe.sysml").c_str(), 0600), 0);
  auto scan = ScanModelDir(dir.join("m"));
  ASSERT_FALSE(scan) << "a pipe is never waited on or read as a model";
  EXPECT_NE(scan.error().message().find("not a regular file"), std::string::npos) << scan.error().message();
}

TEST(Discover, NamesALinkOutOfTheModelInItsWarnings) {
  TempDir dir;
  dir.write("outside.sysml", "package Outside { }");
  dir.write("m/kavor.manifest.json",
            R"({"modelName":"M","version":"1","rootFile":"a.sysml","entryPackage":"A"})");
  dir.write("m/a.sysml", "package A { }");
  ASSERT_EQ(::symlink(dir.join("outside.sysml").c_str(), dir.join("m/link.sysml").c_str()), 0);
  auto m = Load(dir.join("m"));
  ASSERT_TRUE(m) << m.error().message();
  auto index = Discover(*m);
  ASSERT_TRUE(index) << index.error().message();
  for (const auto& p : index->packages) EXPECT_NE(p.fqn, "Outside");
  ASSERT_FALSE(index->warnings.empty());
  EXPECT_NE(index->warnings[0].find("\"link.sysml\""), std::string::npos) << index->warnings[0];
}

TEST(ScanModelDir, MergesPackagesAcrossFiles) {
  TempDir dir;
  dir.write("a.sysml", "package A { import X::*; part def D; package B { part def E; } }");
  dir.write("b.sysml", "package A { import X::*; import Y::*; part def D; part def D; part p : D; package B { } }");
  auto scan = ScanModelDir(dir.path());
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->packages.size(), 2u);
  const Package& a = scan->packages[0];
  EXPECT_EQ(a.file, "a.sysml");
  EXPECT_EQ(a.files, (std::vector<std::string>{"a.sysml", "b.sysml"}));
  EXPECT_EQ(a.filePaths, (std::vector<std::string>{dir.join("a.sysml"), dir.join("b.sysml")}));
  EXPECT_EQ(a.imports, (std::vector<std::string>{"X::*", "Y::*"}));
  ASSERT_EQ(a.members.size(), 3u);
  EXPECT_EQ(a.members[1].file, "b.sysml");
  ASSERT_EQ(a.usages.size(), 1u);

  auto warnings = IndistinguishableMemberWarnings(scan->packages);
  ASSERT_EQ(warnings.size(), 2u) << "one member warning for A::D and one merge warning for A::B";
  EXPECT_EQ(warnings[0],
            "\"A::D\" is declared in two files \u2014 a.sysml and b.sysml \u2014 so the two are merged into one, and "
            "anything only one of them says (its documentation, for instance) is lost without a word. Declare it "
            "in one file.");
  EXPECT_EQ(warnings[1].substr(0, 43), "\"A::B\" is declared in two files \u2014 a.sysml");
}

TEST(Discover, Reachability) {
  TempDir dir;
  dir.write("root.sysml", "package Top { } package RootSide { }");
  dir.write("b.sysml",
            "package User { import Top::*; } package Far { import User::Thing; } "
            "package Top { package Inner { package Deep { } } } package Lone { }");
  auto x = Discover(inMemory(dir.path(), "Top", "root.sysml"));
  ASSERT_TRUE(x) << x.error().message();
  struct Want {
    const char* fqn;
    bool reachable;
    int order;
  };
  const Want wants[] = {
      {"Top", true, 0},          {"RootSide", true, 0},     {"User", true, 1}, {"Far", true, 2},
      {"Top::Inner", true, 1},   {"Top::Inner::Deep", true, 2}, {"Lone", false, -1},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.fqn);
    const Package* p = find(*x, w.fqn);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->reachable, w.reachable);
    EXPECT_EQ(p->order, w.order);
    EXPECT_EQ(p->isEntry, std::string_view(w.fqn) == "Top");
  }
  EXPECT_TRUE(hasWarningContaining(*x, "package \"Lone\" is not reachable from the entry package via imports"));
  EXPECT_EQ(x->warnings.size(), 1u);
}

TEST(Discover, WarningsInOrder) {
  TempDir dir;
  dir.write("a.sysml", "package A { }");
  Manifest m = inMemory(dir.path(), "Missing", "gone.sysml");
  m.opensOn = "sometimes";
  m.home = Home{"Elsewhere/x.dazuzavuvarovi", "", ""};
  m.supersededLegacyHome = "Rendering/old";
  auto x = Discover(m);
  ASSERT_TRUE(x);
  ASSERT_EQ(x->warnings.size(), 6u);
  EXPECT_EQ(x->warnings[0], "rootFile \"gone.sysml\" does not exist (update the manifest after moving files)");
  EXPECT_NE(x->warnings[1].find("must be under Rendering/"), std::string::npos);
  EXPECT_NE(x->warnings[2].find("\"opensOn\" is \"sometimes\""), std::string::npos);
  EXPECT_EQ(x->warnings[3],
            "the manifest names both \"home\" and the legacy \"initialRendering\" (Rendering/old); \"home\" decides "
            "where this model opens and the legacy key is ignored \u2014 remove it, or set the home you want from the "
            "Explorer");
  EXPECT_EQ(x->warnings[4], "entryPackage \"Missing\" was not found in any model file");
  EXPECT_EQ(x->warnings[5], "package \"A\" is not reachable from the entry package via imports");
  EXPECT_TRUE(x->homeDeclared);
  EXPECT_FALSE(x->home);

  m.entryPackage.clear();
  x = Discover(m);
  ASSERT_TRUE(x);
  EXPECT_TRUE(hasWarningContaining(
      *x, "this model declares packages but names no entryPackage, so nothing decides which of them is its root"));
}

TEST(Discover, JSONKeyOrderAndEmptyLists) {
  TempDir dir;
  dir.write("m.sysml", "package P { part def A; }");
  Manifest m = inMemory(dir.path(), "P", "m.sysml");
  m.home = Home{"", "P::A", ""};
  auto x = Discover(m);
  ASSERT_TRUE(x);
  const std::string root = dir.path();
  const std::string file = dir.join("m.sysml");
  EXPECT_EQ(platform::writeJSON(toJSON(*x), {.escapeHtml = false}),
            R"({"modelName":"M","version":"1","entryPackage":"P","rootFile":"m.sysml","rootFilePath":")" + file +
                R"(","home":{"subject":"P::A","lens":"structure"},"homeDeclared":true,"opensOn":"whereIWas","root":")" +
                root + R"(","packages":[{"fqn":"P","file":"m.sysml","filePath":")" + file +
                R"(","files":["m.sysml"],"filePaths":[")" + file +
                R"("],"imports":[],"members":[{"name":"A","kind":"part def","qualifiedName":"P::A","file":"m.sysml","filePath":")" +
                file + R"("}],"isEntry":true,"reachable":true,"order":0}],"files":["m.sysml"],"warnings":[]})");

  TempDir empty;
  auto none = Discover(inMemory(empty.path(), "", "x.sysml"));
  ASSERT_TRUE(none);
  platform::Json j = toJSON(*none);
  EXPECT_TRUE(j["packages"].is_array() && j["packages"].empty());
  EXPECT_TRUE(j["files"].is_array() && j["files"].empty());
}

TEST(ImportTargetPackage, Forms) {
  std::map<std::string, std::size_t> byName = {{"A", 0}, {"A::B", 1}};
  EXPECT_EQ(importTargetPackage(" A::B::* ", byName), "A::B");
  EXPECT_EQ(importTargetPackage("A::B::**", byName), "A::B");
  EXPECT_EQ(importTargetPackage("A::B::", byName), "A::B");
  EXPECT_EQ(importTargetPackage("A::B::Thing", byName), "A::B");
  EXPECT_EQ(importTargetPackage("Other", byName), "Other");
  EXPECT_EQ(importTargetPackage("::*", byName), "");
}

TEST(CreateDefault, ChoosesEntryAndWritesFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string modelName;
    std::string wantEntry;
    std::string wantRoot;
  };
  const Case cases[] = {
      {"Core wins", {{"v.sysml", "package Vehicle { package Core { } }"}}, "", "Vehicle::Core", "v.sysml"},
      {"fewest separators", {{"a.sysml", "package A { package B { } }"}, {"c.sysml", "package C { }"}}, "", "A",
       "a.sysml"},
      {"nested before top", {{"a.sysml", "package X { package B { } }"}, {"b.sysml", "package C { }"}}, "named",
       "C", "b.sysml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.mkdir("Plant");
    for (const auto& [rel, text] : c.files) dir.write("Plant/" + rel, text);
    test::LogCapture log;
    auto m = CreateDefault(folder, c.modelName);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->entryPackage, c.wantEntry);
    EXPECT_EQ(m->rootFile, c.wantRoot);
    EXPECT_EQ(m->modelName, c.modelName.empty() ? "Plant" : c.modelName);
    EXPECT_EQ(m->dir, folder);
    EXPECT_EQ(dir.read("Plant/kavor.manifest.json"),
              "{\n  \"modelName\": \"" + m->modelName + "\",\n  \"version\": \"0.1\",\n  \"entryPackage\": \"" +
                  c.wantEntry + "\",\n  \"rootFile\": \"" + c.wantRoot + "\"\n}\n");
    auto loaded = Load(folder);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entryPackage, c.wantEntry);
  }
}

TEST(CreateDefault, Refusals) {
  TempDir dir;
  dir.write("has/kavor.manifest.json", "keep me");
  dir.write("has/a.sysml", "package A { }");
  dir.write("empty/readme.txt", "");
  dir.write("file.sysml", "package A { }");

  auto exists = CreateDefault(dir.join("has"), "");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().message(), "a manifest already exists in this folder");
  EXPECT_EQ(dir.read("has/kavor.manifest.json"), "keep me");

  auto none = CreateDefault(dir.join("empty"), "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no SysML packages found under \"empty\"");

  auto file = CreateDefault("relative-that-does-not-exist", "");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "not a directory: relative-that-does-not-exist");
  EXPECT_FALSE(CreateDefault(dir.join("file.sysml"), ""));
}

TEST(Discover, Corpus) {
  KAVOR_REQUIRE_CORPUS();
  const std::string folder = test::corpusDir() + "/sysml-v2-release";
  if (auto missing = test::missingFolderMessage(folder); !missing.empty()) GTEST_SKIP() << missing;
  Manifest m = inMemory(folder, "", "none.sysml");
  auto x = Discover(m);
  ASSERT_TRUE(x) << x.error().message();
  EXPECT_EQ(x->files.size(), 302u);
  EXPECT_FALSE(x->packages.empty());
}

}  // namespace
}  // namespace kavor::manifest
