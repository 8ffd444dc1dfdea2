/*
 * Drives the source editor through its whole pipeline: read the file, compare its digest, build
 * the candidate text, have the model checked, publish, then record an undo step and a receipt.
 * Transactions and history steps run against real files in temporary folders, with test analysers
 * that mark lines holding !error or !warning and can be blocked to let another writer in during a
 * check. Failures inside the pipeline are injected through environment variables, which are shared
 * by the whole process and must be cleared again. Later tests call the parts on their own:
 * candidate validation, file publication, the coordinator, the cleanup of staging folders and the
 * refusal text. A refusal has to leave files, history and receipts as they were, and most tests
 * check some part of that.
 */
#include "server/handlers/source_editor.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/path.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/source_stage_cleanup.h"
#include "server/handlers/write_timing.h"
#include "support/checking_analyzer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::CheckingAnalyzer;
using test::ResidentCheckingAnalyzer;
using test::LogCapture;
using test::TempDir;

// The text is 87 bytes long. Replacing the seven letters of "Vehicle" by "Car" takes away four,
// which gives the 83 bytes written out in the expected audit line.
const char* const kVehicle =
    "package Demo {\n  part def Vehicle {\n    part engine : Engine;\n  }\n  part def Engine;\n}\n";
const char* const kManifest =
    R"({"modelName":"Demo","version":"1.0.0","rootFile":"vehicle.sysml","entryPackage":"Demo"})";

// Arms a fail point for every arrival while it lives.
class FailAt {
 public:
  // The part after # chooses which arrivals fail, and * stands for all of them. setenv copies the
  // string, so the temporary may go at once. The destructor clears the variable without restoring
  // an earlier value, so two of these must not overlap.
  explicit FailAt(const std::string& point) { ::setenv("KAVOR_TEST_FAIL_AT", (point + "#*").c_str(), 1); }
  ~FailAt() { ::unsetenv("KAVOR_TEST_FAIL_AT"); }
};

// Gives each test its own project folder, editor and temporary directory. The editor gets a
// coordinator of its own, so nothing is shared with another editor unless a test sets that up.
class SourceEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Staging folders are created under TMPDIR. With a private directory, stageFolders sees those
    // of this test alone and not ones left by other processes.
    tmp_ = std::make_unique<TempDir>();
    ::setenv("TMPDIR", tmp_->path().c_str(), 1);
    root.write("demo/kavor.manifest.json", kManifest);
    file = root.write("demo/vehicle.sysml", kVehicle);
    project = std::make_shared<Project>(root.path());
    editor = std::make_shared<SourceEditor>(std::make_shared<WorkspaceTransactionCoordinator>());
  }
  // Runs before the members are destroyed, so TMPDIR no longer names the directory by the time
  // that directory is removed.
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // Both strings are captured by value because the builder runs later, inside the transaction.
  // Only the first occurrence is replaced, and a missing one is a plain failure, which the editor
  // reports as a bad edit and not as a conflict.
  SourceBuild replace(std::string from, std::string to) {
    return [from, to](const std::string& current) -> platform::Result<std::string> {
      std::string out = current;
      auto at = out.find(from);
      if (at == std::string::npos) return platform::fail("no " + from);
      out.replace(at, from.size(), to);
      return out;
    };
  }

  // Takes the digest from the disk just before the call, so the transaction starts with a fitting
  // expectation and a refusal must come from something later. With the default empty operation id
  // no receipt is asked for.
  TransactionOutcome edit(lsp::Analyzer& a, const std::string& from, const std::string& to,
                          const std::string& operationID = "") {
    auto bytes = platform::readFile(file);
    return editor->applyTransaction(ctx, a, project.get(), file, replace(from, to), sourceDigest(*bytes), operationID,
                                    "");
  }

  // Lists what candidate checks have left under TMPDIR; an empty result means that staging was not
  // used or was cleaned up.
  std::vector<std::string> stageFolders() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_->path())) {
      if (e.path().filename().string().starts_with(kSourceStagePrefix)) out.push_back(e.path().string());
    }
    return out;
  }

  std::unique_ptr<TempDir> tmp_;
  TempDir root;
  std::string file;
  std::shared_ptr<Project> project;
  std::shared_ptr<SourceEditor> editor;
  platform::Context ctx;
};

// The full path of a successful edit: the new text on disk, the outcome, the audit line, the
// timing line, the kind of check used and no leftovers.
TEST_F(SourceEditorTest, EditPublishesAuditsAndRecords) {
  ResidentCheckingAnalyzer analyzer;
  LogCapture log;
  std::string h0 = sourceDigest(kVehicle);
  auto out = edit(analyzer, "Vehicle", "Car");
  ASSERT_TRUE(out) << out.error().message;
  std::string want = std::string(kVehicle);
  want.replace(want.find("Vehicle"), 7, "Car");
  EXPECT_EQ(*platform::readFile(file), want);
  EXPECT_EQ(out->body, want);
  EXPECT_TRUE(out->canUndo);
  EXPECT_FALSE(out->canRedo);
  EXPECT_EQ(out->diagnostics.files, 1);
  // The audit line shortens both digests to their first twelve digits and gives the size of the
  // new text, not of the old one.
  std::string audit = "[audit] wrote model file (source transaction, 1 of 1, 83 bytes, " + h0.substr(0, 12) + " -> " +
                      sourceDigest(want).substr(0, 12) + "): " + file;
  auto msgs = log.messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), audit), msgs.end()) << log.text();
  // One timing line, its phases in the order of the pipeline.
  if (writeTimingOn()) {
    std::vector<std::string> timing;
    for (const std::string& m : msgs) {
      if (m.starts_with("[write] ")) timing.push_back(m);
    }
    ASSERT_EQ(timing.size(), 1u) << log.text();
    EXPECT_TRUE(timing[0].starts_with("[write] write vehicle.sysml total=")) << timing[0];
    std::size_t at = 0;
    // Each search starts where the previous phase was found, so a phase that is present but too
    // early in the line fails the test just like a missing one.
    for (const char* phase : {" read-primary=", " build-candidate=", " companions=", " model-revision=",
                              " lsp-diagnose=", " identity=", " publish=", " history="}) {
      std::size_t found = timing[0].find(phase, at);
      ASSERT_NE(found, std::string::npos) << phase << " in " << timing[0];
      at = found;
    }
  }
  // The in-memory check was used, with the candidate in place.
  auto calls = analyzer.calls();
  // One call of kind "candidate" means the new text was checked in memory against the resident
  // model, without a staging copy and without a second check.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "candidate");
  EXPECT_TRUE(calls[0].resident);
  EXPECT_EQ(calls[0].candidates.at(file), want);
  EXPECT_TRUE(stageFolders().empty());
  // No record is left behind.
  EXPECT_FALSE(std::filesystem::exists(root.join("demo/.kavor/publications")) &&
               !std::filesystem::is_empty(root.join("demo/.kavor/publications")));
}

// Shows how the source of a failure decides the answer. A digest that does not fit and a builder
// failure made with staleRangeRefusal give 409, any other builder failure gives 400, and an error
// found by the analyser gives 422.
TEST_F(SourceEditorTest, RefusalsLeaveTheFile) {
  ResidentCheckingAnalyzer analyzer;
  struct Case {
    const char* name;
    std::string expected;
    SourceBuild build;
    int status;
    std::string code;
    std::string message;
  };
  std::string h0 = sourceDigest(kVehicle);
  // Same digest in capital letters, used after the loop to show that the comparison ignores case.
  std::string upper = h0;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<Case> cases = {
      {"empty digest", "", replace("Vehicle", "Car"), 409, "source_conflict", "the source changed since it was loaded"},
      {"wrong digest", sourceDigest("x"), replace("Vehicle", "Car"), 409, "source_conflict",
       "the source changed since it was loaded"},
      {"stale range", h0,
       [](const std::string&) -> platform::Result<std::string> { return platform::fail(staleRangeRefusal("moved")); },
       409, "source_conflict", "moved"},
      {"plain build error", h0,
       [](const std::string&) -> platform::Result<std::string> { return platform::fail("edit end precedes start"); },
       400, "invalid_edit", "edit end precedes start"},
      {"candidate error", h0, replace("Vehicle", "Vehicle // !error"), 422, "validation_failed",
       "candidate model has LSP errors — vehicle.sysml:2 marked error"},
  };
  // All cases use the same editor and file, so a refusal that wrote something would also break the
  // digest of the cases after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto out = editor->applyTransaction(ctx, analyzer, project.get(), file, c.build, c.expected, "", "");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().httpStatus, c.status);
    EXPECT_EQ(out.error().status, c.code);
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(*platform::readFile(file), kVehicle);
    EXPECT_EQ(log.text().find("[audit] wrote"), std::string::npos);
  }
  // Counted before the accepted edit below, which does add a step.
  EXPECT_EQ(editor->stepCount(), 0u);
  // A capital-letter digest is accepted; warnings only are published.
  auto out = editor->applyTransaction(ctx, analyzer, project.get(), file, replace("Vehicle", "Car // !warning"),
                                      upper, "", "");
  ASSERT_TRUE(out) << out.error().message;
  // The warning is reported in the outcome but does not hold back the publication; errors do.
  EXPECT_EQ(out->diagnostics.warnings, 1);
}

// Checks which of two ways a candidate takes: in memory when the analyser can do it, otherwise
// through a staging copy of the model. Both must give the same summary, here one warning over two
// files.
TEST_F(SourceEditorTest, CandidateCheckPaths) {
  root.write("demo/parts.sysml", "package Parts;\n");
  struct Case {
    const char* name;
    bool resident;
    bool busy;
    std::string companionPath;  // empty: none
    std::string wantKind;
  };
  // Three things lead to staging: an analyser without the in-memory check, one that answers busy,
  // and a companion file that does not belong to the model, as other.sysml sits above the demo
  // folder.
  const std::vector<Case> cases = {
      {"resident", true, false, "", "candidate"},
      {"no candidate check", false, false, "", "model"},
      {"busy falls back to staging", true, true, "", "model"},
      {"companion outside the model", true, false, root.join("other.sysml"), "model"},
  };
  root.write("other.sysml", "package Other;\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CheckingAnalyzer> a = c.resident ? std::make_unique<ResidentCheckingAnalyzer>() : std::make_unique<CheckingAnalyzer>();
    a->answerBusy(c.busy);
    std::vector<sourceCompanionFile> companions;
    // The third field repeats what the file holds on disk and the last is its new text.
    if (!c.companionPath.empty()) companions.push_back({c.companionPath, "", "package Other;\n", "package Other2;\n"});
    auto v = validateCandidate(ctx, *a, project.get(), file, nullptr, "package Demo { !warning }\n", companions);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->summary.warnings, 1);
    EXPECT_EQ(v->summary.files, 2);
    auto calls = a->calls();
    ASSERT_FALSE(calls.empty());
    // The last call is the one that gave the verdict. A busy analyser may have been asked for the
    // in-memory check first, so earlier calls are not judged.
    EXPECT_EQ(calls.back().kind, c.wantKind);
    if (c.wantKind == "model") {
      // The staging copy holds the model's files only, the candidate in place.
      EXPECT_EQ(calls.back().paths.size(), 2u);
      EXPECT_TRUE(stageFolders().empty()) << "the staging folder is removed after the check";
    }
  }
}

// Three separate situations, each in its own block so that its trace text and analyser end with
// it. The second one adds parts.sysml to the demo folder.
TEST_F(SourceEditorTest, CandidateVerdictFailures) {
  {
    SCOPED_TRACE("six errors give five problems in server order");
    ResidentCheckingAnalyzer a;
    // One marked error per line, six in all. The list of problems stops at five while the summary
    // still counts six, which is what lets a refusal say how many more there are.
    std::string text = "a !error\nb !error\nc !error\nd !error\ne !error\nf !error\n";
    auto v = validateCandidate(ctx, a, project.get(), file, nullptr, text, {});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->summary.errors, 6);
    ASSERT_EQ(v->problems.size(), 5u);
    EXPECT_EQ(v->problems[0].str(), "vehicle.sysml:1 marked error");
    EXPECT_EQ(v->problems[4].str(), "vehicle.sysml:5 marked error");
  }
  {
    SCOPED_TRACE("a file without verdict");
    root.write("demo/parts.sysml", "package Parts;\n");
    ResidentCheckingAnalyzer a;
    a.leaveOut("parts.sysml");
    // The candidate is the unchanged text and has no errors, so the refusal comes only from the
    // file without a verdict. Silence about a file is not taken as a pass.
    auto v = validateCandidate(ctx, a, project.get(), file, nullptr, kVehicle, {});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(),
              "this model could not be checked as a whole — the language server gave no verdict for parts.sysml. "
              "Nothing was written; close or restore that file and make the change again");
  }
  {
    SCOPED_TRACE("a file outside any manifest model is staged alone");
    // The loose folder has no manifest, so there is no model to stage around the file and the
    // staging copy holds this file alone.
    std::string loose = root.write("loose/x.sysml", "package X;\n");
    CheckingAnalyzer a;
    auto v = validateCandidate(ctx, a, project.get(), loose, nullptr, "package X2;\n", {});
    ASSERT_TRUE(v) << v.error().message();
    auto calls = a.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].paths.size(), 1u);
    // Only the base name is compared, because the path handed to the analyser lies in a staging
    // folder whose full name is not known here.
    EXPECT_EQ(platform::posix::base(calls[0].paths[0]), "x.sysml");
    EXPECT_TRUE(stageFolders().empty());
  }
}

// Removing a stage comes after the verdict, so a failure there is written to the log with the path
// and is not reported to the caller.
TEST_F(SourceEditorTest, StageRemovalFailureIsLogged) {
  TempDir stage;
  LogCapture log;
  {
    // The inner block ends the injected failure before the temporary folder is cleaned up at the
    // end of the test.
    FailAt fail("stage.remove");
    removeCandidateStage(stage.path());
  }
  EXPECT_TRUE(std::filesystem::exists(stage.path()));
  EXPECT_NE(log.text().find("[source] could not remove the staging directory after 2s — it is still on disk: " +
                            stage.path() + " (injected failure)"),
            std::string::npos)
      << log.text();
}

// A receipt lets a client repeat a request whose answer it lost. It is found by operation id, and
// it answers only while the expected digest is the same and the file still holds what the
// transaction wrote.
TEST_F(SourceEditorTest, Receipts) {
  ResidentCheckingAnalyzer a;
  auto first = edit(a, "Vehicle", "Car", "op-1");
  ASSERT_TRUE(first);
  // Replay answers the first answer and writes nothing.
  LogCapture log;
  auto replay = editor->applyTransaction(ctx, a, project.get(), file, replace("Vehicle", "Car"), sourceDigest(kVehicle),
                                         "op-1", "");
  // The digest sent is that of kVehicle although the file already holds "Car". Without the receipt
  // this request would be a source_conflict, so success proves the stored answer was used.
  ASSERT_TRUE(replay) << replay.error().message;
  EXPECT_EQ(replay->body, first->body);
  EXPECT_EQ(log.text().find("[audit] wrote"), std::string::npos);
  // Still the one step of the first call; a replay must not add a second undo step for the same
  // change.
  EXPECT_EQ(editor->stepCount(), 1u);
  // Same id, another expected digest: operation_conflict.
  auto conflict = editor->applyTransaction(ctx, a, project.get(), file, replace("Car", "Auto"),
                                           sourceDigest(first->body), "op-1", "");
  // The digest sent here fits the file, so the reuse of the id for a different request is the only
  // ground for refusal.
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().status, "operation_conflict");
  // Once the file changed, the receipt is dropped and the repeat is checked anew.
  root.write("demo/vehicle.sysml", std::string(kVehicle) + "// hand\n");
  auto again = editor->applyTransaction(ctx, a, project.get(), file, replace("Vehicle", "Car"), sourceDigest(kVehicle),
                                        "op-1", "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, "source_conflict");
}

// Makes one transaction more than the 200 that both the history and the receipts keep. Number 201
// pushes out the step and the receipt of op-0.
TEST_F(SourceEditorTest, ReceiptAndStepBounds) {
  ResidentCheckingAnalyzer a;
  for (int i = 0; i < 201; ++i) {
    // Each round changes the file, so the digest has to be read again every time.
    auto bytes = *platform::readFile(file);
    auto out = editor->applyTransaction(ctx, a, project.get(), file,
                                        [i](const std::string& c) -> platform::Result<std::string> {
                                          return c + "// " + std::to_string(i) + "\n";
                                        },
                                        sourceDigest(bytes), "op-" + std::to_string(i), "");
    ASSERT_TRUE(out) << out.error().message;
  }
  EXPECT_EQ(editor->stepCount(), 200u);
  EXPECT_EQ(editor->receiptCount(), 200u);
  // The oldest receipt was pushed out: its repeat is a new transaction,
  // refused because its expected digest no longer fits.
  auto old = editor->applyTransaction(ctx, a, project.get(), file, replace("x", "y"), sourceDigest(kVehicle), "op-0", "");
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().status, "source_conflict");
}

// The bound on steps counts all files and both directions together. An undone step still counts
// and goes by its age, so editing one file can take away the redo of another.
TEST_F(SourceEditorTest, EvictionTakesTheOldestStepEvenFromFuture) {
  ResidentCheckingAnalyzer a;
  std::string other = root.write("demo/other.sysml", "package O;\n");
  // First transaction on `other`, then undo it: its only step is in future.
  auto bytes = *platform::readFile(other);
  ASSERT_TRUE(editor->applyTransaction(ctx, a, project.get(), other,
                                       [](const std::string& c) -> platform::Result<std::string> { return c + "//1\n"; },
                                       sourceDigest(bytes), "", ""));
  auto after = *platform::readFile(other);
  // The undo moves the step from past to future and does not delete it, which keeps it the oldest
  // step in the editor.
  ASSERT_TRUE(editor->historyStep(ctx, a, project.get(), other, sourceDigest(after), HistoryDirection::undo));
  EXPECT_TRUE(editor->canRedo(other));
  // These 200 steps and the undone one make 201, one over the bound, so exactly the step of the
  // other file has to go.
  for (int i = 0; i < 200; ++i) {
    auto b = *platform::readFile(file);
    ASSERT_TRUE(editor->applyTransaction(ctx, a, project.get(), file,
                                         [i](const std::string& c) -> platform::Result<std::string> {
                                           return c + "// " + std::to_string(i) + "\n";
                                         },
                                         sourceDigest(b), "", ""));
  }
  EXPECT_EQ(editor->stepCount(), 200u);
  EXPECT_FALSE(editor->canRedo(other));
}

// A change may write several files: companions, each with its own builder, and one primary file.
// The whole set is refused, published, recorded and undone as one.
TEST_F(SourceEditorTest, CompanionsAndAuditNumbering) {
  ResidentCheckingAnalyzer a;
  std::string b = root.write("demo/b.sysml", "package B;\n");
  std::string c = root.write("demo/c.sysml", "package C;\n");
  auto append = [](std::string s) {
    return [s](const std::string& cur) -> platform::Result<std::string> { return cur + s; };
  };
  {
    SCOPED_TRACE("a companion naming the primary");
    // Set by the builder of b, to show that the repeated name is found before that builder gets to
    // run.
    bool built = false;
    std::vector<sourceCandidateBuilder> comps = {
        {file, "", append("x")},
        {b, "", [&built](const std::string& cur) -> platform::Result<std::string> {
           built = true;
           return cur;
         }}};
    auto out = editor->applyModelTransaction(ctx, a, project.get(), comps, file, sourceDigest(kVehicle),
                                             append("// p\n"), "", "");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().httpStatus, 500);
    EXPECT_EQ(out.error().status, "write_failed");
    EXPECT_EQ(out.error().message,
              "Kavor hit an internal condition: one change named vehicle.sysml twice; nothing was written");
    EXPECT_FALSE(built);
  }
  {
    SCOPED_TRACE("a companion digest mismatch");
    // The primary digest is right and only the companion's is wrong. The message names the
    // companion, since the user did not edit that file directly.
    std::vector<sourceCandidateBuilder> comps = {{b, sourceDigest("other"), append("x")}};
    auto out = editor->applyModelTransaction(ctx, a, project.get(), comps, file, sourceDigest(kVehicle),
                                             append("// p\n"), "", "");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().status, "source_conflict");
    EXPECT_EQ(out.error().message,
              "b.sysml changed since this change was worked out, and it is one of the files the change writes. "
              "Nothing was written — reopen the diagram and make the change again.");
  }
  {
    SCOPED_TRACE("three files, three audit lines");
    LogCapture log;
    // b carries a digest and c leaves it empty. For a companion an empty digest means no check,
    // whereas an empty digest for the primary file is refused as a conflict.
    std::vector<sourceCandidateBuilder> comps = {{b, sourceDigest("package B;\n"), append("// b\n")},
                                                 {c, "", append("// c\n")}};
    auto out = editor->applyModelTransaction(ctx, a, project.get(), comps, file, sourceDigest(kVehicle),
                                             append("// p\n"), "", "");
    ASSERT_TRUE(out) << out.error().message;
    // The numbers must appear in ascending order, one audit line for each file written.
    std::string text = log.text();
    auto p1 = text.find("1 of 3");
    auto p2 = text.find("2 of 3");
    auto p3 = text.find("3 of 3");
    ASSERT_NE(p1, std::string::npos);
    ASSERT_NE(p2, std::string::npos);
    ASSERT_NE(p3, std::string::npos);
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    EXPECT_EQ(*platform::readFile(c), "package C;\n// c\n");
    // Undo puts all three back.
    auto undo = editor->historyStep(ctx, a, project.get(), file, sourceDigest(out->body), HistoryDirection::undo);
    // The step is filed under the primary file, and a single undo of that file brings back the
    // companions with it.
    ASSERT_TRUE(undo) << undo.error().message;
    EXPECT_EQ(*platform::readFile(b), "package B;\n");
    EXPECT_EQ(*platform::readFile(c), "package C;\n");
    EXPECT_EQ(*platform::readFile(file), kVehicle);
  }
}

// Walks one step through undo and redo and puts a refusal before each. Every block restores the
// file it disturbed, because the later blocks rely on digest h1 and, after the undo, on h0.
TEST_F(SourceEditorTest, UndoRedoAndTheOverwriteMend) {
  ResidentCheckingAnalyzer a;
  std::string h0 = sourceDigest(kVehicle);
  {
    // The digest fits, so the empty history is what is being reported.
    auto none = editor->historyStep(ctx, a, project.get(), file, h0, HistoryDirection::undo);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().status, "history_empty");
  }
  auto out = edit(a, "Vehicle", "Car");
  ASSERT_TRUE(out);
  std::string h1 = sourceDigest(out->body);
  {
    auto redo = editor->historyStep(ctx, a, project.get(), file, h1, HistoryDirection::redo);
    ASSERT_FALSE(redo);
    EXPECT_EQ(redo.error().status, "history_empty");
    // h0 was the digest before the edit. The mismatch is refused and the step stays available.
    auto stale = editor->historyStep(ctx, a, project.get(), file, h0, HistoryDirection::undo);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().status, "source_conflict");
    EXPECT_TRUE(editor->canUndo(file));
  }
  {
    SCOPED_TRACE("a change by another program is never overwritten");
    root.write("demo/vehicle.sysml", out->body + "// by hand\n");
    // This is the digest of the hand-edited file, so the caller's expectation is met. The refusal
    // comes from comparing the file with the text the step itself left behind; the request digest
    // alone would let the undo erase the hand edit.
    auto h2 = sourceDigest(out->body + "// by hand\n");
    auto undo = editor->historyStep(ctx, a, project.get(), file, h2, HistoryDirection::undo);
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().status, "source_conflict");
    EXPECT_EQ(undo.error().message,
              "vehicle.sysml was changed after the step you are taking back, and undoing it would overwrite that "
              "change. Nothing was undone — the file keeps what it holds now; reopen the model to see what it says.");
    EXPECT_EQ(*platform::readFile(file), out->body + "// by hand\n");
    EXPECT_TRUE(editor->canUndo(file));
    root.write("demo/vehicle.sysml", out->body);
  }
  {
    SCOPED_TRACE("a refused snapshot can be retried");
    // The model around it gets an error: the restored text no longer passes.
    root.write("demo/broken.sysml", "!error\n");
    // The restored text was valid when it was written, but it is checked again together with the
    // model around it, where broken.sysml now has an error. The step is kept, so the undo works
    // once that file is gone.
    auto undo = editor->historyStep(ctx, a, project.get(), file, h1, HistoryDirection::undo);
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().status, "validation_failed");
    EXPECT_TRUE(editor->canUndo(file));
    std::filesystem::remove(root.join("demo/broken.sysml"));
  }
  LogCapture log;
  auto undo = editor->historyStep(ctx, a, project.get(), file, h1, HistoryDirection::undo);
  ASSERT_TRUE(undo) << undo.error().message;
  EXPECT_EQ(*platform::readFile(file), kVehicle);
  EXPECT_FALSE(undo->canUndo);
  EXPECT_TRUE(undo->canRedo);
  // History steps write the file through the same audited publication, with their own label in
  // place of "source transaction".
  EXPECT_NE(log.text().find("(source undo, 1 of 1"), std::string::npos);
  {
    SCOPED_TRACE("redo after a hand edit is refused as well");
    root.write("demo/vehicle.sysml", std::string(kVehicle) + "//x\n");
    // As with the undo above, the digest fits the file and the step's own text does not.
    auto redo = editor->historyStep(ctx, a, project.get(), file, sourceDigest(std::string(kVehicle) + "//x\n"),
                                    HistoryDirection::redo);
    ASSERT_FALSE(redo);
    EXPECT_NE(redo.error().message.find("Nothing was redone"), std::string::npos);
    root.write("demo/vehicle.sysml", kVehicle);
  }
  auto redo = editor->historyStep(ctx, a, project.get(), file, h0, HistoryDirection::redo);
  ASSERT_TRUE(redo) << redo.error().message;
  EXPECT_EQ(*platform::readFile(file), out->body);
  EXPECT_TRUE(redo->canUndo);
  EXPECT_FALSE(redo->canRedo);
}

// Whatever refuses an undo or a redo, from the first check of the file to the
// publication, both stacks stay as they were, so the step can be taken later.
TEST_F(SourceEditorTest, RefusedHistoryStepsLeaveBothStacks) {
  ::unsetenv("KAVOR_TEST_FAIL_AT");
  ::unsetenv("KAVOR_TEST_CRASH_AT");
  // The first analyser gives normal verdicts. The second one fails every check, for the case where
  // the model cannot be checked at all.
  ResidentCheckingAnalyzer a;
  ResidentCheckingAnalyzer failing;
  failing.failWith("the language server stopped");
  std::string b = root.write("demo/b.sysml", "package B;\n");
  auto append = [](std::string s) {
    return [s](const std::string& cur) -> platform::Result<std::string> { return cur + s; };
  };
  // Two steps, each with a companion, the second undone: undo and redo both
  // have a step to take.
  for (const char* mark : {"// 1\n", "// 2\n"}) {
    // After both rounds and one undo, the vehicle and b files each end in "// 1", with the first
    // step in past and the second in future.
    auto out = editor->applyModelTransaction(ctx, a, project.get(), {{b, "", append(mark)}}, file,
                                             sourceDigest(*platform::readFile(file)), append(mark), "", "");
    ASSERT_TRUE(out) << out.error().message;
  }
  ASSERT_TRUE(editor->historyStep(ctx, a, project.get(), file, sourceDigest(*platform::readFile(file)),
                                  HistoryDirection::undo));
  // A copy taken before the failures. Each refused step is compared with it as a whole, so a
  // changed step is noticed as well as a missing one.
  const SourceEditor::HistoryStacks stacks = editor->historyStacks(file);
  ASSERT_EQ(stacks.past.size(), 1u);
  ASSERT_EQ(stacks.future.size(), 1u);
  const std::string primary = *platform::readFile(file);
  const std::string companion = *platform::readFile(b);
  // A pipe with a model name fails the model revision (a link that leads
  // nowhere is left out of the model instead).
  const std::string pipe = root.join("demo/pipe.sysml");
  const std::string broken = root.join("demo/broken.sysml");

  // arm and disarm must cancel each other out, since the cases share one editor and the same
  // files.
  struct Case {
    const char* name;
    std::function<void()> arm;     // injects the failure
    std::function<void()> disarm;  // puts the model back
    // Set only where the request itself is meant to be stale. In the other cases the digest is
    // taken after arm has run.
    std::optional<std::string> expected;  // none: the digest of the file as it is
    lsp::Analyzer* analyzer;
    int status;
    std::string code;
  };
  auto nothing = [] {};
  auto failAt = [](const char* point) {
    return [point] { ::setenv("KAVOR_TEST_FAIL_AT", (std::string(point) + "#*").c_str(), 1); };
  };
  auto clearFailAt = [] { ::unsetenv("KAVOR_TEST_FAIL_AT"); };
  // The cases follow the pipeline: reading, the expected digest, the model revision, the text of
  // the step, the verdict and the publication. Each gets past the stages before it, so the
  // expected code tells where it was stopped.
  const std::vector<Case> cases = {
      {"the file cannot be read", failAt("prepare.read"), clearFailAt, std::nullopt, &a, 404, "source_read_failed"},
      {"a stale expected digest", nothing, nothing, sourceDigest("x"), &a, 409, "source_conflict"},
      {"the model revision cannot be taken",
       [&] { ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0); }, [&] { std::filesystem::remove(pipe); }, std::nullopt,
       &a, 500, "model_revision_failed"},
      {"the file changed since the step", [&] { root.write("demo/vehicle.sysml", primary + "// by hand\n"); },
       [&] { root.write("demo/vehicle.sysml", primary); }, std::nullopt, &a, 409, "source_conflict"},
      {"a companion changed since the step", [&] { root.write("demo/b.sysml", "package B2;\n"); },
       [&] { root.write("demo/b.sysml", companion); }, std::nullopt, &a, 409, "source_conflict"},
      {"a companion is gone", [&] { std::filesystem::remove(b); }, [&] { root.write("demo/b.sysml", companion); },
       std::nullopt, &a, 409, "source_conflict"},
      {"the model cannot be checked", nothing, nothing, std::nullopt, &failing, 502, "analysis_failed"},
      {"the restored model has errors", [&] { root.write("demo/broken.sysml", "!error\n"); },
       [&] { std::filesystem::remove(broken); }, std::nullopt, &a, 422, "validation_failed"},
      {"the publication fails", failAt("publish.rename"), clearFailAt, std::nullopt, &a, 500, "write_failed"},
  };
  for (const Case& c : cases) {
    for (HistoryDirection direction : {HistoryDirection::undo, HistoryDirection::redo}) {
      SCOPED_TRACE(std::string(c.name) + (direction == HistoryDirection::undo ? ", undo" : ", redo"));
      c.arm();
      // Reading the digest after arm matters for the hand-edited file: the request then passes the
      // first comparison and is stopped by the one against the step.
      std::string expected = c.expected.value_or(sourceDigest(*platform::readFile(file)));
      auto out = editor->historyStep(ctx, *c.analyzer, project.get(), file, expected, direction);
      // Disarmed before any assertion, so that a failing check does not leave a fail point set or
      // a changed model behind.
      c.disarm();
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().httpStatus, c.status) << out.error().message;
      EXPECT_EQ(out.error().status, c.code) << out.error().message;
      EXPECT_EQ(editor->historyStacks(file), stacks);
      // Checked after disarm, which has put back whatever the case changed; for the failed
      // publication this shows that both files kept or regained their text.
      EXPECT_EQ(*platform::readFile(file), primary);
      EXPECT_EQ(*platform::readFile(b), companion);
    }
  }
  // Both steps are still there to take.
  auto undo = editor->historyStep(ctx, a, project.get(), file, sourceDigest(primary), HistoryDirection::undo);
  ASSERT_TRUE(undo) << undo.error().message;
  EXPECT_EQ(*platform::readFile(file), kVehicle);
  EXPECT_EQ(*platform::readFile(b), "package B;\n");
  // The step undone during the setup and the one undone now both wait in future, so neither was
  // lost in the refused attempts.
  EXPECT_EQ(editor->historyStacks(file).future.size(), 2u);
}

// Injects failures at the reads and at the rename of a publication. Each block ends its fail point
// before the next one starts.
TEST_F(SourceEditorTest, PublicationFailures) {
  ResidentCheckingAnalyzer a;
  {
    SCOPED_TRACE("an unreadable file is never treated as new");
    FailAt fail("publish.read-current");
    auto out = edit(a, "Vehicle", "Car");
    ASSERT_FALSE(out);
    // The file exists but cannot be read just before it is replaced. The answer is a read failure,
    // because taking it for a missing file would let the write go ahead without comparing
    // anything.
    EXPECT_EQ(out.error().httpStatus, 404);
    EXPECT_EQ(out.error().status, "source_read_failed");
  }
  EXPECT_EQ(*platform::readFile(file), kVehicle);
  {
    SCOPED_TRACE("the file cannot be read while preparing");
    FailAt fail("prepare.read");
    auto out = edit(a, "Vehicle", "Car");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().status, "source_read_failed");
  }
  {
    SCOPED_TRACE("a rename fails part-way");
    std::string b = root.write("demo/b.sysml", "package B;\n");
    FailAt fail("publish.rename");
    std::vector<sourceCandidateBuilder> comps = {
        {b, "", [](const std::string& c) -> platform::Result<std::string> { return c + "//b\n"; }}};
    // The transaction carries an operation id on purpose: after the failure no receipt may exist,
    // or a repeat would be answered as if the write had succeeded.
    auto out = editor->applyModelTransaction(ctx, a, project.get(), comps, file, sourceDigest(kVehicle),
                                             replace("Vehicle", "Car"), "op", "");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().httpStatus, 500);
    EXPECT_EQ(out.error().status, "write_failed");
    EXPECT_NE(out.error().message.find("Nothing was left changed"), std::string::npos) << out.error().message;
    // Both files are compared, as a change over several files must not be left half done.
    EXPECT_EQ(*platform::readFile(file), kVehicle);
    EXPECT_EQ(*platform::readFile(b), "package B;\n");
    EXPECT_EQ(editor->stepCount(), 0u);
    EXPECT_EQ(editor->receiptCount(), 0u);
  }
}

// Lets another program write while the candidate is being checked. The verdict then belongs to a
// model that no longer exists, so the publication is refused even if only a neighbouring file
// changed.
TEST_F(SourceEditorTest, StaleRevisionRaces) {
  ResidentCheckingAnalyzer a;
  struct Case {
    const char* name;
    std::string rewrite;  // file rewritten during the check
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the primary", "demo/vehicle.sysml",
       "this file changed while the action was being validated — another window or another engine published first; "
       "nothing was written"},
      {"another file of the model", "demo/extra.sysml",
       "another file of this model changed while the action was being validated, so what was checked is no longer "
       "the model; nothing was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written again for each case, because the case before leaves the other
    // program's text in place.
    root.write("demo/vehicle.sysml", kVehicle);
    root.write("demo/extra.sysml", "package E;\n");
    a.block();
    // Filled by the thread and read only after the join, so it needs no lock.
    std::optional<TransactionOutcome> out;
    std::thread t([&] { out = edit(a, "Vehicle", "Car"); });
    // By now the editor has read the file and built its candidate. A write before this point could
    // be caught by the digest check instead, which gives a different code.
    a.waitBlocked();
    std::string theirs = c.rewrite == "demo/vehicle.sysml" ? std::string(kVehicle) + "// theirs\n" : "package E2;\n";
    root.write(c.rewrite, theirs);
    a.release();
    t.join();
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error().status, "stale_revision");
    EXPECT_EQ(out->error().message, c.message);
    // The other program's text must survive, whichever file it wrote.
    EXPECT_EQ(*platform::readFile(root.join(c.rewrite)), theirs);
  }
}

// Two editors with separate coordinators behave like two processes on one project: neither waits
// for the other's admission. The check of the file at publication is then what keeps the slower
// one from overwriting the faster.
TEST_F(SourceEditorTest, AnotherEnginePublishesFirst) {
  ResidentCheckingAnalyzer slow;
  ResidentCheckingAnalyzer quick;
  // With a shared coordinator the second edit would wait for the blocked first one, and the
  // release further down would not be reached.
  SourceEditor other(std::make_shared<WorkspaceTransactionCoordinator>());
  slow.block();
  std::optional<TransactionOutcome> out;
  std::thread t([&] { out = edit(slow, "Vehicle", "Car"); });
  slow.waitBlocked();
  auto first = other.applyTransaction(ctx, quick, project.get(), file, replace("Vehicle", "Auto"),
                                      sourceDigest(kVehicle), "", "");
  ASSERT_TRUE(first) << first.error().message;
  slow.release();
  t.join();
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error().status, "stale_revision");
  // The file holds the quick editor's text, so the slow one wrote nothing.
  EXPECT_EQ(*platform::readFile(file), first->body);
}

// A publication must say what it expects to find: a digest, a model revision or that the file is
// absent. The function returns a refusal, so an empty result means the file was published.
TEST_F(SourceEditorTest, PublishModelFilePreconditions) {
  std::string fresh = root.join("demo/fresh.sysml");
  struct Case {
    const char* name;
    std::optional<publishPrecondition> pre;
    std::string code;  // empty: published
  };
  // Taken before fresh.sysml exists, so it fits only until the third case has added that file to
  // the model.
  std::string rev = *currentModelRevision(file);
  // The order counts: the third case creates the file and the fourth needs it to be there. With an
  // empty digest and revision, the absent flag alone is enough of a condition to refuse the
  // fourth.
  const std::vector<Case> cases = {
      {"none", std::nullopt, "write_failed"},
      {"neither digest nor revision", publishPrecondition{"import (new file)", "", "", false}, "write_failed"},
      {"absent, file new", publishPrecondition{"import (new file)", "", rev, true}, ""},
      {"absent, file appeared", publishPrecondition{"import (new file)", "", "", true}, "stale_revision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = publishModelFile(ctx, fresh, "package F;\n", c.pre);
    if (c.code.empty()) {
      EXPECT_FALSE(refused) << refused->message;
    } else {
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, c.code);
    }
  }
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which are 0644 for a file made by
  // a publication.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // An existing file keeps its mode.
  ::chmod(fresh.c_str(), 0600);
  auto refused = publishModelFile(ctx, fresh, "package F2;\n",
                                  publishPrecondition{"import (replacing)", sourceDigest("package F;\n"), "", false});
  // The digest in the precondition is that of the text the third case published, so this
  // replacement is allowed.
  ASSERT_FALSE(refused) << refused->message;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Callers may work without a coordinator: admission then gives a release that can still be called,
// and recovery reports success. A real coordinator also reports success for a folder that does not
// exist.
TEST(WorkspaceTransactionCoordinator, MissingCoordinator) {
  auto release = admitOn(nullptr);
  release();
  EXPECT_TRUE(recoverOn(nullptr, "/nonexistent"));
  EXPECT_TRUE(recoverAdmittedOn(nullptr, "/nonexistent"));
  WorkspaceTransactionCoordinator c;
  EXPECT_TRUE(c.Recover("/nonexistent"));
  // From here on the admission is held, so recovery has to go through RecoverAdmitted; Recover
  // would try to take the admission a second time.
  auto r = c.Admit();
  EXPECT_TRUE(c.RecoverAdmitted("/nonexistent"));
  r();
  r();  // a second call does nothing
}

#ifndef NDEBUG
// Recover takes the admission itself; called by a holder of the admission it
// would wait for itself forever. The lock-order check turns that into an
// assertion.
TEST(WorkspaceTransactionCoordinatorDeathTest, RecoverWhileAdmittedAsserts) {
  // In this style the child process starts the test program afresh and does not continue from a
  // fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WorkspaceTransactionCoordinator c;
        auto release = c.Admit();
        (void)c.Recover("/nonexistent");
      },
      "out of order");
}
#endif

// Decides by three things at once: the name prefix, being a folder, and the age. Folders of 61 and
// 59 minutes lie on either side of the limit, while the file and the folder with another name are
// old enough but must stay.
TEST(ReclaimAbandonedStages, OnlyOldFolders) {
  TempDir tmp;
  auto now = std::chrono::system_clock::now();
  // Sets both access and modification time, in whole seconds. It has to run after the folder is
  // filled, because adding an entry renews the folder's modification time.
  auto age = [&](const std::string& path, std::chrono::minutes m) {
    auto t = std::chrono::system_clock::to_time_t(now - m);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  std::string a = tmp.mkdir("kavor-source-edit-a");
  // Makes the old folder non-empty, so removing it has to include its contents.
  tmp.write("kavor-source-edit-a/inner.sysml", "x");
  std::string b = tmp.mkdir("kavor-source-edit-b");
  std::string c = tmp.write("kavor-source-edit-c", "file");
  std::string other = tmp.mkdir("other-a");
  age(a, std::chrono::minutes(61));
  age(b, std::chrono::minutes(59));
  age(c, std::chrono::minutes(120));
  age(other, std::chrono::minutes(120));
  // The same now is used for ageing and for the call, so the time the test takes cannot push the
  // 59-minute folder over the limit.
  auto [removed, failed] = reclaimAbandonedStages(tmp.path(), now);
  EXPECT_EQ(removed, 1);
  // Entries that are passed over count neither as removed nor as failed.
  EXPECT_EQ(failed, 0);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_TRUE(std::filesystem::exists(c));
  EXPECT_TRUE(std::filesystem::exists(other));
}


// A refused candidate lists the problems it was given and says how many
// more the check found.
TEST(RefusalMessage, ListsItsProblemsThenHowManyMore) {
  const std::vector<candidateProblem> two = {{"a.sysml", 3, "first"}, {"b/c.sysml", 0, "second"}};
  struct Case {
    const char* name;
    std::vector<candidateProblem> problems;
    // The total found by the check, which may exceed the list. With 9 errors and 2 listed, the
    // text ends in "and 7 more"; with 0 the total is taken as unknown and nothing is added.
    std::int64_t errors;
    std::string want;
  };
  const Case cases[] = {
      {"no problems", {}, 0, "the text"},
      {"all listed", two, 2, "the text — a.sysml:3 first; b/c.sysml second"},
      {"count unknown", two, 0, "the text — a.sysml:3 first; b/c.sysml second"},
      {"more found than listed", two, 9, "the text — a.sysml:3 first; b/c.sysml second; and 7 more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusalMessage("the text", c.problems, c.errors), c.want);
    // The overload that takes a verdict must give the same text from the verdict's own problem
    // list and error count.
    candidateVerdict verdict;
    verdict.problems = c.problems;
    verdict.summary.errors = c.errors;
    EXPECT_EQ(refusalMessage("the text", verdict), c.want);
  }
}

}  // namespace
}  // namespace kavor::handlers
