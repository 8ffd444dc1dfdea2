#include "platform/engine_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/path.h"
#include "support/temp_dir.h"

namespace kavor::platform {
namespace {

namespace fs = std::filesystem;

// The path with each "*" standing for one name.
std::string concrete(std::string_view path) {
  std::string out(path);
  for (std::size_t at = out.find('*'); at != std::string::npos; at = out.find('*')) out.replace(at, 1, "x");
  return out;
}

std::vector<std::string> elements(const std::string& rel) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < rel.size();) {
    std::size_t slash = rel.find('/', at);
    if (slash == std::string::npos) slash = rel.size();
    out.push_back(rel.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// A model folder beside an outside folder that holds what a home does:
// sub-folders and files.
struct Scene {
  test::TempDir tmp;
  std::string model = tmp.mkdir("work/model");
  std::string outside = tmp.mkdir("outside");
  Scene() {
    tmp.write("outside/notes.txt", "kept\n");
    tmp.write("outside/project/a.sysml", "package A;\n");
    tmp.write("outside/project/.kavor/keep", "keep\n");
  }
};

// Each engine-owned path of the list, with a link at each of its elements
// (absolute and relative): nothing is made, opened for writing, moved or
// removed where the link leads, and the refusal names the link.
TEST(EnginePaths, EveryListedPathRefusesALinkAtEachElement) {
  ASSERT_FALSE(enginePaths().empty());
  for (const EnginePath& entry : enginePaths()) {
    const std::string rel = concrete(entry.path);
    const std::vector<std::string> elems = elements(rel);
    for (std::size_t at = 0; at < elems.size(); ++at) {
      for (bool relative : {false, true}) {
        Scene s;
        std::string prefix;
        for (std::size_t i = 0; i < at; ++i) prefix = posix::join(prefix, elems[i]);
        if (!prefix.empty()) fs::create_directories(posix::join(s.model, prefix));
        std::string linkRel = posix::join(prefix, elems[at]);
        std::string target = s.outside;
        if (relative) {
          target = "../../outside";
          for (std::size_t i = 0; i < at; ++i) target = "../" + target;
        }
        fs::create_symlink(target, posix::join(s.model, linkRel));
        const auto before = test::treeSnapshot(s.outside);
        SCOPED_TRACE(std::string(entry.path) + ": a " + (relative ? "relative" : "absolute") + " link at " + linkRel);

        auto checked = checkEnginePath(s.model, posix::join(s.model, rel));
        ASSERT_FALSE(checked);
        EXPECT_TRUE(is(checked.error(), errEngineLink()));
        EXPECT_EQ(checked.error().message(), linkRel + " leads outside the model folder (a link); nothing was written");
        if (entry.folder) {
          auto made = makeEngineFolder(s.model, rel);
          ASSERT_FALSE(made);
          EXPECT_TRUE(is(made.error(), errEngineLink())) << made.error().message();
        } else {
          auto opened = openEngineFile(s.model, rel, O_WRONLY | O_CREAT | O_APPEND, 0644);
          if (opened) ::close(*opened);
          ASSERT_FALSE(opened);
          EXPECT_TRUE(is(opened.error(), errEngineLink())) << opened.error().message();
        }
        auto moved = renameEnginePath(s.model, rel, "moved");
        EXPECT_FALSE(moved && at + 1 < elems.size()) << "a rename through a link";
        auto removed = removeEngineTree(s.model, rel);
        if (at + 1 < elems.size()) {
          ASSERT_FALSE(removed);
          EXPECT_TRUE(is(removed.error(), errEngineLink()));
        }
        EXPECT_EQ(test::treeSnapshot(s.outside), before);
      }
    }
  }
}

TEST(EnginePaths, MakesFoldersAndFilesBelowTheAnchor) {
  Scene s;
  ASSERT_TRUE(makeEngineFolder(s.model, ".kavor/transactions/abc", 0700));
  struct stat st {};
  ASSERT_EQ(::stat(posix::join(s.model, ".kavor/transactions/abc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto fd = openEngineFile(s.model, ".kavor/logs/frontend.jsonl", O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_TRUE(fd) << fd.error().message();
  ASSERT_EQ(::write(*fd, "x\n", 2), 2);
  ::close(*fd);
  EXPECT_EQ(s.tmp.read("work/model/.kavor/logs/frontend.jsonl"), "x\n");
  EXPECT_TRUE(checkEnginePath(s.model, ".kavor/not/yet/there"));
  EXPECT_TRUE(checkEnginePath(s.tmp.join("missing"), ".kavor/transactions")) << "nothing exists, nothing leads out";
  // A path that climbs out by its text is refused before anything is opened.
  EXPECT_FALSE(checkEnginePath(s.model, "../outside"));
  EXPECT_FALSE(checkEnginePath(s.model, s.outside));
  EXPECT_FALSE(makeEngineFolder(s.model, ".kavor/../../outside/new"));
  EXPECT_FALSE(fs::exists(posix::join(s.outside, "new")));
}

// A link inside a removed folder goes itself; where it leads stays.
TEST(EnginePaths, RemovingATreeNeverFollowsALinkInIt) {
  Scene s;
  s.tmp.write("work/model/.kavor/transactions/abc/source.before", "a");
  fs::create_symlink(s.outside, s.tmp.join("work/model/.kavor/transactions/abc/absolute"));
  fs::create_symlink("../../../../../outside/project", s.tmp.join("work/model/.kavor/transactions/abc/relative"));
  fs::create_symlink(s.tmp.join("outside/notes.txt"), s.tmp.join("work/model/.kavor/transactions/abc/file"));
  const auto before = test::treeSnapshot(s.outside);
  ASSERT_TRUE(removeEngineTree(s.model, ".kavor/transactions/abc"));
  EXPECT_FALSE(fs::exists(s.tmp.join("work/model/.kavor/transactions/abc")));
  EXPECT_TRUE(fs::exists(s.tmp.join("work/model/.kavor/transactions")));
  EXPECT_EQ(test::treeSnapshot(s.outside), before);
  EXPECT_TRUE(removeEngineTree(s.model, ".kavor/transactions/gone")) << "a missing folder is no error";
}

TEST(EnginePaths, RenameNeverReplacesAndNeverFollowsALink) {
  Scene s;
  s.tmp.write("work/model/.kavor/transactions/abc/transaction.json", "{}");
  s.tmp.write("work/model/.kavor/transactions-unresolved/taken/transaction.json", "{}");
  EXPECT_FALSE(renameEnginePath(s.model, ".kavor/transactions/abc", ".kavor/transactions-unresolved/taken"));
  EXPECT_TRUE(fs::exists(s.tmp.join("work/model/.kavor/transactions/abc/transaction.json")));
  ASSERT_TRUE(renameEnginePath(s.model, ".kavor/transactions/abc", ".kavor/transactions-unresolved/abc-1"));
  EXPECT_TRUE(fs::exists(s.tmp.join("work/model/.kavor/transactions-unresolved/abc-1/transaction.json")));
  fs::create_symlink(s.outside, s.tmp.join("work/model/.kavor/elsewhere"));
  const auto before = test::treeSnapshot(s.outside);
  EXPECT_FALSE(renameEnginePath(s.model, ".kavor/transactions-unresolved/abc-1", ".kavor/elsewhere/abc-1"));
  EXPECT_EQ(test::treeSnapshot(s.outside), before);
}

// The list holds every place once, each relative and without "..".
TEST(EnginePaths, TheListIsWellFormed) {
  std::map<std::string, int> seen;
  for (const EnginePath& e : enginePaths()) {
    EXPECT_EQ(seen[std::string(e.path)]++, 0) << e.path;
    EXPECT_FALSE(posix::isAbs(e.path)) << e.path;
    EXPECT_EQ(std::string(e.path).find(".."), std::string::npos) << e.path;
    EXPECT_FALSE(e.what.empty()) << e.path;
  }
  for (std::string_view named : {kEngineDir, kModelLockFile, kPublicationsDir, kPublicationsUnresolvedDir,
                                 kTransactionsDir, kUnresolvedTransactionsDir, kTrashDir, kLogsDir, kImagesDir,
                                 kRenderingDir, kLedgerName}) {
    EXPECT_EQ(seen.count(std::string(named)), 1u) << named << " is not in the list";
  }
  EXPECT_EQ(seen.count(posix::join(kLogsDir, kPageLogName)), 1u);
}

}  // namespace
}  // namespace kavor::platform
