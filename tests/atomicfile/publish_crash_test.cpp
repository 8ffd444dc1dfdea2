// A publication that dies at each crash point, then recovery. The dying
// publication runs in a child: this test binary started again with only the
// child test selected, so the crash ends nothing but the child.
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "atomicfile/publish.h"
#include "atomicfile_test_util.h"
#include "platform/crashpoint.h"
#include "platform/process.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace kavor::atomicfile {
namespace {

using test::TempDir;
using testutil::tempFiles;
namespace fs = std::filesystem;

// Each entry replaces the old content "a0" with "a1", and so on for b and c. The order matters to
// the callers: a crash after the first rename is expected to leave a replaced and b and c old.
std::vector<Publication> threeFiles(const std::string& dir) {
  std::vector<Publication> pubs;
  for (const char* n : {"a", "b", "c"}) {
    std::string name = std::string(n) + ".sysml";
    pubs.push_back({dir + "/" + name, std::string(n) + "1", std::string(n) + "0", 0});
  }
  return pubs;
}

// Runs only as the child of CrashTable. The crash point comes under a name of
// the test's own: the test main clears the hook variables before any test.
TEST(PublishCrashChild, Run) {
  const char* dir = std::getenv("KAVOR_CRASH_TEST_DIR");
  const char* point = std::getenv("KAVOR_CRASH_TEST_POINT");
  if (dir == nullptr || point == nullptr) GTEST_SKIP() << "runs only as the child of PublishCrash.Table";
  test::EnvVar crashAt("KAVOR_TEST_CRASH_AT", point);
  auto s = WriteFiles(journalDir(dir), "test", threeFiles(dir));
  // Reached only if the crash point did not fire. The child then ends without a signal, and the
  // parent's signal check prints this text from the child's output.
  FAIL() << "the publication was meant to die at its crash point; it returned "
         << (s ? std::string("success") : s.error().message());
}

#ifdef KAVOR_TEST_HOOKS
// Each case kills a child at one crash point, checks what the crash left on disk, then runs
// RecoverPublications in this process and compares its report with the table.
TEST(PublishCrash, Table) {
  struct Case {
    const char* point;
    bool editBByHand;
    std::vector<std::string> replacedBefore;  // targets holding new content after the crash
    // Whether the journal folder holds anything after the crash; without a record, recovery has
    // nothing to work from.
    bool recordLeft;
    std::vector<std::string> already, completed;
    bool quarantined;
  };
  // The table follows the order of a publication. At publish.staged the temporaries exist but no
  // record does, so nothing is recovered. From publish.journaled on, recovery finishes the work: a
  // crash after the first rename leaves a as already published, and b and c are completed.
  const Case cases[] = {
      {"publish.staged", false, {}, false, {}, {}, false},
      {"publish.journaled", false, {}, true, {}, {"a", "b", "c"}, false},
      {"publish.renamed#1", false, {"a"}, true, {"a"}, {"b", "c"}, false},
      {"publish.written", false, {"a", "b", "c"}, true, {"a", "b", "c"}, {}, false},
      {"publish.journaled", true, {}, true, {}, {"a", "c"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.point) + (c.editBByHand ? " + hand edit" : ""));
    TempDir dir;
    for (const char* n : {"a", "b", "c"}) dir.write(std::string(n) + ".sysml", std::string(n) + "0");
    platform::ProcessOptions opts;
    // Names the binary that is running, so the child has the same tests and hooks built in.
    opts.program = "/proc/self/exe";
    opts.args = {"--gtest_filter=PublishCrashChild.Run"};
    opts.env = {{"KAVOR_CRASH_TEST_POINT", c.point}, {"KAVOR_CRASH_TEST_DIR", dir.path()}};
    auto child = platform::startProcess(opts);
    ASSERT_TRUE(child) << child.error().message();
    child->closeStdin();
    // The output is read to its end before the wait; a child blocked on a full pipe would
    // otherwise never exit.
    auto out = platform::readAll(child->stdoutFd());
    auto status = child->wait();
    ASSERT_TRUE(status);
    // SIGKILL lets no destructor or cleanup run in the child, so the files stay exactly as the
    // crash point found them. Any other ending means that the point was missed.
    ASSERT_EQ(status->signal, SIGKILL) << status->text() << "\n" << (out ? *out : "");

    for (const char* n : {"a", "b", "c"}) {
      bool replaced = std::find(c.replacedBefore.begin(), c.replacedBefore.end(), n) != c.replacedBefore.end();
      EXPECT_EQ(dir.read(std::string(n) + ".sysml"), std::string(n) + (replaced ? "1" : "0")) << n;
    }
    std::string journal = journalDir(dir.path());
    // A missing journal and an empty one both count as no record.
    bool recordLeft = fs::exists(journal) && !fs::is_empty(journal);
    EXPECT_EQ(recordLeft, c.recordLeft);
    // The edit falls between crash and recovery, so b holds neither "b0" nor "b1". Recovery must
    // then keep the edit, still complete a and c, and report b as unresolved.
    if (c.editBByHand) dir.write("b.sysml", "edited by hand");

    auto report = RecoverPublications(journal);
    ASSERT_FALSE(report.error) << report.error->message();
    std::vector<std::string> want_already, want_completed;
    for (const auto& n : c.already) want_already.push_back(dir.join(n + ".sysml"));
    for (const auto& n : c.completed) want_completed.push_back(dir.join(n + ".sysml"));
    if (!c.recordLeft) {
      EXPECT_TRUE(report.recoveries.empty());
      EXPECT_EQ(tempFiles(dir.path()), 3);  // stray temps stay; no record names them
      continue;
    }
    ASSERT_EQ(report.recoveries.size(), 1u);
    const Recovery& r = report.recoveries[0];
    EXPECT_EQ(r.mechanism, "test");
    EXPECT_EQ(r.alreadyPublished, want_already);
    EXPECT_EQ(r.completed, want_completed);
    for (const auto& n : c.completed) EXPECT_EQ(dir.read(n + ".sysml"), n + "1");
    if (c.quarantined) {
      ASSERT_EQ(r.unresolved.size(), 1u);
      EXPECT_EQ(r.unresolved.at(dir.join("b.sysml")), "it was changed by something else after Kavor was interrupted");
      EXPECT_EQ(dir.read("b.sysml"), "edited by hand");
      // The record moves under unresolved with its intent.json instead of being deleted, and the
      // report says where it went.
      EXPECT_EQ(r.recordDir.rfind(journal + "/unresolved/publish-", 0), 0u);
      EXPECT_TRUE(fs::exists(r.recordDir + "/intent.json"));
    } else {
      EXPECT_TRUE(r.unresolved.empty());
      EXPECT_TRUE(r.recordDir.empty());
      // Full recovery cleans up after itself: no record and no temporaries remain.
      EXPECT_TRUE(fs::is_empty(journal));
      EXPECT_EQ(tempFiles(dir.path()), 0);
    }
  }
}

TEST(PublishFailPoint, InjectedRenameFailureRollsBack) {
  TempDir dir;
  for (const char* n : {"a", "b", "c"}) dir.write(std::string(n) + ".sysml", std::string(n) + "0");
  ::setenv("KAVOR_TEST_FAIL_AT", "publish.rename#2", 1);
  auto s = WriteFiles(journalDir(dir.path()), "test", threeFiles(dir.path()));
  ::unsetenv("KAVOR_TEST_FAIL_AT");
  // The variable is unset before this first assertion, so a failure here cannot leave the injected
  // fault active for later tests.
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("Nothing was left changed"), std::string::npos) << s.error().message();
  for (const char* n : {"a", "b", "c"}) EXPECT_EQ(dir.read(std::string(n) + ".sysml"), std::string(n) + "0");
  EXPECT_EQ(tempFiles(dir.path()), 0);
}
#endif

}  // namespace
}  // namespace kavor::atomicfile
