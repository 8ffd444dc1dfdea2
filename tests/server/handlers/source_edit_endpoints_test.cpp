/*
 * Runs the source edit, revision, history and project root handlers in process, without a network,
 * and checks the status, headers and JSON they answer with. The handlers share one editor, whose
 * coordinator admits one writer at a time and whose history feeds undo and redo, so state carries
 * over from one request to the next within a test. An edit or history request must carry the
 * digest of the text the file holds at that moment, which is why the tests pass on the digest each
 * step leaves behind. The test analyser reads markers such as !error in the text and can be held
 * mid-check to force an overlap between writers.
 */
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "server/handlers/project_root.h"
#include "server/handlers/source_edit_endpoints.h"
#include "support/checking_analyzer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::ResidentCheckingAnalyzer;
using test::LogCapture;
using test::TempDir;

const char* const kVehicle =
    "package Demo {\n  part def Vehicle {\n    part engine : Engine;\n  }\n  part def Engine;\n}\n";
// Digest of kVehicle as it stands. It is written out rather than computed, so any change to the
// text above needs new values here and in kH1.
const char* const kH0 = "012328864fd1cf31310af581de5b8cfd70c7ee093e7c75b18b0459aefe9de20e";
// Digest of kVehicle once kEdit has turned "Vehicle" into "Car".
const char* const kH1 = "b028ec2960be7609a22b029bc5cd6de06dd32e0e3669b3801a57b4bf05334da6";
// expectedText is compared with what the range holds, so this edit applies once: afterwards the
// same range no longer reads "Vehicle" and a repeat is refused even with a fresh digest.
const char* const kEdit =
    R"({"range":{"start":{"line":1,"character":11},"end":{"line":1,"character":18}},"newText":"Car","expectedText":"Vehicle"})";

// Holds everything that must outlive a single request. Handlers are built anew for each call, so
// history and receipts carry over only because the same editor, project and coordinator are handed
// in every time.
class SourceEndpointsTest : public ::testing::Test {
 protected:
  // The manifest goes next to the vehicle file, which makes demo a model of one file; that is
  // where "files":1 in the expected summary comes from.
  void SetUp() override {
    root.write("demo/kavor.manifest.json",
               R"({"modelName":"Demo","version":"1.0.0","rootFile":"vehicle.sysml","entryPackage":"Demo"})");
    file = root.write("demo/vehicle.sysml", kVehicle);
    project = std::make_shared<Project>(root.path());
    coordinator = std::make_shared<WorkspaceTransactionCoordinator>();
    editor = std::make_shared<SourceEditor>(coordinator);
    analyzer = std::make_shared<ResidentCheckingAnalyzer>();
    // The lambda reads the analyzer member when a handler asks for it, and it captures this, so it
    // must not be used after the fixture is gone.
    source = [this]() -> std::shared_ptr<lsp::Analyzer> { return analyzer; };
  }

  // Calls the handler directly and returns what it wrote into the response. The Origin header is
  // set only when one is given, so by default a request looks like one from a plain tool and not
  // from a browser page.
  server::Response call(server::Handler h, std::string body, const std::string& origin = "") {
    server::Request req;
    req.method = "POST";
    req.body = std::move(body);
    if (!origin.empty()) req.headers.set("Origin", origin);
    server::Response res;
    h(req, res);
    return res;
  }
  // The file path and digest are pasted into the JSON without escaping, so both must be free of
  // quotes and backslashes. The edits argument is the inside of the list, without its brackets.
  server::Response edit(const std::string& sha, const std::string& edits) {
    return call(EditSource(editor, source, project),
                R"({"file":")" + file + R"(","expectedSha256":")" + sha + R"(","edits":[)" + edits + "]}");
  }
  server::Response history(HistoryDirection d, const std::string& sha) {
    return call(SourceHistory(editor, source, project, d), R"({"file":")" + file + R"(","expectedSha256":")" + sha + "\"}");
  }

  TempDir root;
  std::string file;
  std::shared_ptr<Project> project;
  std::shared_ptr<WorkspaceTransactionCoordinator> coordinator;
  std::shared_ptr<SourceEditor> editor;
  std::shared_ptr<ResidentCheckingAnalyzer> analyzer;
  AnalyzerSource source;
};

// Follows one file through kH0, kH1, back to kH0 and to kH1 again. Each block relies on the digest
// and history left by the one before, so they cannot be reordered.
TEST_F(SourceEndpointsTest, EditRevisionUndoRedo) {
  auto res = edit(kH0, kEdit);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  // The whole body is compared, which pins the order of the keys and the closing newline as well
  // as the values.
  EXPECT_EQ(res.body, std::string(R"({"status":"ok","file":")") + file + R"(","sha256":")" + kH1 +
                          R"(","diagnostics":{"errors":0,"warnings":0,"information":0,"hint":0,"files":1,)"
                          R"("filesWithProblems":0},"canUndo":true,"canRedo":false,"renderingsRewritten":false})"
                          "\n");
  // The first edit moved the file to kH1, so the same request now fails on its digest before its
  // range matters.
  auto again = edit(kH0, kEdit);
  EXPECT_EQ(again.status, 409);
  // A refusal is typed JSON: a body without a type could be sniffed as a page.
  EXPECT_EQ(again.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(again.body, "{\"message\":\"the source changed since it was loaded\",\"status\":\"source_conflict\"}\n");
  auto stale = edit(kH1, kEdit);
  EXPECT_EQ(stale.status, 409);
  EXPECT_NE(stale.body.find("at line 2 — something else wrote to it after this was read. Nothing was written."),
            std::string::npos)
      << stale.body;

  server::Request get;
  get.method = "GET";
  get.query.push_back({"file", file});
  server::Response rev;
  SourceRevision(project)(get, rev);
  EXPECT_EQ(rev.status, 200);
  EXPECT_EQ(rev.body, R"({"file":")" + file + R"(","sha256":")" + kH1 + R"(","status":"ok"})" + "\n");

  // An undo names the digest of the file as it is now, not of the text it wants back.
  auto undo = history(HistoryDirection::undo, kH1);
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_NE(undo.body.find(std::string("\"sha256\":\"") + kH0), std::string::npos);
  EXPECT_NE(undo.body.find("\"canUndo\":false,\"canRedo\":true"), std::string::npos);
  EXPECT_EQ(*platform::readFile(file), kVehicle);
  auto redo = history(HistoryDirection::redo, kH0);
  ASSERT_EQ(redo.status, 200) << redo.body;
  EXPECT_NE(redo.body.find("\"canUndo\":true,\"canRedo\":false"), std::string::npos);
  // kH1 is the right digest after the redo, so the request passes that check and is refused only
  // because no undone step is left.
  auto empty = history(HistoryDirection::redo, kH1);
  EXPECT_EQ(empty.status, 409);
  EXPECT_EQ(empty.body, "{\"message\":\"no source history step is available\",\"status\":\"history_empty\"}\n");
}

// Sends one faulty request after another to the same editor and file. Where a request has two
// faults, the expected code also fixes which check comes first: the "no file" case has an empty
// edit list too, yet it must be answered with invalid_file.
TEST_F(SourceEndpointsTest, BadInput) {
  root.write("demo/other.kerml", "");
  root.mkdir("demo/x.sysml");
  // The outside file really exists, so its 403 cannot be mistaken for the 404 of a missing one.
  TempDir outside;
  std::string out = outside.write("o.sysml", "package O;\n");
  auto body = [&](const std::string& f, const std::string& sha, const std::string& edits) {
    return R"({"file":")" + f + R"(","expectedSha256":")" + sha + R"(","edits":)" + edits + "}";
  };
  std::string e = std::string("[") + kEdit + "]";
  // The code is matched in full with its closing quote, while message may be just the start of the
  // real text.
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string code;
    std::string message;  // prefix
  };
  const std::vector<Case> cases = {
      {"broken JSON", "{", 400, "invalid_request", "invalid JSON body"},
      {"empty body", "", 400, "invalid_request", "invalid JSON body"},
      {"edits not a list", body(file, kH0, "\"x\""), 400, "invalid_request", "invalid JSON body"},
      {"line as text", body(file, kH0, R"([{"range":{"start":{"line":"1","character":0},"end":{"line":1,"character":0}},"newText":"","expectedText":""}])"),
       400, "invalid_request", "invalid JSON body"},
      {"fractional line", body(file, kH0, R"([{"range":{"start":{"line":1.5,"character":0},"end":{"line":1,"character":0}},"newText":"","expectedText":""}])"),
       400, "invalid_request", "invalid JSON body"},
      {"no file", R"({"expectedSha256":"x","edits":[]})", 400, "invalid_file", "a valid file is required"},
      {"http scheme", body("http://example.com/a.sysml", kH0, e), 400, "invalid_file", "a valid file is required"},
      {"kerml", body(root.join("demo/other.kerml"), kH0, e), 400, "invalid_file", "only .sysml sources are editable"},
      {"outside", body(out, kH0, e), 403, "outside_project", "source is outside the active project"},
      {"missing", body(root.join("demo/missing.sysml"), kH0, e), 404, "source_not_found", "source file does not exist"},
      {"folder", body(root.join("demo/x.sysml"), kH0, e), 404, "source_not_found", "source file does not exist"},
      {"no edits", body(file, kH0, "[]"), 400, "invalid_request", "at least one edit is required"},
      {"second edit without expectation",
       body(file, kH0, std::string("[") + kEdit + R"(,{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"newText":"x","expectedText":null},)" + kEdit + "]"),
       400, "invalid_request",
       "edit 2 does not say what text it expects to replace; every edit must carry expectedText"},
      {"empty digest", body(file, "", e), 409, "source_conflict", "the source changed since it was loaded"},
      {"end before start",
       body(file, kH0, R"([{"range":{"start":{"line":1,"character":5},"end":{"line":1,"character":2}},"newText":"x","expectedText":"Vehicle"}])"),
       400, "invalid_edit", "edit end precedes start"},
      {"overlap",
       body(file, kH0, R"([{"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":6}},"newText":"x","expectedText":"part"},{"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":4}},"newText":"y","expectedText":"pa"}])"),
       400, "invalid_edit", "overlapping edits are not allowed"},
      {"negative position",
       body(file, kH0, R"([{"range":{"start":{"line":-1,"character":0},"end":{"line":0,"character":0}},"newText":"x","expectedText":""}])"),
       409, "source_conflict", "the text this change was about is not what the file holds any more, at line 0"},
      {"candidate error", body(file, kH0, R"([{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"newText":"!error ","expectedText":""}])"),
       422, "validation_failed", "candidate model has LSP errors — vehicle.sysml:1 marked error"},
  };
  // Every case counts on kVehicle still being on disk with digest kH0, so the unchanged file
  // checked here is also the precondition of the next round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto res = call(EditSource(editor, source, project), c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_NE(res.body.find("\"status\":\"" + c.code + "\""), std::string::npos) << res.body;
    EXPECT_NE(res.body.find("\"message\":\"" + c.message), std::string::npos) << res.body;
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(*platform::readFile(file), kVehicle);
    EXPECT_EQ(log.text().find("[audit] wrote"), std::string::npos);
  }
  // Refused edits must leave neither an undo step nor a receipt that would answer a later repeat.
  EXPECT_EQ(editor->stepCount(), 0u);
  EXPECT_EQ(editor->receiptCount(), 0u);
  // History endpoints decode strictly too.
  EXPECT_EQ(call(SourceHistory(editor, source, project, HistoryDirection::undo), "{").status, 400);
  // No analyser: 503 without message.
  auto none = call(EditSource(editor, [] { return std::shared_ptr<lsp::Analyzer>(); }, project), "{}");
  // The body "{}" also lacks a file, so this answer shows that a missing analyser is reported
  // before the fields are looked at.
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(none.body, "{\"status\":\"lsp_unavailable\"}\n");
  // A server that gives no verdict for a model file.
  root.write("demo/parts.sysml", "package Parts;\n");
  // Leaving out a file that the edit does not touch is enough to refuse it, since the verdict has
  // to cover the whole model.
  analyzer->leaveOut("parts.sysml");
  auto noVerdict = edit(kH0, kEdit);
  EXPECT_EQ(noVerdict.status, 502);
  EXPECT_NE(noVerdict.body.find("the language server gave no verdict for parts.sysml"), std::string::npos);
}

// Holds the first edit inside its check, where it owns the admission, and starts three more
// requests behind it. The order in which the waiters then go is open, and the expected answers
// hold for any order.
TEST_F(SourceEndpointsTest, SecondWritersWaitAtTheAdmission) {
  analyzer->block();
  std::thread first([&] { EXPECT_EQ(edit(kH0, kEdit).status, 200); });
  // Without this wait another thread could win the admission and the first edit would no longer be
  // the one that succeeds.
  analyzer->waitBlocked();
  std::atomic<int> done{0};
  std::thread second([&] {
    auto res = edit(kH0, kEdit);
    EXPECT_EQ(res.status, 409);  // sees the new file
    ++done;
  });
  // kH0 is right when this request is sent and wrong once it is admitted, so source_conflict shows
  // that the digest is compared after the wait. The project root request below names the same
  // path, which keeps the file inside the project.
  std::thread undo([&] {
    auto res = history(HistoryDirection::undo, kH0);
    EXPECT_EQ(res.status, 409);  // sees the new file too
    EXPECT_NE(res.body.find("source_conflict"), std::string::npos);
    ++done;
  });
  std::thread repoint([&] {
    // From the Kavor window: a plain tool is refused before the admission.
    auto res = call(SetProjectRoot(coordinator, project), R"({"path":")" + root.path() + "\"}",
                    "http://127.0.0.1:8080");
    EXPECT_EQ(res.status, 200) << res.body;
    ++done;
  });
  // Both wait while the first holds the admission.
  EXPECT_EQ(done.load(), 0);
  // The blocked check must be released before the joins, or the first thread would not finish and
  // the others would wait behind it.
  analyzer->release();
  first.join();
  second.join();
  undo.join();
  repoint.join();
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(sourceDigest(*platform::readFile(file)), kH1);
}

TEST(WriteSourceTransactionFailure, ValidationFailedIsUnredactedJSON) {
  server::Response res;
  writeSourceTransactionFailure(res, transactionFailure(422, "validation_failed",
                                                        std::string("candidate model has LSP errors — /a/b/c.sysml:2 <x>")));
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(res.body,
            "{\"message\":\"candidate model has LSP errors — /a/b/c.sysml:2 \\u003cx\\u003e\","
            "\"status\":\"validation_failed\"}\n");

  server::Response conflict;
  writeSourceTransactionFailure(conflict, transactionFailure(409, "source_conflict",
                                                             std::string("the source changed since it was loaded")));
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(conflict.body, "{\"message\":\"the source changed since it was loaded\",\"status\":\"source_conflict\"}\n");
}

}  // namespace
}  // namespace kavor::handlers
