// The workspace crash journal: the record's stored form, and what recovery
// does with a record for each state the files of a change can be found in.
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atomicfile/atomicfile.h"
#include "platform/file.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/source_edits.h"
#include "server/handlers/workspace_journal.h"
#include "server/handlers/workspace_transaction.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::TempDir;

std::vector<std::string> folders(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WorkspaceRecordTest, StoredFormKeepsKeyOrderAndLeavesEmptiesOut) {
  WorkspaceRecoveryRecord r;
  r.operationId = "op";
  r.phase = kPhasePrepared;
  r.sourcePath = "/p/a.sysml";
  r.sourceBeforeSha256 = "b0";
  r.sourceAfterSha256 = "a1";
  r.companions = {{"/p/b.sysml", "cb", "ca"}};
  r.identityFiles = {{"/p/kavor.identity.json", "", "ia", false}};
  r.layoutPath = "/p/Rendering/v.dazuzavuvarovi";
  r.layoutAfterSha256 = "la";
  r.layoutFinalSha256 = "lf";
  r.layoutAfterExists = true;
  r.layoutVerifiable = true;
  EXPECT_EQ(platform::encodeJSON(r),
            R"({"operationId":"op","phase":"prepared","sourcePath":"/p/a.sysml","sourceBeforeSha256":"b0",)"
            R"("sourceAfterSha256":"a1","companions":[{"path":"/p/b.sysml","beforeSha256":"cb","afterSha256":"ca"}],)"
            R"("identityFiles":[{"path":"/p/kavor.identity.json","afterSha256":"ia","beforeExists":false}],)"
            R"("layoutPath":"/p/Rendering/v.dazuzavuvarovi","layoutExists":false,"layoutAfterSha256":"la",)"
            R"("layoutFinalSha256":"lf","layoutAfterExists":true,"layoutVerifiable":true})");
  auto back = platform::decodeJSON<WorkspaceRecoveryRecord>(platform::encodeJSON(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(platform::encodeJSON(*back), platform::encodeJSON(r));
}

TEST(WorkspaceRecordTest, FolderNameIsFixedByTheOperationId) {
  for (const std::string id : {"op-1", "", "a much longer operation identifier \u00e9"}) {
    std::string name = workspaceRecordFolderName(id);
    EXPECT_EQ(name.size(), 24u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(name, sourceDigest(id).substr(0, 24));
    EXPECT_EQ(name, workspaceRecordFolderName(id));
  }
  EXPECT_NE(workspaceRecordFolderName("op-1"), workspaceRecordFolderName("op-2"));
}

// A model m/ with a primary, a companion and a view whose sidecar is L.
class WorkspaceRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("m/kavor.manifest.json", R"({"modelName":"M","version":"1.0.0","rootFile":"a.sysml"})");
    a = root.write("m/a.sysml", a0);
    b = root.write("m/b.sysml", b0);
    layoutKey = canonicalLayoutPath(a);
    layout = renderingSidecarPathForView(layoutKey, "v");
  }

  preparedSourceTransaction tx() const {
    preparedSourceTransaction t;
    t.path = a;
    t.before = a0;
    t.candidate = a1;
    t.companions = {{b, sourceDigest(b0), b0, b1}};
    return t;
  }
  editorSnapshot snap(std::optional<std::string> bytes) const {
    editorSnapshot s;
    s.View = "v";
    s.LayoutExists = bytes.has_value();
    s.Layout = bytes.value_or("");
    return s;
  }
  std::string prepare(std::optional<std::string> layoutBefore, const std::string& id = "op") {
    if (layoutBefore) write(layout, *layoutBefore);
    auto folder = prepareWorkspaceRecoveryRecord(root.path(), id, layoutKey, "v", tx(), snap(layoutBefore), snap(l1));
    EXPECT_TRUE(folder) << folder.error().message();
    return folder.value_or("");
  }
  void write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(atomicfile::WriteFile(path, bytes, 0644));
  }
  std::string read(const std::string& path) const { return platform::readFile(path).value_or("<missing>"); }
  void editRecord(const std::string& folder, const std::function<void(WorkspaceRecoveryRecord&)>& change) {
    auto r = readWorkspaceRecoveryRecord(folder);
    ASSERT_TRUE(r);
    change(*r);
    write(folder + "/transaction.json", platform::encodeJSON(*r));
  }
  std::string transactions() const { return root.join(".kavor/transactions"); }
  std::string unresolved() const { return root.join(".kavor/transactions-unresolved"); }

  TempDir root;
  std::string a, b, layoutKey, layout;
  const std::string a0 = "package A;\n", a1 = "package A { part def W; }\n";
  const std::string b0 = "package B;\n", b1 = "package B; // b1\n";
  const std::string l0 = "version: 2\nnodes: {}\n", l1 = "version: 2\nnodes:\n  A::W: {x: 1, y: 2}\n";
};

TEST_F(WorkspaceRecoveryTest, NothingToRecover) {
  EXPECT_TRUE(recoverWorkspaceTransactions(root.path()));
  fs::create_directories(transactions());
  EXPECT_TRUE(recoverWorkspaceTransactions(root.path()));
  EXPECT_FALSE(fs::exists(unresolved()));
}

TEST_F(WorkspaceRecoveryTest, PreparedRecordHoldsCopiesAndPrivateModes) {
  std::string folder = prepare(l0);
  EXPECT_EQ(fs::path(folder).filename().string(), workspaceRecordFolderName("op"));
  EXPECT_EQ(folders(folder), (std::vector<std::string>{".kavor-record", "companion-0.before", "layout.before",
                                                       "source.before", "transaction.json"}));
  EXPECT_EQ(read(folder + "/source.before"), a0);
  EXPECT_EQ(read(folder + "/companion-0.before"), b0);
  EXPECT_EQ(read(folder + "/layout.before"), l0);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder + "/transaction.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto r = readWorkspaceRecoveryRecord(folder);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->phase, "prepared");
  EXPECT_EQ(r->layoutPath, layout);
  EXPECT_TRUE(r->layoutExists && r->layoutAfterExists && r->layoutVerifiable);
  EXPECT_EQ(r->layoutBeforeSha256, sourceDigest(l0));
  EXPECT_EQ(r->layoutAfterSha256, sourceDigest(l1));
}

// Each row: the files as a crash left them, and what recovery must leave.
TEST_F(WorkspaceRecoveryTest, RecoversEachStateOfTheFiles) {
  struct Case {
    std::string name;
    std::string phase;
    bool hadLayout;               // L existed before the change
    std::string aNow, bNow;       // "0", "1", "edit" or "gone"
    std::string layoutNow;        // "0", "1", "edit" or "gone"
    std::string quarantine;       // expected reason; empty: the folder is removed
    std::string aWant, bWant, layoutWant;
  };
  const std::vector<Case> cases = {
      {"prepared, nothing written", "prepared", true, "0", "0", "0", "", "0", "0", "0"},
      {"sidecar written, no sidecar before", "presentation_committed", false, "0", "0", "1", "", "0", "0", "gone"},
      {"sidecar written over one", "presentation_committed", true, "0", "0", "1", "", "0", "0", "0"},
      {"published", "presentation_committed", true, "1", "1", "1", "", "0", "0", "0"},
      {"published, no sidecar before", "presentation_committed", false, "1", "1", "1", "", "0", "0", "gone"},
      {"committed stands", "source_committed", true, "1", "1", "1", "", "1", "1", "1"},
      {"complete stands", "complete", false, "edit", "gone", "edit", "", "edit", "gone", "edit"},
      {"companion on the other side", "presentation_committed", true, "1", "0", "1",
       "the change spans several files and b.sysml is not on the same side of it as a.sysml", "1", "0", "1"},
      {"companion deleted", "presentation_committed", true, "0", "gone", "1",
       "the change spans several files and b.sysml is not on the same side of it as a.sysml", "0", "gone", "1"},
      {"primary deleted", "presentation_committed", true, "gone", "0", "1", "the file it is about no longer exists",
       "gone", "0", "1"},
      {"primary edited", "presentation_committed", true, "edit", "1", "1",
       "the file has changed since \u2014 it holds neither the contents Kavor recorded nor the ones it was writing",
       "edit", "1", "1"},
      {"sidecar edited", "presentation_committed", true, "1", "1", "edit",
       "the diagram's arrangement has changed since \u2014 it holds neither the layout Kavor recorded nor the one it "
       "was writing",
       "1", "1", "edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.join(".kavor"));
    fs::remove(layout);
    std::string folder = prepare(c.hadLayout ? std::optional<std::string>(l0) : std::nullopt);
    editRecord(folder, [&](WorkspaceRecoveryRecord& r) { r.phase = c.phase; });
    auto put = [&](const std::string& path, const std::string& state, const std::string& s0, const std::string& s1) {
      if (state == "gone") {
        fs::remove(path);
      } else {
        write(path, state == "0" ? s0 : state == "1" ? s1 : "// edited by hand\n");
      }
    };
    auto want = [&](const std::string& state, const std::string& s0, const std::string& s1) {
      return state == "gone" ? std::string("<missing>") : state == "0" ? s0 : state == "1" ? s1
                                                                                          : "// edited by hand\n";
    };
    put(a, c.aNow, a0, a1);
    put(b, c.bNow, b0, b1);
    put(layout, c.layoutNow, l0, l1);

    test::LogCapture log;
    ASSERT_TRUE(recoverWorkspaceTransactions(root.path()));
    EXPECT_EQ(read(a), want(c.aWant, a0, a1));
    EXPECT_EQ(read(b), want(c.bWant, b0, b1));
    EXPECT_EQ(read(layout), want(c.layoutWant, l0, l1));
    EXPECT_TRUE(folders(transactions()).empty());
    std::vector<std::string> kept = folders(unresolved());
    if (c.quarantine.empty()) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(kept[0], ::testing::MatchesRegex(workspaceRecordFolderName("op") + "-[0-9]+"));
    auto r = readWorkspaceRecoveryRecord(unresolved() + "/" + kept[0]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->quarantineReason, c.quarantine);
    EXPECT_THAT(r->quarantinedAt, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
    EXPECT_EQ(read(unresolved() + "/" + kept[0] + "/source.before"), a0) << "the before-copies stay";
    EXPECT_THAT(log.text(), HasSubstr("[audit] REFUSED a crash recovery restore of " + a + ": " + c.quarantine +
                                      ". Nothing was written"));
    auto notice = quarantinedRecoveryWarnings(root.path());
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_THAT(notice[0].Message, HasSubstr(c.quarantine));
  }
}

TEST_F(WorkspaceRecoveryTest, RollbackRestoresEveryFileInOnePublication) {
  std::string folder = prepare(l0);
  editRecord(folder, [&](WorkspaceRecoveryRecord& r) { r.phase = kPhasePresentationCommitted; });
  write(a, a1);
  write(b, b1);
  write(layout, l1);
  test::LogCapture log;
  ASSERT_TRUE(recoverWorkspaceTransactions(root.path()));
  EXPECT_THAT(log.text(), HasSubstr("[audit] wrote model file (crash recovery restore, 1 of 2, "));
  EXPECT_THAT(log.text(), HasSubstr("[audit] wrote model file (crash recovery restore, 2 of 2, "));
  EXPECT_THAT(log.text(), HasSubstr("[audit] wrote rendering sidecar (crash recovery restore, "));
  EXPECT_TRUE(folders(root.join("m/.kavor/publications")).empty());
}

TEST_F(WorkspaceRecoveryTest, OlderRecordsQuarantine) {
  struct Case {
    std::function<void(WorkspaceRecoveryRecord&)> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {[](WorkspaceRecoveryRecord& r) { r.sourceBeforeSha256.clear(); },
       "it was journalled by an older version of Kavor and does not say which bytes it expected to find"},
      {[](WorkspaceRecoveryRecord& r) { r.layoutVerifiable = false; },
       "it was journalled by an older version of Kavor and does not say which arrangement it expected to find"},
      {[](WorkspaceRecoveryRecord& r) { r.companions[0].afterSha256.clear(); },
       "it does not say which bytes it expected to find in b.sysml"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root.join(".kavor"));
    std::string folder = prepare(l0);
    editRecord(folder, c.change);
    ASSERT_TRUE(recoverWorkspaceTransactions(root.path()));
    auto kept = folders(unresolved());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readWorkspaceRecoveryRecord(unresolved() + "/" + kept[0])->quarantineReason, c.reason);
    EXPECT_EQ(read(a), a0);
    EXPECT_EQ(read(layout), l0);
  }
}

TEST_F(WorkspaceRecoveryTest, RecordOutsideTheProjectStopsThePass) {
  TempDir elsewhere;
  std::string outside = elsewhere.write("x.sysml", "package X;\n");
  const std::vector<std::function<void(WorkspaceRecoveryRecord&)>> cases = {
      [&](WorkspaceRecoveryRecord& r) { r.sourcePath = outside; },
      [&](WorkspaceRecoveryRecord& r) { r.layoutPath = elsewhere.join("l.dazuzavuvarovi"); },
      [&](WorkspaceRecoveryRecord& r) { r.companions[0].path = outside; },
      [&](WorkspaceRecoveryRecord& r) { r.identityFiles.push_back({outside, "", "x", false}); },
  };
  for (const auto& change : cases) {
    fs::remove_all(root.join(".kavor"));
    // "0..." sorts before the record, so the pass meets it first.
    std::string folder = prepare(l0, "op");
    std::string later = prepare(l0, "later");
    std::string first = transactions() + "/0000";
    fs::rename(folder, first);
    editRecord(first, change);
    editRecord(later, [&](WorkspaceRecoveryRecord& r) { r.phase = kPhaseComplete; });
    auto st = recoverWorkspaceTransactions(root.path());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "recovery record points outside the active project");
    EXPECT_TRUE(fs::exists(first + "/transaction.json"));
    EXPECT_TRUE(fs::exists(later)) << "later records wait for the next pass";
    EXPECT_EQ(read(outside), "package X;\n");
  }
}

TEST_F(WorkspaceRecoveryTest, ProjectOnASubFolderOfTheModelRecovers) {
  // The sidecar lies in the model folder, above the project root.
  root.write("m/src/c.sysml", a0);
  std::string c = root.join("m/src/c.sysml");
  preparedSourceTransaction t;
  t.path = c;
  t.before = a0;
  t.candidate = a1;
  write(layout, l0);
  auto folder =
      prepareWorkspaceRecoveryRecord(root.join("m/src"), "op", layoutKey, "v", t, snap(l0), snap(l1));
  ASSERT_TRUE(folder);
  editRecord(*folder, [&](WorkspaceRecoveryRecord& r) { r.phase = kPhasePresentationCommitted; });
  write(c, a1);
  write(layout, l1);
  ASSERT_TRUE(recoverWorkspaceTransactions(root.join("m/src")));
  EXPECT_EQ(read(c), a0);
  EXPECT_EQ(read(layout), l0);
}

TEST_F(WorkspaceRecoveryTest, UnfinishedAndUnreadableRecords) {
  // Before-copies without a record: nothing had been written yet.
  fs::create_directories(transactions() + "/abc");
  write(transactions() + "/abc/.kavor-record", "");
  write(transactions() + "/abc/source.before", a0);
  // The same without the engine's mark: a folder it did not make stays.
  fs::create_directories(transactions() + "/abb");
  write(transactions() + "/abb/source.before", a0);
  test::LogCapture log;
  ASSERT_TRUE(recoverWorkspaceTransactions(root.path()));
  EXPECT_FALSE(fs::exists(transactions() + "/abc"));
  EXPECT_THAT(log.text(), HasSubstr("[workspace] removed an unfinished transaction record from an earlier run "
                                    "(nothing had been written yet): " +
                                    transactions() + "/abc"));
  EXPECT_EQ(read(transactions() + "/abb/source.before"), a0);
  EXPECT_THAT(log.text(), HasSubstr("left alone " + transactions() + "/abb in the workspace journal"));
  fs::remove_all(transactions() + "/abb");
  // A record that exists but is not JSON stops the pass and stays.
  fs::create_directories(transactions() + "/abd");
  write(transactions() + "/abd/transaction.json", "{");
  EXPECT_FALSE(recoverWorkspaceTransactions(root.path()));
  EXPECT_TRUE(fs::exists(transactions() + "/abd/transaction.json"));
}

TEST_F(WorkspaceRecoveryTest, InterruptedRemovalIsFinished) {
  // Killed while a rollback removed its folder: the before-copies are gone,
  // the record is not, and every file is back already.
  std::string folder = prepare(l0);
  editRecord(folder, [&](WorkspaceRecoveryRecord& r) { r.phase = kPhasePresentationCommitted; });
  for (const char* copy : {"source.before", "companion-0.before", "layout.before"}) fs::remove(folder + "/" + copy);
  ASSERT_TRUE(recoverWorkspaceTransactions(root.path()));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(unresolved()));
}

TEST_F(WorkspaceRecoveryTest, IdentityFilesGoBackWithTheSource) {
  // A rename rewrote another view's sidecar O and created the ledger I; the
  // view's own sidecar was relocated after it was written (L2).
  std::string other = renderingSidecarPathForView(layoutKey, "o");
  std::string ledger = root.join("m/kavor.identity.json");
  const std::string o0 = "version: 2\nnodes: {A::V: {x: 0, y: 0}}\n", o1 = "version: 2\nnodes: {A::C: {x: 0, y: 0}}\n";
  const std::string i1 = "{\"elements\":{}}\n", l2 = l1 + "# relocated\n";
  write(other, o0);
  std::string folder = prepare(l0);
  ASSERT_TRUE(journalWorkspaceIdentityFiles(
      folder, {{ledger, "", "", i1}, {other, sourceDigest(o0), o0, o1}, {layout, sourceDigest(l1), l1, l2}}));
  auto r = readWorkspaceRecoveryRecord(folder);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->identityFiles.size(), 2u) << "the view's own sidecar is not listed";
  EXPECT_FALSE(r->identityFiles[0].beforeExists);
  EXPECT_TRUE(r->identityFiles[1].beforeExists);
  EXPECT_EQ(r->layoutFinalSha256, sourceDigest(l2));
  EXPECT_EQ(read(folder + "/identity-1.before"), o0);
  EXPECT_FALSE(fs::exists(folder + "/identity-0.before"));
  editRecord(folder, [&](WorkspaceRecoveryRecord& rec) { rec.phase = kPhasePresentationCommitted; });

  write(a, a1);
  write(b, b1);
  write(other, o1);
  write(ledger, i1);
  write(layout, l2);
  ASSERT_TRUE(recoverWorkspaceTransactions(root.path()));
  EXPECT_EQ(read(a), a0);
  EXPECT_EQ(read(b), b0);
  EXPECT_EQ(read(other), o0);
  EXPECT_FALSE(fs::exists(ledger));
  EXPECT_EQ(read(layout), l0);
  EXPECT_FALSE(fs::exists(unresolved()));
}

TEST_F(WorkspaceRecoveryTest, InProcessRollbackPutsTheSidecarBack) {
  for (bool had : {true, false}) {
    fs::remove(layout);
    std::string folder = prepare(had ? std::optional<std::string>(l0) : std::nullopt);
    write(layout, l1);
    ASSERT_TRUE(rollbackWorkspacePresentation(folder));
    EXPECT_EQ(read(layout), had ? l0 : "<missing>");
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(WorkspaceRecoveryTest, TwoQuarantinedRecordsGiveOneNotice) {
  for (const std::string id : {"op-1", "op-2"}) {
    std::string folder = prepare(l0, id);
    editRecord(folder, [&](WorkspaceRecoveryRecord& r) {
      r.phase = kPhasePresentationCommitted;
      if (id == "op-2") r.sourcePath = b;
    });
  }
  write(a, "// by hand\n");
  write(b, "// by hand\n");
  ASSERT_TRUE(recoverWorkspaceTransactions(root.path()));
  auto notice = quarantinedRecoveryWarnings(root.path());
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].Details.at("records"), "2");
  EXPECT_THAT(notice[0].Message, HasSubstr("2 file(s) and did NOT put any of them back: a.sysml, b.sysml"));
}

// A folder received from anyone may hold a link where the journal, its
// quarantine or the engine's folder goes: recovery does not start, and
// nothing where the link leads is removed, moved or written.
TEST_F(WorkspaceRecoveryTest, ALinkedJournalOrQuarantineStopsRecoveryBeforeAnything) {
  for (const char* place : {".kavor", ".kavor/transactions", ".kavor/transactions-unresolved"}) {
    for (bool relative : {false, true}) {
      SCOPED_TRACE(std::string(place) + (relative ? ", a relative link" : ", an absolute link"));
      fs::remove_all(root.join(".kavor"));
      TempDir outside;
      outside.write("victim/notes.txt", "kept\n");
      outside.write("victim/sub/deeper/file", "kept\n");
      outside.write("project/.kavor/transactions/abc/source.before", "kept\n");
      outside.write("readme.txt", "kept\n");
      // An older engine's record (no mark) waiting in a real journal.
      std::string folder = prepare(l0, "old");
      fs::remove(folder + "/.kavor-record");
      const std::string link = root.join(place);
      if (fs::exists(link)) fs::rename(link, root.join("moved-aside"));
      fs::create_directories(fs::path(link).parent_path());
      fs::path target = outside.path();
      if (relative) target = fs::relative(outside.path(), fs::path(link).parent_path());
      fs::create_directory_symlink(target, link);
      const auto before = test::treeSnapshot(outside.path());

      auto st = recoverWorkspaceTransactions(root.path());
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().message(), HasSubstr("leads outside the model folder (a link)"));
      EXPECT_EQ(test::treeSnapshot(outside.path()), before);
      EXPECT_TRUE(quarantinedRecoveryWarnings(root.path()).empty());
      fs::remove(link);
      fs::remove_all(root.join("moved-aside"));
    }
  }
}

// Only a real folder the engine marked is removed; anything else in the
// journal is left where it is, and an unmarked record is set aside.
TEST_F(WorkspaceRecoveryTest, EntriesTheEngineDidNotMakeAreNeverRemoved) {
  TempDir outside;
  outside.write("victim/notes.txt", "kept\n");
  outside.write("victim/sub/file", "kept\n");
  fs::create_directories(transactions());
  fs::create_directory_symlink(outside.join("victim"), transactions() + "/aaa");
  fs::create_directory_symlink("../../../" + fs::relative(outside.path(), root.path()).string(),
                               transactions() + "/aab");
  write(transactions() + "/aac", "a file");
  write(transactions() + "/aad/source.before", a0);
  std::string old = prepare(l0, "old");
  fs::remove(old + "/.kavor-record");
  const auto before = test::treeSnapshot(outside.path());
  test::LogCapture log;
  ASSERT_TRUE(recoverWorkspaceTransactions(root.path()));
  EXPECT_EQ(test::treeSnapshot(outside.path()), before);
  for (const char* kept : {"/aaa", "/aab", "/aac", "/aad/source.before"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(transactions() + kept))) << kept;
    EXPECT_THAT(log.text(), HasSubstr("left alone " + transactions() + std::string(kept).substr(0, 4)));
  }
  EXPECT_FALSE(fs::exists(old)) << "the unmarked record is set aside, not replayed";
  auto setAside = folders(unresolved());
  ASSERT_EQ(setAside.size(), 1u);
  auto record = readWorkspaceRecoveryRecord(unresolved() + "/" + setAside[0]);
  ASSERT_TRUE(record);
  EXPECT_THAT(record->quarantineReason, HasSubstr("does not carry the mark Kavor puts on the records it makes"));
  EXPECT_EQ(read(a), a0);
  EXPECT_EQ(read(layout), l0);
}

TEST(WorkspaceCoordinatorTest, MissingCoordinatorTouchesNothing) {
  TempDir root;
  root.write(".kavor/transactions/x/transaction.json", "{");
  auto release = admitOn(nullptr);
  release();
  EXPECT_TRUE(recoverOn(nullptr, root.path()));
  EXPECT_TRUE(recoverAdmittedOn(nullptr, root.path()));
  EXPECT_TRUE(fs::exists(root.join(".kavor/transactions/x/transaction.json")));
  WorkspaceTransactionCoordinator c;
  EXPECT_FALSE(c.Recover(root.path())) << "a real coordinator recovers";
}

}  // namespace
}  // namespace kavor::handlers
