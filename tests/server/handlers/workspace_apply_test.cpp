// The workspace apply endpoint on the demo model with the project's own
// language server: a planned change written to the source and to the view's
// arrangement together, answered again from its receipt, taken back and put
// forward by the workspace history, and refused before anything is written
// when its input is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/json.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/modeler_command_fixture.h"
#include "server/handlers/modeler_commands_plan.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/workspace_apply.h"
#include "server/handlers/workspace_history.h"
#include "support/handler_call.h"
#include "support/log_capture.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using modeler_test::kDemoDigest;
using modeler_test::kWheelDigest;
using platform::Json;

struct WorkspaceApply : modeler_test::ModelerCommandFixture {
  std::shared_ptr<WorkspaceTransactionCoordinator> coordinator = std::make_shared<WorkspaceTransactionCoordinator>();
  std::shared_ptr<SourceEditor> editor = std::make_shared<SourceEditor>(coordinator);
  std::shared_ptr<ModelerCommandPlanStore> store = std::make_shared<ModelerCommandPlanStore>();
  ModelerIdentityMapper identity = canonicalModelerIdentityMapForCandidate;
  std::string sidecar;

  void SetUp() override {
    ModelerCommandFixture::SetUp();
    sidecar = renderingSidecarPathForView(canonicalLayoutPath(vehicle), "Pump/structure");
  }

  AnalyzerSource source() {
    std::shared_ptr<lsp::Analyzer> a = analyzer;
    return [a] { return a; };
  }
  Json plan(const std::string& id, const std::string& documentJSON) {
    server::Response res =
        test::callHandler(PlanModelerCommands(source(), project, store, identity), "POST", {}, requestBody(documentJSON, id));
    EXPECT_EQ(res.status, 200) << res.body;
    return json(res);
  }
  // The request of the acceptance: the draft and the view's arrangement
  // with a node for the drawn element. A discarded `presentationDigest`
  // leaves the key out.
  static Json body(const std::string& id, const std::string& expected, const std::string& documentJSON,
                   const Json& presentationDigest, const std::string& uri, const std::string& node = "Demo::Wheel") {
    Json presentation = {{"uri", uri},
                         {"view", "Pump/structure"},
                         {"layout", {{"version", 2}, {"nodes", {{node, {{"x", 1}, {"y", 2}}}}}}}};
    if (!presentationDigest.is_discarded()) presentation["expectedSha256"] = presentationDigest;
    return {{"operationId", id},
            {"expectedSha256", expected},
            {"document", *platform::parseJSON(documentJSON)},
            {"presentation", presentation}};
  }
  Json body(const std::string& id, const std::string& expected, const Json& presentationDigest) {
    return body(id, expected, wheel(), presentationDigest, vehicle);
  }
  server::Response apply(const std::string& text, bool withAnalyser = true) {
    AnalyzerSource analyser = withAnalyser ? source() : AnalyzerSource([] { return std::shared_ptr<lsp::Analyzer>(); });
    return test::callHandler(handlers::WorkspaceApply(analyser, coordinator, project, store, editor, identity), "POST",
                             {}, text);
  }
  server::Response apply(const Json& j) { return apply(platform::writeJSON(j)); }
  server::Response history(HistoryDirection d, const std::string& id, const std::string& source,
                           const std::string& presentation) {
    Json j = {{"operationId", id},
              {"file", vehicle},
              {"expectedSourceSha256", source},
              {"expectedPresentationSha256", presentation}};
    return test::callHandler(WorkspaceHistory(this->source(), coordinator, d, project, editor), "POST", {},
                             platform::writeJSON(j));
  }
  std::string digest(const std::string& path) {
    auto bytes = platform::readFile(path);
    return bytes ? sourceDigest(*bytes) : std::string();
  }
  std::string journal() { return tmp.join(".kavor/transactions"); }
  bool journalEmpty() { return !fs::exists(journal()) || fs::is_empty(journal()); }
  static Json json(const server::Response& res) { return platform::parseJSON(res.body).value_or(Json()); }
  static std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
};

TEST_F(WorkspaceApply, APlannedChangeIsWrittenWithItsArrangementAndTakenBackWhole) {
  test::LogCapture log;
  ASSERT_EQ(plan("op-1", wheel())["expectedSha256"], kDemoDigest);
  const std::size_t asked = analyzer->calls().size();
  server::Response applied = apply(body("op-1", kDemoDigest, ""));
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(analyzer->calls().size(), asked) << "a kept plan is committed as checked";
  EXPECT_EQ(applied.headers.get("Content-Type").value_or(""), "application/json");
  Json j = json(applied);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "operationId", "file", "sha256", "presentationSha256",
                                            "modelRevision", "diagnostics", "canUndo", "canRedo", "identityHints",
                                            "identityMap", "renderingsRewritten"}));
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["operationId"], "op-1");
  EXPECT_EQ(j["file"], vehicle);
  EXPECT_EQ(j["sha256"], kWheelDigest);
  EXPECT_EQ(j["sha256"], digest(vehicle));
  EXPECT_EQ(j["presentationSha256"], digest(sidecar));
  EXPECT_EQ(j["canUndo"], true);
  EXPECT_EQ(j["canRedo"], false);
  EXPECT_EQ(j["identityHints"].dump(), R"([{"clientId":"d1","semanticKind":"part-definition","name":"Wheel"}])");
  EXPECT_EQ(j["identityMap"].dump(), R"({"d1":"Demo::Wheel"})");
  EXPECT_EQ(j["renderingsRewritten"], false);
  EXPECT_EQ(count(read(vehicle), "part def Wheel;"), 1u);
  // The arrangement carries the revision the model has after the change.
  EXPECT_EQ(j["modelRevision"], currentModelRevision(vehicle).value_or("?"));
  EXPECT_THAT(read(sidecar), HasSubstr("modelRevision: " + j["modelRevision"].get<std::string>()));
  // The journal lives under the project root, and is closed.
  EXPECT_TRUE(fs::exists(journal()));
  EXPECT_TRUE(fs::is_empty(journal()));
  EXPECT_FALSE(fs::exists(root + "/.kavor/transactions"));
  const std::string audit = "[audit] wrote model file (Modeler command, 1 of 1, ";
  EXPECT_EQ(count(log.text(), audit), 1u) << log.text();
  EXPECT_THAT(log.text(), HasSubstr("012328864fd1 -> 93a50f8f8860)"));
  EXPECT_THAT(log.text(), HasSubstr("[audit] wrote rendering sidecar (Pump/structure, "));

  // The same request again: the same bytes, nothing written. Other digests
  // under the same id: refused.
  log.clear();
  server::Response again = apply(body("op-1", kDemoDigest, ""));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, applied.body);
  EXPECT_EQ(log.text().find("[audit]"), std::string::npos) << log.text();
  server::Response reused = apply(body("op-1", kDemoDigest, j["presentationSha256"]));
  EXPECT_EQ(reused.status, 409);
  EXPECT_EQ(reused.body, R"({"message":"operation id was already used for another workspace transaction",)"
                         R"("status":"operation_conflict"})"
                         "\n");

  const std::string written = read(sidecar);
  const std::string p1 = j["presentationSha256"];
  server::Response undo = history(HistoryDirection::undo, "op-1", kWheelDigest, p1);
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_EQ(json(undo)["sha256"], kDemoDigest);
  EXPECT_EQ(json(undo)["presentationSha256"], "");
  EXPECT_EQ(json(undo)["canUndo"], false);
  EXPECT_EQ(json(undo)["canRedo"], true);
  EXPECT_EQ(read(vehicle), original);
  EXPECT_FALSE(fs::exists(sidecar));
  EXPECT_THAT(log.text(), HasSubstr("[audit] wrote model file (Modeler undo, "));
  server::Response twice = history(HistoryDirection::undo, "op-1", kDemoDigest, "");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body, R"({"message":"no matching workspace history step is available","status":"history_empty"})"
                        "\n");
  server::Response redo = history(HistoryDirection::redo, "op-1", kDemoDigest, "");
  ASSERT_EQ(redo.status, 200) << redo.body;
  EXPECT_EQ(json(redo)["sha256"], kWheelDigest);
  EXPECT_EQ(json(redo)["presentationSha256"], p1);
  EXPECT_EQ(read(sidecar), written);
}

TEST_F(WorkspaceApply, AnIdIsAppliedAgainOnceItsChangeIsNoLongerOnDisk) {
  plan("op-1", wheel());
  Json first = json(apply(body("op-1", kDemoDigest, "")));
  ASSERT_EQ(first["status"], "ok") << first.dump();
  ASSERT_EQ(history(HistoryDirection::undo, "op-1", kWheelDigest, first["presentationSha256"]).status, 200);
  server::Response again = apply(body("op-1", kDemoDigest, ""));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(json(again)["sha256"], kWheelDigest);
  EXPECT_EQ(json(again)["canRedo"], false) << "a new change ends the redo";
  EXPECT_EQ(digest(vehicle), kWheelDigest);
  EXPECT_TRUE(fs::exists(sidecar));
}

TEST_F(WorkspaceApply, WithoutAKeptPlanTheRequestIsResolvedAndCheckedAfresh) {
  const std::size_t asked = analyzer->calls().size();
  server::Response applied = apply(body("op-7", kDemoDigest, ""));
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_GT(analyzer->calls().size(), asked);
  EXPECT_EQ(json(applied)["identityMap"].dump(), R"({"d1":"Demo::Wheel"})");
  EXPECT_EQ(json(applied)["identityHints"][0]["clientId"], "d1");
  EXPECT_EQ(digest(vehicle), kWheelDigest);
  EXPECT_EQ(json(applied)["presentationSha256"], digest(sidecar));
}

TEST_F(WorkspaceApply, WorkspaceUndoRefusesAHistoryThatMovedOnOrAFileChangedByHand) {
  // A source-only undo takes the workspace change's source step.
  plan("op-2", wheel());
  Json applied = json(apply(body("op-2", kDemoDigest, "")));
  ASSERT_EQ(applied["status"], "ok") << applied.dump();
  server::Response sourceUndo =
      test::callHandler(SourceHistory(editor, source(), project, HistoryDirection::undo), "POST", {},
                        platform::writeJSON(Json{{"file", vehicle}, {"expectedSha256", kWheelDigest}}));
  ASSERT_EQ(sourceUndo.status, 200) << sourceUndo.body;
  const std::string presentation = applied["presentationSha256"];
  server::Response diverged = history(HistoryDirection::undo, "op-2", digest(vehicle), presentation);
  EXPECT_EQ(diverged.status, 409);
  EXPECT_EQ(json(diverged)["status"], "history_diverged");

  // Another program's change, sent back with its fresh digest, stays.
  tmp.write("demo/vehicle.sysml", original);
  plan("op-3", wheel());
  applied = json(apply(body("op-3", kDemoDigest, presentation)));
  ASSERT_EQ(applied["status"], "ok") << applied.dump();
  const std::string byHand = read(vehicle) + "// by hand\n";
  tmp.write("demo/vehicle.sysml", byHand);
  server::Response conflict =
      history(HistoryDirection::undo, "op-3", sourceDigest(byHand), applied["presentationSha256"]);
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(json(conflict)["status"], "source_conflict");
  EXPECT_THAT(json(conflict)["message"].get<std::string>(), HasSubstr("vehicle.sysml"));
  EXPECT_EQ(read(vehicle), byHand);
}

TEST_F(WorkspaceApply, BadInputWritesNothing) {
  tmp.write("other/kavor.manifest.json", R"({"modelName":"O","version":"1.0.0","rootFile":"o.sysml"})");
  const std::string other = tmp.write("other/o.sysml", "package O;\n");
  plan("op-1", wheel());
  const Json absent(Json::value_t::discarded);
  ModelerIdentityMapper broken = [](const platform::Context&, lsp::Analyzer&, const Project*, const std::string&,
                                    const std::string&, const ModelerDraftDocument&)
      -> platform::Result<ModelerIdentityMap> { return platform::fail("the map broke"); };
  struct Case {
    const char* name;
    std::function<server::Response()> call;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"not JSON", [&] { return apply(std::string("{")); }, 400, "invalid_request"},
      {"not an object", [&] { return apply(std::string("[]")); }, 400, "invalid_request"},
      {"a layout of the wrong kind",
       [&] {
         Json j = body("op-1", kDemoDigest, "");
         j["presentation"]["layout"]["nodes"] = "x";
         return apply(j);
       },
       400, "invalid_request"},
      {"blank id", [&] { return apply(body(" ", kDemoDigest, "")); }, 400, "missing_plan"},
      {"blank digest", [&] { return apply(body("op-1", " ", "")); }, 400, "missing_plan"},
      {"null presentation digest", [&] { return apply(body("op-1", kDemoDigest, nullptr)); }, 400,
       "missing_presentation_revision"},
      {"absent presentation digest", [&] { return apply(body("op-1", kDemoDigest, absent)); }, 400,
       "missing_presentation_revision"},
      {"no local file", [&] { return apply(body("op-1", kDemoDigest, wheel(), "", "http://x/y")); }, 400,
       "invalid_rendering_file"},
      {"another model", [&] { return apply(body("op-1", kDemoDigest, wheel(), "", other)); }, 400,
       "workspace_mismatch"},
      {"a stale arrangement", [&] { return apply(body("op-1", kDemoDigest, sourceDigest("x"))); }, 409,
       "presentation_conflict"},
      {"the map of a fresh resolution fails",
       [&] {
         identity = broken;
         server::Response res = apply(body("op-8", kDemoDigest, ""));
         identity = canonicalModelerIdentityMapForCandidate;
         return res;
       },
       502, "identity_failed"},
      {"no analyser", [&] { return apply(platform::writeJSON(body("op-1", kDemoDigest, "")), false); }, 503,
       "lsp_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server::Response res = c.call();
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(json(res)["status"], c.code) << res.body;
    EXPECT_EQ(read(vehicle), original);
    EXPECT_FALSE(fs::exists(sidecar));
    EXPECT_TRUE(journalEmpty());
    EXPECT_EQ(coordinator->receipt("op-1"), nullptr);
    EXPECT_EQ(coordinator->historyEntry("op-8"), nullptr);
  }
  server::Response missing =
      test::callHandler(handlers::WorkspaceApply(source(), nullptr, project, store, editor), "POST", {}, "{}");
  EXPECT_EQ(missing.status, 503);
  EXPECT_EQ(missing.body, "{\"status\":\"transaction_unavailable\"}\n");
}

TEST_F(WorkspaceApply, AKeptPlanIsRefusedWhenItsFileChangedAndAnIdTheSourceEditorUsedIsRefused) {
  // New line ends leave the model's revision, so the plan still fits, but
  // not the primary's digest.
  plan("op-1", wheel());
  std::string crlf;
  for (char c : original) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  tmp.write("demo/vehicle.sysml", crlf);
  server::Response stale = apply(body("op-1", kDemoDigest, ""));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body, R"({"message":"the source changed since Plan","status":"source_conflict"})"
                        "\n");
  EXPECT_EQ(read(vehicle), crlf);
  EXPECT_FALSE(fs::exists(sidecar));

  // The same id already committed as a source-only change.
  tmp.write("demo/vehicle.sysml", original);
  plan("op-5", wheel());
  server::Response sourceOnly =
      test::callHandler(ApplyModelerCommands(editor, source(), store, project, identity), "POST", {},
                        requestBody(wheel(), "op-5", kDemoDigest));
  ASSERT_EQ(sourceOnly.status, 200) << sourceOnly.body;
  server::Response partial = apply(body("op-5", kDemoDigest, ""));
  EXPECT_EQ(partial.status, 409);
  EXPECT_EQ(partial.body,
            R"({"message":"this operation was already used by a source-only transaction","status":"partial_operation"})"
            "\n");
  EXPECT_EQ(digest(vehicle), kWheelDigest);
  EXPECT_FALSE(fs::exists(sidecar));
}

TEST_F(WorkspaceApply, APublicationRefusedForAChangedCompanionPutsTheArrangementBack) {
  // A kept plan that also writes b.sysml; b's line ends change after the
  // plan, which keeps the model's revision and the plan, but not b's digest.
  const std::string b0 = "package B;\n";
  const std::string b = tmp.write("demo/b.sysml", b0);
  const auto doc = decodeModelerCommandRequest(requestBody(wheel())).value().document;
  const std::string arrangement = "version: 2\nnodes:\n  Demo::Vehicle: {x: 5, y: 6}\n";
  for (bool hadArrangement : {true, false}) {
    SCOPED_TRACE(hadArrangement ? "the view had an arrangement" : "the view had none");
    tmp.write("demo/b.sysml", b0);
    fs::remove(sidecar);
    if (hadArrangement) tmp.write(fs::relative(sidecar, tmp.path()).string(), arrangement);
    plannedModelerCommand p;
    p.path = vehicle;
    p.expectedSHA256 = kDemoDigest;
    p.modelRevision = currentModelRevision(vehicle).value();
    p.documentDigest = modelerDocumentDigest(doc);
    p.candidate = original + "part def Wheel;\n";
    p.companions.push_back({b, sourceDigest(b0), b0, "package B { part def C; }\n"});
    store->put("op-4", p);
    tmp.write("demo/b.sysml", "package B;\r\n");
    server::Response res = apply(body("op-4", kDemoDigest, hadArrangement ? sourceDigest(arrangement) : ""));
    EXPECT_EQ(res.status, 409) << res.body;
    EXPECT_EQ(read(sidecar), hadArrangement ? arrangement : "<unreadable>");
    EXPECT_EQ(read(vehicle), original);
    EXPECT_EQ(read(b), "package B;\r\n");
    EXPECT_TRUE(journalEmpty());
    EXPECT_EQ(coordinator->receipt("op-4"), nullptr);
    EXPECT_EQ(coordinator->historyEntry("op-4"), nullptr);
  }
}

TEST_F(WorkspaceApply, AnotherModelsArrangementIsRefusedWithoutWaitingForTheEditor) {
  tmp.write("other/kavor.manifest.json", R"({"modelName":"O","version":"1.0.0","rootFile":"o.sysml"})");
  const std::string other = tmp.write("other/o.sysml", "package O;\n");
  plan("op-1", wheel());
  // Another request holds the editor, as one in its candidate check does.
  std::function<void()> unlock = editor->lock();
  std::future<server::Response> refused =
      std::async(std::launch::async, [&] { return apply(body("op-1", kDemoDigest, wheel(), "", other)); });
  const bool answered = refused.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  unlock();
  EXPECT_TRUE(answered) << "the refusal waited for the editor";
  server::Response res = refused.get();
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"message":"source and rendering must belong to the same model","status":"workspace_mismatch"})"
                      "\n");
}

}  // namespace
}  // namespace kavor::handlers
