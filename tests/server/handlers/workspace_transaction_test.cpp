// The coordinator's bookkeeping of committed workspace transactions:
// receipts and history entries, their bound per file, and the after-commit
// reconciliation.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atomicfile/atomicfile.h"
#include "server/handlers/source_edits.h"
#include "server/handlers/workspace_history.h"
#include "server/handlers/workspace_journal.h"
#include "server/handlers/workspace_transaction.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using ::testing::HasSubstr;
using test::TempDir;

std::shared_ptr<workspaceHistoryEntry> entryFor(const std::string& path, const std::string& id) {
  auto e = std::make_shared<workspaceHistoryEntry>();
  e->operationID = id;
  e->sourcePath = path;
  return e;
}

workspaceTransactionReceipt receiptFor(const std::string& path, const std::string& digest) {
  workspaceTransactionReceipt r;
  r.response.file = path;
  r.response.sha256 = digest;
  return r;
}

TEST(WorkspaceCoordinatorTest, KeepsTwoHundredTransactionsPerFile) {
  WorkspaceTransactionCoordinator c;
  auto release = c.Admit();
  c.recordCommitted("other-0", entryFor("/m/b.sysml", "other-0"), receiptFor("/m/b.sysml", "x"));
  for (int i = 0; i <= 200; ++i) {
    std::string id = "op-" + std::to_string(i);
    c.recordCommitted(id, entryFor("/m/a.sysml", id), receiptFor("/m/a.sysml", "x"));
  }
  EXPECT_EQ(c.receipt("op-0"), nullptr) << "the 201st drops the oldest";
  EXPECT_EQ(c.historyEntry("op-0"), nullptr);
  EXPECT_NE(c.receipt("op-1"), nullptr);
  EXPECT_EQ(c.recordedFor("/m/a.sysml").size(), 200u);
  EXPECT_NE(c.receipt("other-0"), nullptr) << "other files keep theirs";
  EXPECT_NE(c.historyEntry("other-0"), nullptr);
  release();
}

TEST(WorkspaceCoordinatorTest, RecordingAnIdAgainMovesItToTheEnd) {
  WorkspaceTransactionCoordinator c;
  auto release = c.Admit();
  for (const char* id : {"a", "b", "c", "a"}) c.recordCommitted(id, entryFor("/m/a.sysml", id), {});
  EXPECT_EQ(c.recordedFor("/m/a.sysml"), (std::vector<std::string>{"b", "c", "a"}));
  // The same id for another file leaves the first file's list: trimming
  // that list later can no longer drop the second file's receipt.
  c.recordCommitted("c", entryFor("/m/b.sysml", "c"), receiptFor("/m/b.sysml", "d"));
  EXPECT_EQ(c.recordedFor("/m/a.sysml"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(c.recordedFor("/m/b.sysml"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(c.historyEntry("c")->sourcePath, "/m/b.sysml");
  for (int i = 0; i < 300; ++i) {
    std::string id = "x" + std::to_string(i);
    c.recordCommitted(id, entryFor("/m/a.sysml", id), {});
  }
  EXPECT_NE(c.receipt("c"), nullptr);
  release();
}

std::string upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

TEST(WorkspaceCoordinatorTest, ReceiptStillApplied) {
  TempDir dir;
  std::string f = dir.write("a.sysml", "package A;\n");
  std::string digest = sourceDigest("package A;\n");
  struct Case {
    std::string name;
    workspaceTransactionReceipt receipt;
    bool want;
  };
  const std::vector<Case> cases = {
      {"same digest", receiptFor(f, digest), true},
      {"digest in capitals", receiptFor(f, upper(digest)), true},
      {"file changed since", receiptFor(f, sourceDigest("package B;\n")), false},
      {"no file", receiptFor("", digest), false},
      {"no digest", receiptFor(f, ""), false},
      {"file gone", receiptFor(dir.join("gone.sysml"), digest), false},
  };
  for (const Case& c : cases) EXPECT_EQ(workspaceReceiptStillApplied(c.receipt), c.want) << c.name;
}

TEST(WorkspaceCoordinatorTest, RevisionsCompareByTheirBytesOnly) {
  sourceRevision a{"0", "1", "label", {{"/b", "x", "y"}}, 7, std::nullopt};
  sourceRevision b{"0", "1", "other", {}, 0, std::nullopt};
  EXPECT_TRUE(sourceRevisionsEqual(a, b));
  b.after = "2";
  EXPECT_FALSE(sourceRevisionsEqual(a, b));
  auto revisions = workspaceCompanionRevisions({{"/b", "e", "before", "after"}});
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_EQ(revisions[0].before, "before");
  EXPECT_EQ(revisions[0].after, "after");
  EXPECT_TRUE(workspaceCompanionRevisions({}).empty());
}

TEST(WorkspaceCoordinatorTest, BookkeepingFailuresJoinInOneWarning) {
  afterCommitReconciliation ok;
  ok.note("anything", {});
  EXPECT_EQ(ok.status(), (std::pair<std::string, std::string>{"ok", ""}));

  TempDir dir;
  afterCommitReconciliation late;
  late.note("recording the publication in the transaction journal", platform::fail(platform::Error("disk full")));
  // A folder without a record: the phase cannot be set, the folder still goes.
  std::string folder = dir.mkdir(".kavor/transactions/abc");
  late.closeJournal(folder);
  EXPECT_FALSE(std::filesystem::exists(folder));
  auto [status, warning] = late.status();
  EXPECT_EQ(status, "committed_unreconciled");
  EXPECT_THAT(warning, ::testing::StartsWith("Your change WAS written \u2014 the .sysml model and its arrangement are "
                                             "on disk. Kavor could not finish its own bookkeeping afterwards: "
                                             "recording the publication in the transaction journal (disk full); "
                                             "closing the transaction journal ("));
  EXPECT_THAT(warning, ::testing::EndsWith("). Reload to work from the written state."));
}

TEST(WorkspaceCoordinatorTest, AnswerKeepsItsKeyOrder) {
  workspaceTransactionResponse r;
  r.status = "ok";
  r.operationId = "op-1";
  EXPECT_EQ(platform::encodeJSON(r),
            R"({"status":"ok","operationId":"op-1","file":"","sha256":"","presentationSha256":"","modelRevision":"",)"
            R"("diagnostics":{"errors":0,"warnings":0,"information":0,"hint":0,"files":0,"filesWithProblems":0},)"
            R"("canUndo":false,"canRedo":false,"identityHints":[],"identityMap":{},"renderingsRewritten":false})");
  workspaceHistoryResponse h;
  h.status = "committed_unreconciled";
  h.warning = "w";
  h.identityMap = {{"M::Car", "M::Vehicle"}};
  EXPECT_THAT(platform::encodeJSON(h), HasSubstr(R"("presentationSha256":"","warning":"w","diagnostics":)"));
  EXPECT_THAT(platform::encodeJSON(h), HasSubstr(R"("identityMap":{"M::Car":"M::Vehicle"}})"));
}

}  // namespace
}  // namespace kavor::handlers
