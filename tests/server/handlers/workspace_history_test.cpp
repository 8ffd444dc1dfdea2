// Workspace undo and redo through their endpoint: a committed workspace
// change taken back and put forward whole, and every refusal before
// anything is written.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/json.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/workspace_apply.h"
#include "server/handlers/workspace_history.h"
#include "support/checking_analyzer.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::TempDir;

class WorkspaceHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("m/kavor.manifest.json", R"({"modelName":"M","version":"1.0.0","rootFile":"a.sysml"})");
    a = root.write("m/a.sysml", a0);
    b = root.write("m/b.sysml", b0);
    layoutKey = canonicalLayoutPath(a);
    sidecar = renderingSidecarPathForView(layoutKey, "v");
    project = std::make_shared<Project>(root.path());
    coordinator = std::make_shared<WorkspaceTransactionCoordinator>();
    editor = std::make_shared<SourceEditor>(coordinator);
    analyzer = std::make_shared<test::ResidentCheckingAnalyzer>();
  }

  // Applies a workspace change: a rename of Vehicle to Car in a and b when
  // `rename`, else an added element; the view gets a node for it.
  workspaceTransactionResponse apply(const std::string& id, bool rename) {
    std::string cur = read(a), curB = read(b);
    preparedSourceTransaction tx;
    tx.path = a;
    tx.expectedSHA256 = sourceDigest(cur);
    tx.operationID = id;
    tx.before = cur;
    if (rename) {
      tx.candidate = a1r;
      tx.companions.push_back({b, sourceDigest(curB), curB, b1r});
      lsp::DocumentSymbol symbol;
      symbol.Name = "Vehicle";
      tx.identity = renameIdentityHalf(project.get(), a, "Car", sourceSymbolCandidate{symbol, {"M", "Vehicle"}, false});
    } else {
      tx.candidate = cur + "part def Extra;\n";
    }
    auto layout = parseLayoutDocument(std::string("version: 2\nnodes:\n  \"M::") + (rename ? "Vehicle" : "Extra") +
                                      "\": {x: 1, y: 2}\n");
    auto before = readLayoutSnapshot(layoutKey, "v");
    workspaceApplyPlan plan;
    plan.projectRoot = root.path();
    plan.operationId = id;
    plan.expectedSource = tx.expectedSHA256;
    plan.expectedPresentation = layoutSnapshotDigest(*before);
    plan.layoutKey = layoutKey;
    plan.before = *before;
    plan.layout = *layout;
    auto release = coordinator->Admit();
    auto unlock = editor->lock();
    auto out = commitWorkspaceTransactionLocked(ctx, *coordinator, *editor, tx, plan);
    unlock();
    release();
    EXPECT_TRUE(out) << out.error().status << " " << out.error().message;
    return out.value_or(workspaceTransactionResponse{});
  }

  server::Response step(HistoryDirection d, const std::string& id, const std::string& source,
                        const std::string& presentation, const std::string& file = "") {
    platform::Json body = {{"operationId", id},
                           {"file", file.empty() ? a : file},
                           {"expectedSourceSha256", source},
                           {"expectedPresentationSha256", presentation}};
    return test::callHandler(
        WorkspaceHistory([this] { return std::shared_ptr<lsp::Analyzer>(analyzer); }, coordinator, d, project, editor),
        "POST", {}, platform::writeJSON(body));
  }
  std::string digest(const std::string& path) {
    auto bytes = platform::readFile(path);
    return bytes ? sourceDigest(*bytes) : std::string();
  }
  std::string read(const std::string& path) { return platform::readFile(path).value_or("<missing>"); }
  static platform::Json json(const server::Response& res) { return platform::parseJSON(res.body).value_or(nullptr); }

  TempDir root;
  std::string a, b, layoutKey, sidecar;
  std::shared_ptr<Project> project;
  std::shared_ptr<WorkspaceTransactionCoordinator> coordinator;
  std::shared_ptr<SourceEditor> editor;
  std::shared_ptr<test::ResidentCheckingAnalyzer> analyzer;
  platform::Context ctx;
  const std::string a0 = "package M {\n  part def Vehicle;\n}\n", a1r = "package M {\n  part def Car;\n}\n";
  const std::string b0 = "package N {\n  part v : M::Vehicle;\n}\n", b1r = "package N {\n  part v : M::Car;\n}\n";
};

TEST_F(WorkspaceHistoryTest, UndoThenRedoOfARename) {
  workspaceTransactionResponse applied = apply("op-1", true);
  EXPECT_TRUE(applied.renderingsRewritten) << "the view's own sidecar was relocated";
  EXPECT_EQ(applied.presentationSha256, digest(sidecar));
  std::string p1 = read(sidecar);
  EXPECT_THAT(p1, HasSubstr("M::Car"));

  auto undo = step(HistoryDirection::undo, "op-1", applied.sha256, applied.presentationSha256);
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_EQ(undo.headers.get("Content-Type").value_or(""), "application/json");
  platform::Json u = json(undo);
  EXPECT_EQ(u["sha256"], sourceDigest(a0));
  EXPECT_EQ(u["presentationSha256"], "") << "the change created the sidecar";
  EXPECT_EQ(u["canUndo"], false);
  EXPECT_EQ(u["canRedo"], true);
  EXPECT_EQ(u["identityMap"], (platform::Json{{"M::Car", "M::Vehicle"}}));
  EXPECT_EQ(read(a), a0);
  EXPECT_EQ(read(b), b0);
  EXPECT_FALSE(fs::exists(sidecar));
  EXPECT_TRUE(fs::is_empty(root.join(".kavor/transactions")));

  auto again = step(HistoryDirection::undo, "op-1", sourceDigest(a0), "");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "{\"message\":\"no matching workspace history step is available\",\"status\":\"history_empty\"}\n");

  auto redo = step(HistoryDirection::redo, "op-1", sourceDigest(a0), "");
  ASSERT_EQ(redo.status, 200) << redo.body;
  EXPECT_EQ(json(redo)["sha256"], applied.sha256);
  EXPECT_EQ(json(redo)["presentationSha256"], applied.presentationSha256);
  EXPECT_EQ(read(sidecar), p1);
  EXPECT_EQ(read(b), b1r);
}

TEST_F(WorkspaceHistoryTest, RefusalsWriteNothing) {
  workspaceTransactionResponse applied = apply("op-1", false);
  const std::string h1 = applied.sha256, p1 = applied.presentationSha256;
  struct Case {
    std::string name;
    std::function<server::Response()> call;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"unknown id", [&] { return step(HistoryDirection::undo, "nope", h1, p1); }, 409, "history_empty"},
      {"redo of a step not undone", [&] { return step(HistoryDirection::redo, "op-1", h1, p1); }, 409,
       "history_empty"},
      {"another file", [&] { return step(HistoryDirection::undo, "op-1", h1, p1, b); }, 409, "operation_conflict"},
      {"stale source", [&] { return step(HistoryDirection::undo, "op-1", sourceDigest(a0), p1); }, 409,
       "source_conflict"},
      {"stale sidecar", [&] { return step(HistoryDirection::undo, "op-1", h1, ""); }, 409, "presentation_conflict"},
      {"bad body",
       [&] {
         return test::callHandler(WorkspaceHistory([this] { return std::shared_ptr<lsp::Analyzer>(analyzer); },
                                                   coordinator, HistoryDirection::undo, project, editor),
                                  "POST", {}, "{");
       },
       400, "invalid_request"},
      {"no analyser",
       [&] {
         return test::callHandler(WorkspaceHistory([] { return std::shared_ptr<lsp::Analyzer>(); }, coordinator,
                                                   HistoryDirection::undo, project, editor),
                                  "POST", {}, "{}");
       },
       503, "transaction_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = c.call();
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(json(res)["status"], c.code);
    EXPECT_EQ(digest(a), h1);
    EXPECT_EQ(digest(sidecar), p1);
  }
  EXPECT_EQ(json(step(HistoryDirection::undo, "op-1", h1, p1))["status"], "ok") << "the step is still there";
}

TEST_F(WorkspaceHistoryTest, HandEditIsNeverOverwritten) {
  workspaceTransactionResponse applied = apply("op-3", false);
  std::string edited = read(a) + "// by hand\n";
  root.write("m/a.sysml", edited);
  auto res = step(HistoryDirection::undo, "op-3", sourceDigest(edited), applied.presentationSha256);
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(json(res)["status"], "source_conflict");
  EXPECT_THAT(json(res)["message"].get<std::string>(), HasSubstr("a.sysml was changed after the step you are taking back"));
  EXPECT_EQ(read(a), edited);
}

TEST_F(WorkspaceHistoryTest, SourceOnlyUndoDivergesTheWorkspaceStep) {
  workspaceTransactionResponse applied = apply("op-2", false);
  auto release = editor->admit();
  auto undone = editor->historyStep(ctx, *analyzer, project.get(), a, applied.sha256, HistoryDirection::undo);
  release();
  ASSERT_TRUE(undone);
  auto res = step(HistoryDirection::undo, "op-2", digest(a), digest(sidecar));
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(json(res)["status"], "history_diverged");
}

TEST_F(WorkspaceHistoryTest, InvalidRestoredModelIsRefused) {
  // The model before the change had an error: undoing back to it is refused.
  root.write("m/a.sysml", a0 + "// !error\n");
  workspaceTransactionResponse applied = apply("op-4", false);
  auto res = step(HistoryDirection::undo, "op-4", applied.sha256, applied.presentationSha256);
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_THAT(json(res)["message"].get<std::string>(),
              ::testing::StartsWith("workspace history snapshot has LSP errors \u2014 "));
  EXPECT_EQ(digest(a), applied.sha256);
  EXPECT_TRUE(fs::is_empty(root.join(".kavor/transactions")));
}

}  // namespace
}  // namespace kavor::handlers
