// Checked modeller plans: the store that keeps them and finds them only
// while the file, the draft and the model are those they were planned for,
// and the plan and apply endpoints around it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/modeler_command_fixture.h"
#include "server/handlers/modeler_commands_plan.h"
#include "support/handler_call.h"
#include "support/log_capture.h"

namespace kavor::handlers {
namespace {

using modeler_test::kDemoDigest;
using modeler_test::kPistonDigest;
using modeler_test::kWheelDigest;

struct PlanStore : modeler_test::ModelerCommandFixture {
  plannedModelerCommand plan(const std::string& documentJSON, const std::string& candidate = "x") {
    plannedModelerCommand p;
    p.path = vehicle;
    p.expectedSHA256 = kDemoDigest;
    p.modelRevision = *currentModelRevision(vehicle);
    p.documentDigest = modelerDocumentDigest(request(documentJSON).document);
    p.candidate = candidate;
    return p;
  }
};

TEST_F(PlanStore, APlanIsFoundOnlyWhileItsIdDigestDocumentAndModelHold) {
  ModelerCommandPlanStore store(4);
  store.put("op-1", plan(wheel()));
  const ModelerDraftDocument d1 = request(wheel()).document;
  std::string upper = kDemoDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_TRUE(store.get("op-1", kDemoDigest, d1));
  EXPECT_TRUE(store.get("op-1", upper, d1)) << "digests compare without regard to case";
  EXPECT_FALSE(store.get(" op-1", kDemoDigest, d1)) << "the id is looked up exactly as sent";
  EXPECT_FALSE(store.get("op-2", kDemoDigest, d1));
  EXPECT_FALSE(store.get("op-1", std::string(64, '0'), d1));
  ModelerDraftDocument other = d1;
  other.elements[0].properties["name"] = "Tyre";
  EXPECT_FALSE(store.get("op-1", kDemoDigest, other)) << "any field of the draft counts";

  // Any model file changing retires the plan, without removing it.
  tmp.write("demo/extra.sysml", "package Extra;\n");
  EXPECT_FALSE(store.get("op-1", kDemoDigest, d1));
  std::filesystem::remove(root + "/extra.sysml");
  EXPECT_TRUE(store.get("op-1", kDemoDigest, d1));
  EXPECT_EQ(store.size(), 1u);
}

TEST_F(PlanStore, TheOldestFirstStoredIdIsEvictedAndAReplacedIdKeepsItsPlace) {
  ModelerCommandPlanStore store(3);
  const ModelerDraftDocument d1 = request(wheel()).document;
  store.put("a", plan(wheel(), "a1"));
  store.put("b", plan(wheel()));
  store.put("c", plan(wheel()));
  store.put("a", plan(wheel(), "a2"));  // replaced, still the oldest
  auto a = store.get("a", kDemoDigest, d1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->candidate, "a2");
  store.put("d", plan(wheel()));
  EXPECT_FALSE(store.get("a", kDemoDigest, d1));
  EXPECT_TRUE(store.get("b", kDemoDigest, d1));
  EXPECT_TRUE(store.get("d", kDemoDigest, d1));
  EXPECT_EQ(store.size(), 3u);

  ModelerCommandPlanStore full;
  for (int i = 0; i < 129; ++i) full.put("op-" + std::to_string(i), plan(wheel()));
  EXPECT_EQ(full.size(), kModelerPlanStoreSize);
  EXPECT_FALSE(full.get("op-0", kDemoDigest, d1));
  EXPECT_TRUE(full.get("op-1", kDemoDigest, d1));
  EXPECT_TRUE(full.get("op-128", kDemoDigest, d1));
}

// The two endpoints over one store and one editor.
struct ModelerEndpoints : modeler_test::ModelerCommandFixture {
  std::shared_ptr<ModelerCommandPlanStore> store = std::make_shared<ModelerCommandPlanStore>();
  // Admitted as the engine admits it, so that applies wait for each other.
  std::shared_ptr<SourceEditor> editor =
      std::make_shared<SourceEditor>(std::make_shared<WorkspaceTransactionCoordinator>());
  ModelerIdentityMapper identity = canonicalModelerIdentityMapForCandidate;
  AnalyzerSource source() {
    std::shared_ptr<lsp::Analyzer> a = analyzer;
    return [a] { return a; };
  }
  server::Response plan(const std::string& body) {
    return test::callHandler(PlanModelerCommands(source(), project, store, identity), "POST", {}, body);
  }
  server::Response apply(const std::string& body) {
    return test::callHandler(ApplyModelerCommands(editor, source(), store, project, identity), "POST", {}, body);
  }
  static platform::Json json(const server::Response& res) {
    auto j = platform::parseJSON(res.body);
    EXPECT_TRUE(j) << res.body;
    return j ? *j : platform::Json::object();
  }
  static std::vector<std::string> keys(const platform::Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
  }
  std::size_t analyserCalls() { return analyzer->calls().size(); }
  static std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
};

TEST_F(ModelerEndpoints, APlanIsCheckedAndItsApplyAsksTheLanguageServerNothing) {
  test::LogCapture log;
  server::Response planned = plan(requestBody(wheel()));
  ASSERT_EQ(planned.status, 200) << planned.body;
  EXPECT_EQ(planned.headers.get("Content-Type").value_or(""), "application/json");
  platform::Json p = json(planned);
  EXPECT_EQ(keys(p), (std::vector<std::string>{"status", "operationId", "file", "expectedSha256", "preview",
                                               "modelRevision", "diagnostics", "identityHints", "identityMap"}));
  const std::string id = p["operationId"];
  EXPECT_EQ(id.size(), 24u);
  EXPECT_TRUE(id.starts_with("modeler-"));
  EXPECT_EQ(p["file"], vehicle);
  EXPECT_EQ(p["expectedSha256"], kDemoDigest);
  EXPECT_EQ(p["preview"], "part def Wheel;");
  EXPECT_EQ(p["modelRevision"].get<std::string>().size(), 64u);
  EXPECT_EQ(p["diagnostics"]["errors"], 0);
  EXPECT_EQ(p["diagnostics"]["files"], 1);
  EXPECT_EQ(p["identityHints"].dump(), R"([{"clientId":"d1","semanticKind":"part-definition","name":"Wheel"}])");
  EXPECT_EQ(p["identityMap"].dump(), R"({"d1":"Demo::Wheel"})");
  EXPECT_EQ(read(vehicle), original);
  EXPECT_EQ(json(plan(requestBody(wheel())))["operationId"], id) << "the same draft on the same text";

  const std::size_t asked = analyserCalls();
  std::string upper = kDemoDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server::Response applied = apply(requestBody(wheel(), id, upper));
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(analyserCalls(), asked) << "a kept plan is committed as checked";
  platform::Json a = json(applied);
  EXPECT_EQ(keys(a), (std::vector<std::string>{"canRedo", "canUndo", "diagnostics", "file", "identityHints",
                                               "identityMap", "operationId", "renderingsRewritten", "sha256",
                                               "status"}));
  EXPECT_EQ(a["sha256"], kWheelDigest);
  EXPECT_EQ(a["operationId"], id);
  EXPECT_EQ(a["canUndo"], true);
  EXPECT_EQ(a["identityMap"].dump(), R"({"d1":"Demo::Wheel"})");
  EXPECT_EQ(sourceDigest(read(vehicle)), kWheelDigest);
  const std::string audit = "(source transaction, 1 of 1, 105 bytes, 012328864fd1 -> 93a50f8f8860)";
  EXPECT_EQ(count(log.text(), audit), 1u) << log.text();

  // Again: the receipt answers and nothing is written.
  server::Response again = apply(requestBody(wheel(), id, kDemoDigest));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, applied.body);
  EXPECT_EQ(count(log.text(), audit), 1u);
  EXPECT_EQ(sourceDigest(read(vehicle)), kWheelDigest);

  auto undone = editor->historyStep(platform::background(), *analyzer, project.get(), vehicle, kWheelDigest,
                                    HistoryDirection::undo);
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(read(vehicle), original);
}

TEST_F(ModelerEndpoints, AnApplyWithoutAFittingPlanIsResolvedAndCheckedAfresh) {
  struct Row {
    const char* name;
    std::string documentJSON;
    std::string digest;  // of the file afterwards
  };
  const std::vector<Row> rows = {
      {"a member into a declaration without a body",
       document(R"("elements":[)" + element("d2", "part-definition", "Piston", "Demo::Engine") + "]"), kPistonDigest},
      {"a drawn definition", wheel(), kWheelDigest},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tmp.write("demo/vehicle.sysml", original);
    server::Response applied = apply(requestBody(row.documentJSON, "", kDemoDigest));
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(sourceDigest(read(vehicle)), row.digest);
    EXPECT_NE(json(applied)["identityMap"].dump(), "null");
  }
  const platform::Json hint = json(apply(requestBody(document(""), "", kPistonDigest)));
  EXPECT_EQ(hint["status"], "no_model_change");
}

TEST_F(ModelerEndpoints, StalePlansAndReusedIdsAreRefused) {
  // A hand edit after the plan: no plan fits, and the fresh resolution
  // refuses the stale digest.
  const std::string id = json(plan(requestBody(wheel())))["operationId"];
  const std::string byHand = original + "// by hand\n";
  tmp.write("demo/vehicle.sysml", byHand);
  server::Response stale = apply(requestBody(wheel(), id, kDemoDigest));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body, R"({"message":"the source changed since it was loaded","status":"source_conflict"})"
                        "\n");
  EXPECT_EQ(read(vehicle), byHand);

  // One id for two different changes.
  tmp.write("demo/vehicle.sysml", original);
  ASSERT_EQ(plan(requestBody(wheel(), "op-1")).status, 200);
  ASSERT_EQ(apply(requestBody(wheel(), "op-1", kDemoDigest)).status, 200);
  const std::string piston =
      document(R"("elements":[)" + element("d2", "part-definition", "Piston", "Demo::Engine") + "]");
  platform::Json second = json(plan(requestBody(piston, "op-1")));
  ASSERT_EQ(second["status"], "ok") << second.dump();
  server::Response reused = apply(requestBody(piston, "op-1", second["expectedSha256"]));
  EXPECT_EQ(reused.status, 409);
  EXPECT_EQ(json(reused)["status"], "operation_conflict");
  EXPECT_EQ(json(reused)["message"], "operation id was already used for another source transaction");
  EXPECT_EQ(sourceDigest(read(vehicle)), kWheelDigest);
}

TEST_F(ModelerEndpoints, AMapThatFailsAfterTheWriteLeavesTheChangeStanding) {
  identity = [](const platform::Context&, lsp::Analyzer&, const Project*, const std::string&, const std::string&,
                const ModelerDraftDocument&) -> platform::Result<ModelerIdentityMap> {
    return platform::fail("the map broke");
  };
  test::LogCapture log;
  server::Response applied = apply(requestBody(wheel(), "op-9", kDemoDigest));
  ASSERT_EQ(applied.status, 200) << applied.body;
  platform::Json a = json(applied);
  EXPECT_EQ(a["identityMap"].dump(), "null");
  EXPECT_EQ(a["sha256"], kWheelDigest);
  EXPECT_EQ(sourceDigest(read(vehicle)), kWheelDigest);
  EXPECT_EQ(count(log.text(), "[warn] the identity map could not be computed after a change was written: the map "
                              "broke"),
            1u)
      << log.text();
  server::Response retried = apply(requestBody(wheel(), "op-9", kDemoDigest));
  EXPECT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(json(retried)["sha256"], kWheelDigest);
  EXPECT_EQ(sourceDigest(read(vehicle)), kWheelDigest);

  // Planning says so instead: nothing is written there.
  tmp.write("demo/vehicle.sysml", original);
  server::Response planned = plan(requestBody(wheel()));
  EXPECT_EQ(planned.status, 502);
  EXPECT_EQ(json(planned)["status"], "identity_failed");
  EXPECT_EQ(store->size(), 0u);
}

TEST_F(ModelerEndpoints, ACandidateWithErrorsIsRefusedWithItsProblemsAndStoresNothing) {
  const std::string bad =
      document(R"("elements":[)" + element("p", "part-usage", "p !error") + "]");
  server::Response planned = plan(requestBody(bad));
  ASSERT_EQ(planned.status, 422) << planned.body;
  EXPECT_EQ(planned.headers.get("Content-Type").value_or(""), "application/json");
  platform::Json p = json(planned);
  EXPECT_EQ(keys(p), (std::vector<std::string>{"diagnostics", "message", "problems", "status"}));
  EXPECT_EQ(p["status"], "validation_failed");
  EXPECT_TRUE(p["message"].get<std::string>().starts_with("candidate model has LSP errors — vehicle.sysml:6 "))
      << p["message"];
  EXPECT_EQ(p["problems"][0]["path"], "vehicle.sysml");
  EXPECT_EQ(p["problems"][0]["line"], 6);
  EXPECT_EQ(store->size(), 0u);

  server::Response applied = apply(requestBody(bad, "", kDemoDigest));
  EXPECT_EQ(applied.status, 422);
  EXPECT_EQ(json(applied)["status"], "validation_failed");
  EXPECT_EQ(read(vehicle), original);
}

TEST_F(ModelerEndpoints, BadRequestsAreRefusedBeforeAnythingIsRead) {
  struct Row {
    const char* name;
    std::string body;
    bool applyOnly;
    int status;
    std::string answer;
  };
  const std::string invalid = R"({"message":"invalid JSON body","status":"invalid_request"})"
                              "\n";
  const std::vector<Row> rows = {
      {"not JSON", "{", false, 400, invalid},
      {"elements as an object", R"({"document":{"elements":{}}})", false, 400, invalid},
      {"an order as text", R"({"document":{"sequenceEntries":[{"order":"1"}]}})", false, 400, invalid},
      {"no digest", requestBody(wheel(), "op"), true, 400,
       R"({"message":"expectedSha256 from a successful plan is required","status":"missing_revision"})"
       "\n"},
      {"a blank digest", requestBody(wheel(), "op", "  "), true, 400,
       R"({"message":"expectedSha256 from a successful plan is required","status":"missing_revision"})"
       "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.applyOnly) {
      server::Response planned = plan(row.body);
      EXPECT_EQ(planned.status, row.status);
      EXPECT_EQ(planned.body, row.answer);
    }
    server::Response applied = apply(row.body);
    EXPECT_EQ(applied.status, row.status);
    EXPECT_EQ(applied.body, row.answer);
  }
  EXPECT_EQ(analyserCalls(), 0u);
  EXPECT_EQ(store->size(), 0u);

  AnalyzerSource none = [] { return std::shared_ptr<lsp::Analyzer>(); };
  for (const server::Handler& h : {PlanModelerCommands(none, project, store),
                                   ApplyModelerCommands(editor, none, store, project)}) {
    server::Response res = test::callHandler(h, "POST", {}, requestBody(wheel(), "op", kDemoDigest));
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.body, "{\"status\":\"lsp_unavailable\"}\n");
  }
  EXPECT_EQ(read(vehicle), original);
}

TEST_F(ModelerEndpoints, AModelChangedDuringThePlansCheckIsRefused) {
  analyzer->block();
  server::Response planned;
  std::thread planning([&] { planned = plan(requestBody(wheel())); });
  analyzer->waitBlocked();
  tmp.write("demo/vehicle.sysml", original + "// meanwhile\n");
  analyzer->release();
  planning.join();
  EXPECT_EQ(planned.status, 409);
  EXPECT_EQ(json(planned)["status"], "source_conflict");
  EXPECT_EQ(json(planned)["message"],
            "this model changed while the change was being checked, so the check does not describe the model on "
            "disk. Nothing was written — make the change again.");
  EXPECT_EQ(store->size(), 0u);
}

TEST_F(ModelerEndpoints, TwoAppliesOfOnePlanAtOnceWriteOnce) {
  const std::string id = json(plan(requestBody(wheel())))["operationId"];
  test::LogCapture log;
  std::vector<server::Response> answers(2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = apply(requestBody(wheel(), id, kDemoDigest)); });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(answers[0].status, 200) << answers[0].body;
  EXPECT_EQ(answers[1].status, 200) << answers[1].body;
  EXPECT_EQ(answers[0].body, answers[1].body);
  EXPECT_EQ(sourceDigest(read(vehicle)), kWheelDigest);
  EXPECT_EQ(count(log.text(), "[audit] wrote model file"), 1u) << log.text();
}

TEST_F(ModelerEndpoints, AnApplyWaitsForAnEditInItsCheckAndNeverWritesOverIt) {
  const std::string id = json(plan(requestBody(wheel())))["operationId"];
  // An edit of the file, held inside its check with the admission taken.
  const std::size_t at = original.find("part def Engine;");
  const std::string edit = R"({"file":")" + vehicle + R"(","expectedSha256":")" + kDemoDigest +
                           R"(","edits":[{"range":{"start":{"line":4,"character":11},"end":{"line":4,"character":17}},)"
                           R"("newText":"Motor","expectedText":"Engine"}]})";
  ASSERT_NE(at, std::string::npos);
  analyzer->block();
  server::Response edited;
  std::thread editing(
      [&] { edited = test::callHandler(EditSource(editor, source(), project), "POST", {}, edit); });
  analyzer->waitBlocked();
  std::atomic<bool> applied{false};
  server::Response answer;
  std::thread applying([&] {
    answer = apply(requestBody(wheel(), id, kDemoDigest));
    applied = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(applied) << "the apply waits at the admission";
  analyzer->release();
  editing.join();
  applying.join();
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(answer.status, 409) << answer.body;
  EXPECT_EQ(json(answer)["status"], "source_conflict");
  std::string expected = original;
  expected.replace(at + 9, 6, "Motor");
  EXPECT_EQ(read(vehicle), expected);
}

}  // namespace
}  // namespace kavor::handlers
